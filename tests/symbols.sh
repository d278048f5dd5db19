#!/bin/sh
# The binary may call only POSIX.1-2008 and standard C and C++ library
# functions, besides what the C runtime and the compiler's CPU detection
# bring: a GNU-only call such as memrchr would keep it from building on
# other systems, macOS among them.
. "$(dirname "$0")/lib.sh"
bin=$1
command -v nm >/dev/null || missing "nm (Debian package binutils)"
allowed='
abort close exit _exit free malloc memchr memcmp memcpy memmove memset poll printf puts fputs fwrite
read strcmp strerror strlen write
__libc_start_main __errno_location __cxa_finalize __cxa_atexit __stack_chk_fail __gmon_start__
_ITM_deregisterTMCloneTable _ITM_registerTMCloneTable
__cpu_model __cpu_features2 __cpu_indicator_init
'
status=0
for sym in $(nm -D --undefined-only "$bin" | awk '{ sub(/@.*/, "", $NF); print $NF }'); do
	# Fortified calls stand for the function they check.
	base=$(echo "$sym" | sed 's/^__\(.*\)_chk$/\1/')
	case " $(echo $allowed) " in
	*" $base "*) ;;
	*) echo "$bin calls $sym, which is not in POSIX.1-2008 or the C and C++ standards"; status=1 ;;
	esac
done
exit $status
