#!/bin/sh
# Runs the differential fuzzer on one engine for a fixed time, from a
# corpus seeded with the sample transcripts and the suite's byte cases.
# A crash, a sanitizer's finding or a difference from the byte loop fails
# the test, and the input that did it is kept beside the corpus.
#
#   fuzz.sh --require-all=ON|OFF FUZZER ENGINE SECONDS FOLDER FILTER_TEST EXAMPLES
. "$(dirname "$0")/lib.sh"
fuzz=$1 engine=$2 seconds=$3 dir=$4 filter_test=$5 examples=$6
rm -rf "$dir"
mkdir -p "$dir/corpus" "$dir/cases" || exit 1
cp "$examples"/*.txt "$dir/corpus/" || exit 1
"$filter_test" --dump="$dir/cases" --gtest_filter='Lines/*:Text/*:Prefix.*:Differential.BytesPastAShortRead*' \
	>"$dir/dump.log" 2>&1 || { cat "$dir/dump.log"; exit 1; }
for f in "$dir"/cases/*.pipe "$dir"/cases/*.file; do
	[ -e "$f" ] && mv "$f" "$dir/corpus/"
done
rm -rf "$dir/cases"
echo "$(ls "$dir/corpus" | wc -l) inputs in the seed corpus"

"$fuzz" -engine="$engine" -max_total_time="$seconds" -max_len=2048 -timeout=20 -print_final_stats=1 \
	-artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1
rc=$?
grep -a -e '^fuzz: ' -e 'DONE ' -e '^stat::number_of_executed_units' -e '^stat::average_exec_per_sec' "$dir/log"
case $rc in
0) ;;
2) grep -q 'that runs here' "$dir/log" && exit 77 ;;
esac
if [ $rc -ne 0 ]; then
	tail -n 40 "$dir/log"
	ls "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* 2>/dev/null
	exit 1
fi
