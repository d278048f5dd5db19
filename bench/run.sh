#!/bin/bash
# Time unprompt against cat (the I/O limit) and grep -v on generated
# transcripts, after checking its output against the test suite's model
# of the filter, and measure its peak memory.
#
#   bench/run.sh [MiB per input, default 512] [rounds, default 5]
#
# SHAPES="realistic short" limits the inputs timed; PEAK=0 skips the
# peak memory runs.
#
# Timings are medians over alternating rounds of hyperfine runs, printed
# as ratios; absolute times on a shared machine mean little.
set -euo pipefail

size_mib=${1:-512}
rounds=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}

missing=
command -v hyperfine >/dev/null || missing="$missing hyperfine"
[ -x /usr/bin/time ] || missing="$missing time"
command -v python3 >/dev/null || missing="$missing python3"
if [ -n "$missing" ]; then
	sudo=
	[ "$(id -u)" -eq 0 ] || sudo=sudo
	$sudo apt-get update -qq
	DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target bench-tools >/dev/null
up=$build/unprompt gen=$build/unprompt-gen ref=$build/unprompt-ref floor=$build/unprompt-floor

# Inputs and outputs live on tmpfs, so the disk does not enter the timings.
work=$(mktemp -d "${TMPDIR_BENCH:-/dev/shm}/unprompt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# median: hyperfine JSON files -> "command<TAB>median wall<TAB>median
# system time", in seconds, over all runs.
median() {
	python3 - "$@" <<'EOF'
import json, statistics, sys
times, system = {}, {}
for f in sys.argv[1:]:
    for r in json.load(open(f))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        system.setdefault(r["command"], []).append(r["system"])
for cmd, ts in times.items():
    print(f"{cmd}\t{statistics.median(ts)}\t{statistics.median(system[cmd])}")
EOF
}

# time_alternating NAME CMD...: rounds of hyperfine, each running every
# command a few times, so that drifts in machine load hit all of them.
time_alternating() {
	local name=$1
	shift
	local files=()
	for r in $(seq "$rounds"); do
		hyperfine --style none --warmup 1 --runs 3 --export-json "$work/$name.$r.json" "$@" >/dev/null 2>&1
		files+=("$work/$name.$r.json")
	done
	median "${files[@]}" >"$work/$name.medians"
}

get() { awk -F'\t' -v c="$2" '$1 == c { print $2 }' "$work/$1.medians"; }
getsys() { awk -F'\t' -v c="$2" '$1 == c { print $3 }' "$work/$1.medians"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
pass() { python3 -c "print('met' if $1 <= $2 else 'MISSED')"; }

echo "Inputs: $size_mib MiB each, $rounds rounds; ratios of median wall times."
echo
echo "| input | unprompt / cat, to /dev/null (target <= 4) | unprompt / grep -v, to tmpfs file (target <= 0.33) | of which unprompt's system time | I/O floor (same reads and writes, no filtering) / grep -v, to tmpfs file |"
echo "|---|---|---|---|---|"
for shape in ${SHAPES:-realistic short long strip}; do
	in=$work/$shape.txt
	"$gen" $((size_mib << 20)) "$shape" >"$in"
	"$up" <"$in" >"$work/clean.txt"
	if ! "$ref" <"$in" | cmp -s - "$work/clean.txt"; then
		echo "unprompt and the reference filter differ on the $shape input" >&2
		exit 1
	fi
	c_cat="cat < $in > /dev/null"
	c_null="$up < $in > /dev/null"
	c_grep="LC_ALL=C grep -v '^[>+]' < $in > $work/out.grep"
	c_file="$up < $in > $work/out.unprompt"
	# The same reads and writes as unprompt's, without any filtering: what
	# the file comparison costs before the filter does anything.
	c_floor="$floor $(stat -c %s "$work/clean.txt") $(stat -c %s "$in") < $in > $work/out.floor"
	time_alternating "$shape" "$c_cat" "$c_null" "$c_grep" "$c_file" "$c_floor"
	r1=$(ratio "$(get "$shape" "$c_null")" "$(get "$shape" "$c_cat")")
	r2=$(ratio "$(get "$shape" "$c_file")" "$(get "$shape" "$c_grep")")
	r3=$(ratio "$(get "$shape" "$c_floor")" "$(get "$shape" "$c_grep")")
	rs=$(ratio "$(getsys "$shape" "$c_file")" "$(get "$shape" "$c_grep")")
	if [ "$shape" = realistic ]; then
		r1="$r1 ($(pass "$r1" 4))"
		r2="$r2 ($(pass "$r2" 0.33))"
	fi
	echo "| $shape | $r1 | $r2 | $rs | $r3 |"
	rm -f "$in" "$work"/out.* "$work/clean.txt"
done

[ "${PEAK:-1}" = 0 ] && exit 0
echo
echo "Peak resident memory (GNU time, KiB):"
echo
peak() { /usr/bin/time -f %M "$up" 2>&1 >/dev/null | tail -1; }
empty=$(peak </dev/null)
line=$(head -c 1073741824 /dev/zero | tr '\0' a | peak)
short=$("$gen" 1073741824 short | peak)
echo "| input | peak KiB | over empty input (target < 1024) |"
echo "|---|---|---|"
echo "| empty | $empty | 0 |"
echo "| 1 GiB, one line | $line | $((line - empty)) |"
echo "| 1 GiB, short lines | $short | $((short - empty)) |"
