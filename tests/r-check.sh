#!/bin/sh
# R CMD check of the R package, on the source tarball that the README's
# line makes from a fresh checkout, without the manual and without the
# network: no ERROR and no WARNING.  Its NOTEs are shown, and each must be
# one this test knows and the report explains; a new one fails.  The
# tarball carries the tool's source as it stands, and is built from it
# alone once unpacked.
. "$(dirname "$0")/lib.sh"
bin=$1 repo=$2
case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
case $repo in /*) ;; *) repo=$PWD/$repo ;; esac
for tool in R make g++; do
	command -v $tool >/dev/null || missing "$tool (Debian package r-base-dev)"
done

. "$(dirname "$0")/r-lib.sh"
mkdir "$work/lib"
R_LIBS=$work/lib
export R_LIBS
# No network, no suggested packages to insist on, no clock to ask.  A
# site profile of the test's own names an empty repository in a folder as
# the one repository, whose index the check of dependency cycles reads
# instead of fetching CRAN's.
mkdir -p "$work/repo/src/contrib" && : >"$work/repo/src/contrib/PACKAGES" || exit 1
printf 'options(repos = c(CRAN = "file://%s/repo"))\n' "$work" >"$work/site.R"
R_PROFILE=$work/site.R
_R_CHECK_FORCE_SUGGESTS_=false
_R_CHECK_CRAN_INCOMING_=false
_R_CHECK_CRAN_INCOMING_REMOTE_=false
_R_CHECK_SYSTEM_CLOCK_=0
_R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
export R_PROFILE _R_CHECK_FORCE_SUGGESTS_ _R_CHECK_CRAN_INCOMING_ _R_CHECK_CRAN_INCOMING_REMOTE_ \
	_R_CHECK_SYSTEM_CLOCK_ _R_CHECK_FUTURE_FILE_TIMESTAMPS_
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

(cd "$work" && R CMD check --no-manual --no-build-vignettes -o "$work" "$tarball") >"$work/check.out" 2>&1
rc=$?
log=$work/unprompt.Rcheck/00check.log
cat "$work/check.out"
[ $rc -eq 0 ] || { echo "FAIL: R CMD check exited $rc"; status=1; }
[ -f "$log" ] || { echo "FAIL: no 00check.log"; exit 1; }
if grep -q -e '\.\.\. ERROR$' -e '\.\.\. WARNING$' -e '^Status: .*\(ERROR\|WARNING\)' "$log"; then
	echo "FAIL: R CMD check gives an error or a warning"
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
! grep -q -x 'not a UTF-8 locale: the UTF-8 script is not recorded' "$work/unprompt.Rcheck/tests/record.Rout" ||
	{ echo "FAIL: record.R ran outside a UTF-8 locale and left out its UTF-8 script"; status=1; }
[ $status -eq 0 ] && echo "R CMD check: no error, no warning, no note"
exit $status
