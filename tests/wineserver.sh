#!/bin/sh
# One wineserver for every run of the Windows tests, in a Wine prefix of
# the build's own: without it each run would wait for its own server to
# exit.  The prefix is made on the first start (about 0.7 GB).
#   wineserver.sh start|stop PREFIX WINE WINESERVER
what=$1 prefix=$2 wine=$3 server=$4
export WINEPREFIX="$prefix" WINEDEBUG=-all
case $what in
start)
	mkdir -p "$prefix" || exit 1
	"$server" -k 2>/dev/null
	# The server and the programs Wine starts beside the first run stay
	# behind: none may hold this test's output open, or it never ends.
	"$server" -p </dev/null >"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
	# A first program makes the prefix, once, before the tests time anything.
	"$wine" cmd /c exit </dev/null >>"$prefix.log" 2>&1
	"$wine" cmd /c exit </dev/null >>"$prefix.log" 2>&1 ||
		{ cat "$prefix.log"; echo "wine cannot run a program in $prefix"; exit 1; }
	echo "wineserver up for $prefix"
	;;
stop)
	"$server" -k
	;;
esac
