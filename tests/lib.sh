# Sourced by the shell tests.  missing WHAT: a tool or file this test
# needs is not here: a skip (77), or a failure where UNPROMPT_REQUIRE_ALL
# is set, as CI sets it, so that no test goes unrun there unseen.
missing() {
	echo "missing: $*"
	[ -n "${UNPROMPT_REQUIRE_ALL:-}" ] && exit 1
	exit 77
}
