#!/bin/sh
# Line coverage of cmd/ by the test suite: every build of the filter the
# suite runs, merged.  Needs gcovr (Debian package gcovr).
#   sh tests/coverage.sh [build directory, default build-coverage]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-coverage}
command -v gcovr >/dev/null || { echo "no gcovr (Debian package gcovr)"; exit 77; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DUNPROMPT_COVERAGE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
find "$build" -name '*.gcda' -delete
# Under Bochs the instrumented AVX-512 build runs one case in 8.
ctest --test-dir "$build" -j "$(nproc)" >/dev/null || true
gcovr --root "$root" --filter "$root/cmd/" --object-directory "$build" "$build"
