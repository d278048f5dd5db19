#!/bin/sh
# Endless input under a virtual-memory limit barely above what an empty
# run needs: the filter must still be running when the timer fires.
. "$(dirname "$0")/lib.sh"
bin=$1

runs_with() { (ulimit -v "$1" && "$bin" </dev/null >/dev/null 2>&1); }

# Sanitizer builds reserve terabytes of address space and cannot run under
# any such limit; there is nothing to measure then.
runs_with 4194304 || { echo "binary cannot run under ulimit -v"; exit 77; }

# The smallest limit, to 64 KiB, under which an empty run succeeds.
lo=0 hi=4194304
while [ $((hi - lo)) -gt 64 ]; do
	mid=$(((lo + hi) / 2))
	if runs_with "$mid"; then hi=$mid; else lo=$mid; fi
done
limit=$((hi + 1024))
echo "empty run needs ${hi} KiB of address space; limit ${limit} KiB"

status=0
check() {
	# timeout's 124 means it was still running: memory did not grow.
	(ulimit -v "$limit" && timeout 3 "$bin" >/dev/null) <"$1"
	rc=$?
	if [ $rc -ne 124 ]; then
		echo "$2: exited $rc before the timer"
		status=1
	fi
}
check /dev/zero "one endless line"
fifo=$(mktemp -u)
mkfifo "$fifo" || exit 1
trap 'rm -f "$fifo"; kill $yes 2>/dev/null' EXIT
yes '> cmd
output "line"
> # note' >"$fifo" &
yes=$!
check "$fifo" "endless short lines"
exit $status
