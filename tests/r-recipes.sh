#!/bin/sh
# What README.md tells a user to run with the tool, run with R itself:
# each command stands below as the README gives it, on transcripts that R
# records here, and must give the clean text the README promises.  The
# recording guide's recipes are run by r-guide.sh, the R package's by
# r-package.sh.
. "$(dirname "$0")/lib.sh"
bin=$(abspath "$1") examples=$2
for tool in R Rscript; do
	command -v $tool >/dev/null || missing "$tool (Debian package r-base-core)"
done

. "$(dirname "$0")/r-lib.sh"
clean=$examples/session.clean.txt

# rrun < R: the R lines, as Rscript runs them in the work folder.
rrun() {
	cat >"$work/cmd.R"
	(cd "$work" && Rscript cmd.R) >"$work/out" 2>"$work/err" || { fail "$(cat "$work/cmd.R")"; cat "$work/err"; }
}

# same FILE WANT: a file of the work folder must hold WANT's bytes.
same() {
	cmp -s "$work/$1" "$2" || { fail "$1 is not as $2:"; diff "$2" "$work/$1" | head -20; }
}

# Cleaning: by redirection, in a pipe from R, and from R.
cp "$examples/session.txt" "$work/session.log"
cp "$examples/session.R" "$work/script.R"
run <<'EOF'
unprompt < session.log > session.txt
EOF
same session.txt "$clean"
run <<'EOF'
R -q --vanilla -f script.R 2>&1 | unprompt > script.txt     # run a script and clean its session
EOF
same script.txt "$clean"
# Standard error is in the pipe: the error of a failing script, which
# names the error in its data, is counted.
printf 'x <- 1\nstop("Error in the data")\n' >"$work/bad.R"
(cd "$work" && R -q --vanilla -f bad.R >session.log 2>&1)
run <<'EOF'
unprompt < session.log | grep -c Error
EOF
printf '1\n' >"$work/want"
same out "$work/want"
cp "$examples/session.txt" "$work/analysis.Rout"
rrun <<'EOF'
stopifnot(0 ==
system2("unprompt", stdin = "analysis.Rout", stdout = "analysis.txt")
)
EOF
same analysis.txt "$clean"

# A comment with BS behind its '#', appended from R and from a shell.
for how in rrun run; do
	printf 'cat("one\\n")\n# The mean is close to 6,\n' >"$work/script.R"
	if [ $how = rrun ]; then
		rrun <<'EOF'
cat("#\b which is what theory predicts.\n", file = "script.R", append = TRUE)
EOF
	else
		run <<'EOF'
printf '#\b which is what theory predicts.\n' >> script.R
EOF
	fi
	printf '%s\n' one ' The mean is close to 6, which is what theory predicts.' >"$work/want"
	(cd "$work" && R -q --vanilla -f script.R | unprompt >script.txt)
	same script.txt "$work/want"
done

[ $status -eq 0 ] && echo "every recipe gives what the README promises"
exit $status
