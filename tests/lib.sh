# Sourced first by the shell tests, which the build calls with
# --require-all=ON or --require-all=OFF in front of their own arguments,
# from its option UNPROMPT_REQUIRE_ALL: nothing in the caller's
# environment decides it.  missing WHAT: a tool or file this test needs
# is not here: a skip (77), or a failure where the build requires all, as
# CI's does, so that no test goes unrun there unseen.
case ${1:-} in
--require-all=ON) require_all=1 ;;
--require-all=OFF) require_all= ;;
*)
	echo "$0: the first argument must be --require-all=ON or --require-all=OFF" >&2
	exit 2
	;;
esac
shift
missing() {
	echo "missing: $*"
	[ -n "$require_all" ] && exit 1
	exit 77
}

# The absolute form of a path the build gave relative to where the test
# started, for a test that changes folders.
abspath() {
	case $1 in
	/*) echo "$1" ;;
	*) echo "$PWD/$1" ;;
	esac
}
