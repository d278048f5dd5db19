#!/bin/sh
# What README.md tells an R user to run, run with R itself: each command
# stands below as the README gives it, on transcripts that R records
# here, and must give the clean text the README promises.
. "$(dirname "$0")/lib.sh"
bin=$1 examples=$2
case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
for tool in R Rscript make parallel; do
	command -v $tool >/dev/null || missing "$tool (Debian packages r-base-core, make, parallel)"
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/examples"
ln -s "$bin" "$work/bin/unprompt"
PATH="$work/bin:$PATH"
export PATH
clean=$examples/session.clean.txt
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

# rrun < R: the R lines, as Rscript runs them in the work folder.
rrun() {
	cat >"$work/cmd.R"
	(cd "$work" && Rscript cmd.R) >"$work/out" 2>"$work/err" || { fail "$(cat "$work/cmd.R")"; cat "$work/err"; }
}

# same FILE WANT: a file of the work folder must hold WANT's bytes.
same() {
	cmp -s "$work/$1" "$2" || { fail "$1 is not as $2:"; diff "$2" "$work/$1" | head -20; }
}

# The sample, recorded from its script.
cp "$examples/session.R" "$work/examples/"
run <<'EOF'
R -q --no-save -f examples/session.R > examples/session.txt
EOF
same examples/session.txt "$examples/session.txt"

# The three ways of recording a script, each giving that transcript.
cp "$examples/session.R" "$work/script.R"
run <<'EOF'
R -q --no-save -f script.R > session.log
EOF
same session.log "$examples/session.txt"
rm "$work/session.log"
run <<'EOF'
R CMD BATCH --quiet --no-timing script.R
EOF
same script.Rout "$examples/session.txt"
run <<'EOF'
Rscript -e 'source("script.R", echo = TRUE, spaced = FALSE, keep.source = TRUE)' > session.log
EOF
same session.log "$examples/session.txt"

# Cleaning it: by redirection, in a pipe from R, and from R.
run <<'EOF'
unprompt < session.log > session.txt
EOF
same session.txt "$clean"
run <<'EOF'
R -q --no-save -f script.R | unprompt > script.txt     # run a script and clean its session
EOF
same script.txt "$clean"
printf 'x <- 1\nstop("Error in the data")\n' >"$work/bad.R"
(cd "$work" && R -q --no-save -f bad.R >session.log 2>&1)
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

# The table of what passes and what vanishes, a row or two a line.
cat >"$work/script.R" <<'EOF'
# note
## note
f <- function(x) {
  # note, indented
  x
}
cat(sprintf("%+d\n", 5))
cat("> output\n")
cat("\006\n")
print('say "hi"')
cat('say "hi"\n')
noquote('say "hi"')
print('say "hi"', quote = FALSE)
cat("\a\n")
warning("careful")
options(prompt = "R> ", continue = "  ")
c(1,
  2)
EOF
printf '%s\n' ' note' '# note' '[1] say \hi\' 'say hi' '[1] say hi' '[1] say hi' 'R> c(1,' '    2)' '[1] 1 2' 'R> ' \
	>"$work/want"
run <<'EOF'
R -q --no-save -f script.R | unprompt > script.txt     # run a script and clean its session
EOF
same script.txt "$work/want"

# A failing script: its messages kept, and its failure seen.
printf 'cat("before\\n")\nwarning("careful")\nstop("broken")\ncat("after\\n")\n' >"$work/script.R"
printf '%s\n' 'before' 'Warning message:' 'careful ' 'Error: broken' 'Execution halted' >"$work/want"
cat >"$work/cmd" <<'EOF'
set -o pipefail
R -q --no-save -f script.R 2>&1 | unprompt > script.txt
EOF
(cd "$work" && bash ./cmd) && fail "a failing script in a pipeline with pipefail succeeded"
same script.txt "$work/want"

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
	(cd "$work" && R -q --no-save -f script.R | unprompt >script.txt)
	same script.txt "$work/want"
done

# CR LF line ends, taken off first.
sed 's/$/\r/' "$examples/session.txt" >"$work/session.log"
run <<'EOF'
tr -d '\r' < session.log | unprompt
EOF
same out "$clean"

# Many transcripts at once, which R made, each cleaned as one run alone
# cleans it.
mkdir "$work/checks" "$work/transcripts"
i=0
for body in 'cat("\006\n"); print(c(a = "x"))' 'for (i in 1:3) print(i)' "# only a comment" 'summary(1:10)'; do
	i=$((i + 1))
	printf '%s\n' "$body" >"$work/checks/c$i.R"
	(cd "$work/checks" && R CMD BATCH --quiet --no-timing "c$i.R" && rm "c$i.R")
	cp "$work/checks/c$i.Rout" "$work/transcripts/t$i.log"
done
cp "$examples/session.txt" "$work/checks/session.Rout"
cp "$examples/session.txt" "$work/transcripts/session.log"
# result DIR EXT: each transcript's .txt beside it is as unprompt alone makes it.
result() {
	for f in "$work/$1"/*."$2"; do
		t=${f%."$2"}.txt
		unprompt <"$f" | cmp -s - "$t" || fail "$t is not the clean $f"
		rm -f "$t"
	done
}
run <<'EOF'
find checks -name '*.Rout' -print0 | xargs -0 -P 8 -I{} sh -c 'unprompt < "$1" > "${1%.Rout}.txt"' _ {}
EOF
cp "$work/checks/session.txt" "$work/session.txt"
result checks Rout
same session.txt "$clean"
run <<'EOF'
parallel 'unprompt < {} > {.}.txt' ::: checks/*.Rout
EOF
cp "$work/checks/session.txt" "$work/session.txt"
result checks Rout
same session.txt "$clean"

cat >"$work/Makefile" <<'EOF'
LOGS := $(wildcard transcripts/*.log)
all: $(LOGS:.log=.txt)
%.txt: %.log
	unprompt < $< > $@.tmp && mv $@.tmp $@ || { rm -f $@.tmp; exit 1; }
EOF
(cd "$work" && make -s -j 8) || fail "make"
cp "$work/transcripts/session.txt" "$work/session.txt"
same session.txt "$clean"
[ -z "$(cd "$work" && make -j 8 | grep -v 'Nothing to be done')" ] || fail "a second make did work again"
result transcripts log
# A transcript that cannot be read fails the run and leaves no file of it
# behind, and the others are cleaned all the same.
mkdir "$work/transcripts/broken.log"
(cd "$work" && make -k -s -j 8 2>/dev/null) && fail "make succeeded on an unreadable transcript"
[ ! -e "$work/transcripts/broken.txt" ] && [ ! -e "$work/transcripts/broken.txt.tmp" ] ||
	fail "a failed run left $(ls "$work"/transcripts/broken.txt*)"
rmdir "$work/transcripts/broken.log"
result transcripts log

[ $status -eq 0 ] && echo "every recipe gives what the README promises"
exit $status
