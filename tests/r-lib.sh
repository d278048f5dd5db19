# Sourced by the R tests, after lib.sh, with bin set to the tool's
# binary: a work folder of the test's own, removed when it ends, with the
# tool on PATH as unprompt; fail, which records a finding in status; and
# run, which a test may give its own form.
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" || exit 1
ln -s "$bin" "$work/bin/unprompt"
PATH="$work/bin:$PATH"
export PATH
status=0

fail() {
	echo "FAIL: $*"
	status=1
}

# run [SHELL] < COMMANDS: the command lines, as a user's shell in the
# work folder runs them; they must succeed.  Their output is in out.
run() {
	cat >"$work/cmd"
	if ! (cd "$work" && ${1:-sh} ./cmd) >"$work/out" 2>"$work/err"; then
		fail "$(cat "$work/cmd")"
		cat "$work/err"
	fi
}


# R reads a good deal of its set-up from the environment and from files
# in HOME: the tests give it a HOME with nothing in it, no profile,
# library or start-up file of the caller's, English messages and a
# UTF-8 locale, so that what R does is set by the test alone.  The one
# test that wants a hostile profile makes a HOME of its own.
mkdir -p "$work/home" || exit 1
HOME=$work/home
R_LIBS_USER=$work/home/no-library
LC_ALL=C.UTF-8
LANGUAGE=en
export HOME R_LIBS_USER LC_ALL LANGUAGE
unset R_PROFILE R_PROFILE_USER R_ENVIRON R_ENVIRON_USER R_LIBS R_LIBS_SITE R_TESTS \
	R_DEFAULT_PACKAGES R_HISTFILE R_MAKEVARS_USER R_MAKEVARS_SITE MAKEFLAGS
locale -a 2>/dev/null | grep -qix 'c\.utf-\{0,1\}8' || missing "the C.UTF-8 locale (Debian package libc-bin)"

# r_checkout REPO DEST: what a fresh checkout holds of the package, the
# tool's source and licence, and the examples, in DEST, without what an
# install in REPO may have left in r/.
r_checkout() {
	mkdir -p "$2/cmd" || exit 1
	cp -R "$1/r" "$2/r" && cp "$1/cmd/unprompt.cpp" "$2/cmd/" && cp "$1/LICENSE" "$2/" &&
		cp -R "$1/examples" "$2/examples" || exit 1
	rm -rf "$2/r/src/cmd" "$2/r/LICENSE" "$2"/r/src/*.o "$2"/r/src/*.so "$2"/r/src/*.dll
}
