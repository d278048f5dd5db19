#!/bin/sh
# R CMD check --as-cran of the R package, on the source tarball that the
# README's line makes from a fresh checkout, without the manual and
# without the network: Status OK, no ERROR, WARNING or NOTE.  A NOTE is
# shown and fails, so that a new one is looked at.  The
# tarball carries the tool's source as it stands, and is built from it
# alone once unpacked.
. "$(dirname "$0")/lib.sh"
bin=$(abspath "$1") repo=$(abspath "$2")
for tool in R make g++; do
	command -v $tool >/dev/null || missing "$tool (Debian package r-base-dev)"
done

. "$(dirname "$0")/r-lib.sh"
mkdir "$work/lib"
R_LIBS=$work/lib
export R_LIBS
# As CRAN checks, but without the network: no remote incoming checks,
# no suggested packages to insist on, no clock to ask.  A site profile of
# the test's own names an empty repository in a folder as the one
# repository, whose index the check of dependency cycles reads instead
# of fetching CRAN's.  The manual is not built: that needs LaTeX.
mkdir -p "$work/repo/src/contrib" && : >"$work/repo/src/contrib/PACKAGES" || exit 1
printf 'options(repos = c(CRAN = "file://%s/repo"))\n' "$work" >"$work/site.R"
R_PROFILE=$work/site.R
_R_CHECK_FORCE_SUGGESTS_=false
_R_CHECK_CRAN_INCOMING_REMOTE_=false
_R_CHECK_SYSTEM_CLOCK_=0
_R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
export R_PROFILE _R_CHECK_FORCE_SUGGESTS_ _R_CHECK_CRAN_INCOMING_REMOTE_ \
	_R_CHECK_SYSTEM_CLOCK_ _R_CHECK_FUTURE_FILE_TIMESTAMPS_
unset _R_CHECK_CRAN_INCOMING_
co=$work/co
r_checkout "$repo" "$co"
status=0

cat >"$work/cmd" <<'EOF'
sh r/configure && R CMD build r
EOF
(cd "$co" && sh "$work/cmd") >"$work/build.log" 2>&1 || { cat "$work/build.log"; echo "FAIL: R CMD build"; exit 1; }
version=$(sed -n 's/^Version: //p' "$co/r/DESCRIPTION")
tarball=$co/unprompt_$version.tar.gz
[ -f "$tarball" ] || { cat "$work/build.log"; echo "FAIL: no $tarball"; exit 1; }
# The tarball holds the tool's source, and nothing built.
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked" || exit 1
cmp -s "$work/unpacked/unprompt/src/cmd/unprompt.cpp" "$repo/cmd/unprompt.cpp" ||
	{ echo "FAIL: the tarball's src/cmd/unprompt.cpp is not cmd/unprompt.cpp"; status=1; }
cmp -s "$work/unpacked/unprompt/LICENSE" "$repo/LICENSE" || { echo "FAIL: the tarball's LICENSE is not the tool's"; status=1; }
built=$(find "$work/unpacked" -name '*.o' -o -name '*.so' -o -name '*.dll')
[ -z "$built" ] || { echo "FAIL: the tarball holds built files: $built"; status=1; }

# --as-cran checks configure with checkbashisms (Debian package
# devscripts), and gives a WARNING where it is not installed: that one
# WARNING, and no other, is let pass then, loudly, with configure parsed
# by sh -n (dash, a POSIX sh, on Debian) in its place.
bashisms=1
if ! command -v checkbashisms >/dev/null; then
	bashisms=
	echo "NOTE: no checkbashisms (Debian package devscripts): its WARNING is let pass, and configure is parsed by sh -n"
	for f in configure configure.win; do
		sh -n "$work/unpacked/unprompt/$f" || { echo "FAIL: $f does not parse under sh"; status=1; }
	done
fi
(cd "$work" && R CMD check --as-cran --no-manual -o "$work" "$tarball") >"$work/check.out" 2>&1
rc=$?
log=$work/unprompt.Rcheck/00check.log
cat "$work/check.out"
[ $rc -eq 0 ] || { echo "FAIL: R CMD check exited $rc"; status=1; }
[ -f "$log" ] || { echo "FAIL: no 00check.log"; exit 1; }
if [ -n "$bashisms" ]; then
	grep -q -x 'Status: OK' "$log" || { echo "FAIL: R CMD check --as-cran: $(grep '^Status:' "$log")"; status=1; }
else
	grep -q -x 'Status: 1 WARNING' "$log" && [ "$(grep -c '\.\.\. WARNING$' "$log")" -eq 1 ] &&
		grep -A1 -x '\* checking top-level files \.\.\. WARNING' "$log" | grep -q "needs the 'checkbashisms' script" ||
		{ echo "FAIL: R CMD check --as-cran: $(grep '^Status:' "$log"), other than checkbashisms' WARNING"; status=1; }
fi
if grep -q -e '\.\.\. ERROR$' -e '^Status: .*ERROR' "$log"; then
	echo "FAIL: R CMD check gives an error"
	status=1
fi
# The NOTEs it may give, each explained in the report: none here.  A
# check that notes anything else fails, so that a new NOTE is looked at.
notes=$(sed -n 's/^\* checking \(.*\) \.\.\. NOTE$/\1/p' "$log")
if [ -n "$notes" ]; then
	echo "FAIL: R CMD check notes: $notes"
	status=1
fi
# The package's tests ran, and said so, the UTF-8 script included.
for t in clean record; do
	grep -q "$t(): all checks hold" "$work/unprompt.Rcheck/tests/$t.Rout" ||
		{ echo "FAIL: the test $t.R did not run to its end"; status=1; }
done
# And their parts for systems with sh, FIFOs and signals, here.
grep -q -x 'clean(): Ctrl-C on a FIFO was tried' "$work/unprompt.Rcheck/tests/clean.Rout" ||
	{ echo "FAIL: clean.R did not try Ctrl-C on a FIFO"; status=1; }
grep -q -x 'record(): standard input and Ctrl-C were tried' "$work/unprompt.Rcheck/tests/record.Rout" ||
	{ echo "FAIL: record.R did not try the child's standard input and Ctrl-C"; status=1; }
! grep -q -x 'no rpart: its vignette is not recorded' "$work/unprompt.Rcheck/tests/record.Rout" ||
	{ echo "FAIL: record.R found no rpart, and recorded no real vignette"; status=1; }
! grep -q -x 'not a UTF-8 locale: the UTF-8 script is not recorded' "$work/unprompt.Rcheck/tests/record.Rout" ||
	{ echo "FAIL: record.R ran outside a UTF-8 locale and left out its UTF-8 script"; status=1; }
if [ $status -eq 0 ]; then
	if [ -n "$bashisms" ]; then
		echo "R CMD check --as-cran: Status OK"
	else
		echo "R CMD check --as-cran: Status: 1 WARNING, that checkbashisms is not installed, and nothing else"
	fi
fi
exit $status
