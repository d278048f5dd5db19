#!/bin/sh
# what(1) must find the identification string in the built binary, and
# in a stripped copy of it, since that is what gets installed.
. "$(dirname "$0")/lib.sh"
bin=$1
if command -v what >/dev/null 2>&1; then what=what
elif command -v sccs >/dev/null 2>&1; then what="sccs what"
else missing "what(1) (Debian package cssc)"
fi
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
strip -o "$tmp/unprompt" "$bin" || exit 1
status=0
for f in "$bin" "$tmp/unprompt"; do
	got=$($what "$f")
	want=$(printf '%s:\n\tunprompt.cpp version 3.9 created 10/30/92 ' "$f")
	if [ "$got" != "$want" ]; then
		printf 'what %s printed:\n%s\n' "$f" "$got"
		status=1
	fi
done
exit $status
