#!/bin/sh
# Line coverage of cmd/unprompt.cpp by the test suite, and its lines that
# no test runs.
#   sh tests/coverage.sh [build directory, default build-coverage]
#
# Builds the suite with gcov's counts (UNPROMPT_COVERAGE), runs all of
# it, and merges the counts of every instrumented program it ran: the
# tool (run by filter_test, the shell tests and the README's and the
# guide's R recipes), and each native build of the engine test
# (engines-x86-64 and engines-buf300, natively and under qemu-x86_64's
# processor models, engines-portable, engines-simde-neon), and the
# counts that engines-x86-64 sends back from its AVX-512 run under Bochs
# (tests/avx512-bochs.sh leaves them in tests/bochs/counts of the build).
# The same source is compiled into each with other macros, so each
# program's counts are read by gcov on their own (lcov --capture per
# object folder) and merged line by line (lcov -a); a line is run if
# any program ran it, and lines that no instrumented build compiles
# (the Windows code) are not counted at all.
#
# Not merged, for they give no counts for this host's gcov: the engine
# test cross-built for aarch64 and s390x (run under qemu) and the win64
# builds (run under Wine), made by other compilers; the R package,
# which R's toolchain builds from the same source with R's own flags;
# and the tool that tests/install.sh builds alone.  A process that dies
# by a signal writes no counts.
#
# Fails, with no figure, where a test of the suite failed, where the
# build changed while it ran (a source edited meanwhile), where the
# Bochs test passed but its counts did not come back, or where no counts
# are found.  Needs cmake and g++, whose gcov reads the counts,
# and lcov (Debian package lcov); the suite's own tools as .ci/deps
# installs them, or its tests that need them skip, and what they cover
# goes unmerged.  The Bochs test is the slowest: minutes, in this build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-coverage}
for tool in cmake ctest gcov lcov geninfo; do
	command -v $tool >/dev/null || { echo "no $tool (Debian packages cmake, gcc, lcov)"; exit 1; }
done
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DUNPROMPT_COVERAGE=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
build=$(cd "$build" && pwd -P)
out=$build/coverage
rm -rf "$out"
mkdir -p "$out/info"
find "$build" -name '*.gcda' -delete

# Under Bochs the instrumented engine test is slow: tests/CMakeLists.txt
# gives it a share of 64 in this build (every 64-th input of the sweeps
# but the byte table, of the costly ones every 256-th).
touch "$out/start"
if ! ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$out/ctest.log" 2>&1; then
	sed -n '/tests failed out of/,$p' "$out/ctest.log"
	echo "the suite failed (its output: $out/ctest.log): no figure"
	exit 1
fi
grep -a 'Test *#.*\*\*\*Skipped' "$out/ctest.log" | sed 's/^ */skipped, no counts: /' || true
# A test that builds (cpack does) rebuilds what an edit of the sources
# made stale, and counts from before would not match.
if [ -n "$(find "$build" -name '*.gcno' -newer "$out/start")" ]; then
	echo "the build changed while the suite ran (a source was edited): no figure; run again"
	exit 1
fi

# The guest's counts, unpacked under their path in the build, get the
# notes of the program that wrote them, where gcov looks for them.
guest=$build/tests/bochs/counts$build
if [ -d "$guest" ]; then
	(cd "$guest" && find . -name '*.gcda') | while read -r f; do
		cp "$build/${f%.gcda}.gcno" "$guest/${f%.gcda}.gcno"
	done
fi
if grep -a -q 'Test *#.*bochs\..*Passed' "$out/ctest.log" && [ -z "$(find "$guest" -name '*.gcda' 2>/dev/null)" ]; then
	echo "the Bochs test passed but its counts did not come back (see $build/tests/bochs): no figure"
	exit 1
fi

# One tracefile per program's object folder, of cmd/unprompt.cpp alone.
find "$build" -name '*.gcda' -exec dirname {} \; | sort -u >"$out/folders"
merged=
while read -r dir; do
	# The program is named by its object folder, as CMake names it.
	name=${dir%.dir*}
	name=${name##*/}
	case "$dir" in "$guest"/*) name="$name under Bochs" ;; esac
	info=$out/info/$(echo "$name" | tr ' ' _).info
	lcov --quiet --capture --directory "$dir" --output-file "$info.all" >"$out/lcov.log" 2>&1 ||
		{ cat "$out/lcov.log"; echo "gcov cannot read the counts in $dir: no figure"; exit 1; }
	# Whatever path the source was included by, as tests/../cmd.
	lcov --quiet --extract "$info.all" '*/cmd/unprompt.cpp' --output-file "$info" >"$out/lcov.log" 2>&1 || true
	grep -q '^SF:' "$info" 2>/dev/null || { echo "not of the filter: $name"; continue; }
	merged="$merged -a $info"
	echo "merged: $name, $(lcov --summary "$info" 2>&1 | sed -n 's/^ *lines\.*: //p') of the lines it compiles run"
done <"$out/folders"
[ -n "$merged" ] || { echo "no counts of cmd/unprompt.cpp found in $build: no figure"; exit 1; }
# shellcheck disable=SC2086
lcov --quiet $merged --output-file "$out/total.info" >"$out/lcov.log" 2>&1 ||
	{ cat "$out/lcov.log"; echo "the counts do not merge: no figure"; exit 1; }

# The figure, and the lines that stay unrun, in ranges and with their
# text.  Line data of several records of the file (tests/../cmd and
# cmd) is summed by line first.
awk -F'[:,]' '
	$1 == "SF" { keep = ($0 ~ /\/cmd\/unprompt\.cpp$/) }
	keep && $1 == "DA" { n[$2 + 0] += $3 }
	END { for (l in n) print l, n[l] }
' "$out/total.info" | sort -n >"$out/lines"
total=$(wc -l <"$out/lines")
[ "$total" -gt 0 ] || { echo "no lines of cmd/unprompt.cpp in the counts: no figure"; exit 1; }
awk '$2 == 0 { print $1 }' "$out/lines" >"$out/unrun"
unrun=$(wc -l <"$out/unrun")
awk -v total="$total" -v unrun="$unrun" 'BEGIN {
	printf "cmd/unprompt.cpp: %.1f%% of lines run (%d of %d; %d unrun)\n", 100 * (total - unrun) / total, total - unrun, total, unrun
}'
if [ "$unrun" -gt 0 ]; then
	echo "unrun lines: $(awk '
		NR > 1 && $1 == last + 1 { last = $1; next }
		NR > 1 { printf "%s%s ", first, (last > first ? "-" last : "") }
		{ first = last = $1 }
		END { printf "%s%s\n", first, (last > first ? "-" last : "") }
	' "$out/unrun")"
	awk 'NR == FNR { u[$1]; next } FNR in u { printf "%5d  %s\n", FNR, $0 }' "$out/unrun" "$root/cmd/unprompt.cpp" >"$out/unrun.txt"
	cat "$out/unrun.txt"
fi
echo "the merged tracefile: $out/total.info (genhtml makes pages of it)"
