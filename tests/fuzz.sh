#!/bin/sh
# Runs a differential fuzzer on every engine it has that runs here, for a
# fixed time, from a corpus seeded with the sample transcripts and the
# inputs of the engine test's smaller sweeps.  A crash, a sanitizer's
# finding or a difference from the byte loop fails the test, and the
# input that did it is kept in FOLDER.
#
#   fuzz.sh FUZZER SECONDS FOLDER ENGINE-TEST EXAMPLES
fuzz=$1 seconds=$2 dir=$3 engines=$4 examples=$5
rm -rf "$dir"
mkdir -p "$dir/corpus" || exit 1
cp "$examples"/*.txt "$dir/corpus/" || exit 1
"$engines" --dump="$dir/corpus" >"$dir/dump.log" 2>&1 || { cat "$dir/dump.log"; exit 1; }
echo "$(ls "$dir/corpus" | wc -l) inputs in the seed corpus"

"$fuzz" -max_total_time="$seconds" -max_len=2048 -timeout=20 -print_final_stats=1 \
	-artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1
rc=$?
grep -a -e '^fuzz: ' -e 'DONE ' -e '^stat::number_of_executed_units' -e '^stat::average_exec_per_sec' "$dir/log"
if [ $rc -ne 0 ]; then
	tail -n 40 "$dir/log"
	ls "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* 2>/dev/null
	echo "failing inputs are kept in $dir"
	exit 1
fi
