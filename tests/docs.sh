#!/bin/sh
# Every command that README.md, the recording guide GUIDE.md beside it,
# or the manual gives a user is run by a test: it stands, exactly as the
# document gives it, in one of the shell tests, or commands.txt says
# where else it runs or why it is checked by hand.  A command line of a
# Markdown page is a line of a code block; one of the manual is a .Dl
# line (its .Bd -literal examples are run by man.sh).
readme=$1 page=$2 tests=$(dirname "$0")
guide=$(dirname "$readme")/GUIDE.md
[ -f "$guide" ] || { echo "no $guide beside $readme"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
{
	for doc in "$readme" "$guide"; do
		awk '
			/^```/ { fence = !fence; next }
			fence { print; next }
			/^    / && (blank || code) { code = 1; print substr($0, 5); next }
			{ code = 0; blank = ($0 == "") }' "$doc"
	done
	sed -n 's/^\.Dl //p' "$page" | sed 's/\\(dq/"/g; s/\\e/\\/g'
} | grep -v '^ *$' >"$tmp/commands"
cut -f 1 "$tests/commands.txt" | grep -v '^#' >"$tmp/elsewhere"
cat "$tests"/*.sh "$tmp/elsewhere" >"$tmp/tested"
n=$(wc -l <"$tmp/commands")
[ "$n" -gt 20 ] || { echo "only $n command lines found"; exit 1; }
status=0
while IFS= read -r line; do
	grep -q -F -x -e "$line" "$tmp/tested" && continue
	echo "no test runs: $line"
	status=1
done <"$tmp/commands"
# And nothing is said to be run elsewhere that the documents no longer give.
while IFS= read -r line; do
	grep -q -F -x -e "$line" "$tmp/commands" && continue
	echo "commands.txt names what no document gives: $line"
	status=1
done <"$tmp/elsewhere"
[ $status -eq 0 ] && echo "$n command lines, each run by a test or accounted for"
exit $status
