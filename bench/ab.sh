#!/bin/bash
# Time the working tree's filter against another version of it, both in
# one process, engine by engine, and print new / old per input.
#
#   bench/ab.sh [REV, default HEAD] [MiB per input, default 16]
#               [rounds, default 51] [NAME=FILE...]
#
# REV is any git revision with today's embedding seam (iostate, reset(),
# the engines' usable).  Each version is compiled as the release build
# compiles the tool (-O3 -DNDEBUG, and on x86-64 its jumps padded off
# 32-byte edges), once with this processor's table and
# once without vector code, and its global symbols other than its two
# entry points made local, so that both link into one program (ab.cpp).
#
# Where a function lands in memory moves its time: the same code linked
# first or second in one program differs by up to 8% in a cell here.  So
# the two versions are linked both ways round, each program runs every
# round with the versions in alternating order, and a cell is the
# geometric mean of the two programs' medians, which cancels the place.
# Run against HEAD on a clean tree, the cells show what is left of the
# noise.
set -euo pipefail

rev=${1:-HEAD}
mib=${2:-16}
rounds=${3:-51}
shift $(($# < 3 ? $# : 3))
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX:-c++}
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

# side VERSION VARIANT DEFINES: one version's object, its entry points
# VERSION_engine and VERSION_timed the only global symbols left.
side() {
	local o=$work/$1$2.o
	$cxx $flags $3 -I"$work/$1" -DAB_SIDE="$1" -c "$root/bench/abside.cpp" -o "$o"
	objcopy --keep-global-symbol="$1_engine" --keep-global-symbol="$1_timed" "$o"
}
for variant in table plain; do
	defines=
	[ $variant = plain ] && defines=-DUNPROMPT_PORTABLE
	side old $variant "$defines"
	side new $variant "$defines"
	$cxx $flags -I"$root/bench" -c "$root/bench/ab.cpp" -o "$work/ab.o"
	$cxx "$work/ab.o" "$work/old$variant.o" "$work/new$variant.o" -o "$work/ab-$variant-oldfirst"
	$cxx "$work/ab.o" "$work/new$variant.o" "$work/old$variant.o" -o "$work/ab-$variant-newfirst"
done

for variant in table plain; do
	"$work/ab-$variant-oldfirst" --mib="$mib" --rounds="$rounds" "$@" >"$work/$variant.1"
	"$work/ab-$variant-newfirst" --mib="$mib" --rounds="$rounds" "$@" >"$work/$variant.2"
done
echo "new / old, $mib MiB an input, median of $rounds rounds, linked both ways round: working tree / $rev"
cat "$work/table.1" "$work/plain.1" >"$work/all.1"
cat "$work/table.2" "$work/plain.2" >"$work/all.2"
awk '
	NR == FNR { one[$1 " " $2] = $3; next }
	{
		key = $1 " " $2
		if (!(key in one)) { print "ab: " key " ran in one program only" > "/dev/stderr"; exit 1 }
		r[$1, $2] = sqrt(one[key] * $3)
		if (!($1 in seen)) { seen[$1] = 1; inputs[++ni] = $1 }
		if (!($2 in seeng)) { seeng[$2] = 1; engines[++ne] = $2 }
	}
	END {
		printf "%-10s", ""
		for (g = 1; g <= ne; g++) printf " %9s", engines[g]
		printf "\n"
		for (i = 1; i <= ni; i++) {
			printf "%-10s", inputs[i]
			for (g = 1; g <= ne; g++) printf " %9.3f", r[inputs[i], engines[g]]
			printf "\n"
		}
	}' "$work/all.1" "$work/all.2"
