#!/bin/sh
# The package for Windows holds the program, its licence and its manual, and
# the program in it, run under Wine, cleans the shipped sample exactly.  The
# rest of what it does is tested by filter_test, which runs under Wine the
# program that the package is made of (win64/unprompt.exe beside the zip,
# as cmake/package.cmake makes them): the one in the package must be it.
#   win64-zip.sh ZIP EXAMPLES WINE PREFIX
zip=$1 examples=$2 wine=$3
export WINEPREFIX="$4" WINEDEBUG=-all
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && cmake -E tar xf "$zip") || exit 1
status=0
for f in unprompt.exe LICENSE.txt unprompt.html; do
	found=$(find "$tmp" -name "$f")
	[ -n "$found" ] || { echo "$zip lacks $f"; status=1; }
done
grep -q 'ISC License' "$(find "$tmp" -name LICENSE.txt)" || { echo "LICENSE.txt is not ours"; status=1; }
grep -q 'transcript' "$(find "$tmp" -name unprompt.html)" || { echo "unprompt.html is not the manual"; status=1; }
cmp "$(find "$tmp" -name unprompt.exe)" "$(dirname "$zip")/win64/unprompt.exe" || status=1
"$wine" "$(find "$tmp" -name unprompt.exe)" <"$examples/session.txt" >"$tmp/out" || status=1
cmp "$tmp/out" "$examples/session.clean.txt" || status=1
exit $status
