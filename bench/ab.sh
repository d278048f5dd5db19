#!/bin/bash
# Time the working tree's filter against another version of it, both in
# one process, engine by engine, and print new / old per input, each
# beside the working tree timed against itself in the same run: the
# noise that the cell is to be read against.
#
#   bench/ab.sh [REV, default HEAD] [MiB per input, default 16]
#               [rounds, default 52] [NAME=FILE...]
#
# REV is a revision that has the filter's named entry, unprompt(), and
# the four I/O calls a program that includes the tool gives it: ba49015,
# where it came in, or any revision after it.  Older ones rename main
# and need reset(); this script does not build them.
#
# Each version is compiled as the release build compiles the tool (-O3
# -DNDEBUG, and on x86-64 its jumps padded off 32-byte edges), once with
# this processor's table and once without vector code, and its global
# symbols other than its two entry points made local, so that versions
# link into one program (ab.cpp).  The program has four sides: old (REV),
# new (the working tree), and twin1 and twin2, the working tree twice
# more, whose ratio is the null comparison.
#
# Where a function lands in memory moves its time: the same code linked
# first or second in one program differs by up to 8% in a cell on some
# processors.  So the sides are linked both ways round (old new twin1
# twin2, and new old twin2 twin1), each program runs every round with
# the sides in four orders in turn, each after a run untimed, and a cell
# is the geometric mean of the two programs' medians, which cancels the
# place as far as it can.  What
# it cannot cancel, and the machine's noise, is left in the null column:
# a cell differs from 1 by something only where it differs by more than
# its null does from 1.
set -euo pipefail

rev=${1:-HEAD}
mib=${2:-16}
# Rounds in fours, one of each order of the sides (ab.cpp).
rounds=$(((${3:-52} + 3) / 4 * 4))
shift $(($# < 3 ? $# : 3))
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX:-c++}

entry=ba49015
git -C "$root" rev-parse --verify -q "$rev^{commit}" >/dev/null || { echo "ab: no revision $rev" >&2; exit 2; }
if ! git -C "$root" merge-base --is-ancestor "$entry" "$rev"; then
	echo "ab: $rev is older than $entry, where the filter got its named entry: this script times $entry and later" >&2
	exit 2
fi

flags="-O3 -DNDEBUG -std=c++17"
# On x86-64 the jumps padded off 32-byte edges, as the build pads them.
if [ "$(uname -m)" = x86_64 ]; then
	for pad in -mbranches-within-32B-boundaries -Wa,-mbranches-within-32B-boundaries; do
		if echo 'int main() {}' | $cxx -x c++ $pad -c -o /dev/null - 2>/dev/null; then
			flags="$flags $pad"
			break
		fi
	done
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/unprompt-ab.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/old/cmd" "$work/new/cmd"
git -C "$root" show "$rev:cmd/unprompt.cpp" >"$work/old/cmd/unprompt.cpp"
cp "$root/cmd/unprompt.cpp" "$work/new/cmd/unprompt.cpp"

# side SIDE VERSION VARIANT DEFINES: the object of one side, its entry
# points SIDE_engine and SIDE_timed the only global symbols left.
side() {
	local o=$work/$1$3.o
	$cxx $flags $4 -I"$work/$2" -DAB_SIDE="$1" -c "$root/bench/abside.cpp" -o "$o"
	objcopy --keep-global-symbol="$1_engine" --keep-global-symbol="$1_timed" "$o"
}
pids=()
for variant in table plain; do
	defines=
	[ $variant = plain ] && defines=-DUNPROMPT_PORTABLE
	for s in old:old new:new twin1:new twin2:new; do
		side "${s%%:*}" "${s#*:}" $variant "$defines" &
		pids+=($!)
	done
done
$cxx $flags -I"$root/bench" -c "$root/bench/ab.cpp" -o "$work/ab.o" &
pids+=($!)
for p in "${pids[@]}"; do
	wait "$p"
done
# objects VARIANT SIDE...: the sides' objects, in that order.
objects() {
	local variant=$1 s
	shift
	for s in "$@"; do echo "$work/$s$variant.o"; done
}
for variant in table plain; do
	$cxx "$work/ab.o" $(objects $variant old new twin1 twin2) -o "$work/ab-$variant-1"
	$cxx "$work/ab.o" $(objects $variant new old twin2 twin1) -o "$work/ab-$variant-2"
done

for variant in table plain; do
	"$work/ab-$variant-1" --mib="$mib" --rounds="$rounds" "$@" >"$work/$variant.1"
	"$work/ab-$variant-2" --mib="$mib" --rounds="$rounds" "$@" >"$work/$variant.2"
done
ext=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | tr ' ' '\n' | grep -x -e avx2 -e 'avx512[a-z0-9_]*' | sort | tr '\n' ' ' || true)
echo "new / old (working tree / $rev), and in brackets the working tree / itself,"
echo "$mib MiB an input, median of $rounds rounds, linked both ways round;"
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo "$(uname -m)${model:+ ($model)}, vector extensions: ${ext:-neither AVX2 nor AVX-512}"
cat "$work/table.1" "$work/plain.1" >"$work/all.1"
cat "$work/table.2" "$work/plain.2" >"$work/all.2"
awk '
	NR == FNR { one[$1 " " $2] = $3; null1[$1 " " $2] = $4; next }
	{
		key = $1 " " $2
		if (!(key in one)) { print "ab: " key " ran in one program only" > "/dev/stderr"; exit 1 }
		r[$1, $2] = sqrt(one[key] * $3)
		z[$1, $2] = sqrt(null1[key] * $4)
		if (!($1 in seen)) { seen[$1] = 1; inputs[++ni] = $1 }
		if (!($2 in seeng)) { seeng[$2] = 1; engines[++ne] = $2 }
	}
	END {
		printf "%-10s", ""
		for (g = 1; g <= ne; g++) printf " %17s", engines[g]
		printf "\n"
		for (i = 1; i <= ni; i++) {
			printf "%-10s", inputs[i]
			for (g = 1; g <= ne; g++) {
				printf "   %6.3f (%6.3f)", r[inputs[i], engines[g]], z[inputs[i], engines[g]]
				d = z[inputs[i], engines[g]] - 1
				if (d < 0) d = -d
				if (d > spread[g]) spread[g] = d
			}
			printf "\n"
		}
		printf "%-10s", "noise"
		for (g = 1; g <= ne; g++) printf "       +-%5.1f%%   ", 100 * spread[g]
		printf "\n(the largest distance from 1 of an engine'"'"'s null cells)\n"
	}' "$work/all.1" "$work/all.2"
