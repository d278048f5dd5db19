#!/bin/sh
# Endless input into a full disk: the first failed write ends the run at
# once with the write error, rather than reading on forever.
. "$(dirname "$0")/lib.sh"
bin=$1
[ -w /dev/full ] || missing /dev/full
err=$(mktemp)
trap 'rm -f "$err"' EXIT
tr '\0' a </dev/zero | timeout 20 "$bin" >/dev/full 2>"$err"
rc=$?
# In a pipeline sh reports the last command: timeout's, or unprompt's own.
if [ $rc -ne 1 ]; then
	echo "exit status $rc, want 1"
	exit 1
fi
[ "$(cat "$err")" = "unprompt: write error: No space left on device" ] || {
	echo "stderr: $(cat "$err")"
	exit 1
}
