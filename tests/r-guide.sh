#!/bin/sh
# The recording guide, GUIDE.md, run with R: each command stands below as
# the guide gives it, on scripts like those R users have (a vignette that
# sets its own continuation prompt, comments past source()'s deparse
# limit, warnings and messages, a byte order mark), under a clean HOME and
# under one whose .Rprofile changes the prompts and prints; each route
# must keep what the guide says it keeps and lose what it says it loses,
# and each row of the table of what passes and what vanishes must hold.
# The recipes of the R package are run by r-package.sh.
. "$(dirname "$0")/lib.sh"
bin=$(abspath "$1") examples=$(abspath "$2")
for tool in R Rscript make parallel iconv; do
	command -v $tool >/dev/null || missing "$tool (Debian packages r-base-core, make, parallel, libc-bin)"
done
sed --version 2>/dev/null | grep -q GNU || missing "GNU sed (Debian package sed)"

. "$(dirname "$0")/r-lib.sh"
# The guide's source() line, as it gives it, on the script.R of the moment.
source_line() {
	run <<'EOF'
Rscript --vanilla -e 'options(warn = 1); source("script.R", echo = TRUE, spaced = FALSE, keep.source = TRUE, max.deparse.length = Inf, prompt.echo = "> ", continue.echo = "+ ", encoding = "UTF-8-BOM")' > session.log 2>&1
unprompt < session.log > session.txt
EOF
}
mkdir "$work/examples"
clean=$examples/session.clean.txt

# same FILE WANT: a file of the work folder must hold WANT's bytes.
same() {
	cmp -s "$work/$1" "$2" || { fail "$1 is not as $2:"; diff "$2" "$work/$1" | head -20; }
}

# want LINE...: the lines, into the file want.
want() {
	printf '%s\n' "$@" >"$work/want"
}

# The sample, recorded from its script.
cp "$examples/session.R" "$work/examples/"
run <<'EOF'
R -q --vanilla -f examples/session.R > examples/session.txt 2>&1
EOF
same examples/session.txt "$examples/session.txt"

# The routes, each on the vignette-like script, first under an empty HOME
# and then under one whose profile changes both prompts and prints.
# R -f and R CMD BATCH echo the continuation lines that the script's own
# options(continue = "  ") leaves without a "+": the guide says they are
# not immune to that, and these two fragments are what passes.  The
# source() line is immune to it, and says its warnings its own way.
cp "$examples/vignette.R" "$work/script.R"
{
	head -n 5 "$examples/vignette.clean.txt"
	printf '%s\n' '              speed,' '            data = cars)'
	tail -n +6 "$examples/vignette.clean.txt"
} >"$work/want-f"
sed -e '/^Warning message:$/d' -e 's/^In sqrt(-1) : NaNs produced$/Warning in sqrt(-1) : NaNs produced/' \
	"$examples/vignette.clean.txt" | awk '
	/^\[1\] NaN$/ { held = $0; next }
	held && /^Warning in/ { print; print held; held = ""; next }
	{ print }' >"$work/want-source"
grep -q -x 'Warning in sqrt(-1) : NaNs produced' "$work/want-source" || fail "the source() want is not made"
# The hostile set-up: a HOME whose .Rprofile sets the prompts and prints,
# a site profile that does the same, and a saved workspace in the folder
# whose .First prints.
mkdir "$work/hostile"
printf '%s\n' 'options(prompt = "R> ", continue = "  ")' 'cat("Hello from ~/.Rprofile\n")' >"$work/hostile/.Rprofile"
printf '%s\n' 'options(prompt = "S> ")' 'cat("Hello from the site profile\n")' >"$work/hostile/site.R"
(cd "$work/hostile" && Rscript --vanilla -e '.First <- function() cat("Hello from .RData\n"); save.image()') ||
	fail "no workspace saved"
for home in "$HOME" "$work/hostile"; do
	if [ "$home" = "$work/hostile" ]; then
		cp "$work/hostile/.RData" "$work/.RData"
		R_PROFILE=$work/hostile/site.R
		export R_PROFILE
	fi
	run <<EOF
HOME='$home'; export HOME
R -q --vanilla -f script.R > session.log 2>&1
unprompt < session.log > session.txt
EOF
	same session.txt "$work/want-f"
	run <<EOF
HOME='$home'; export HOME
R CMD BATCH --vanilla --quiet --no-timing script.R
unprompt < script.Rout > script.txt
EOF
	same script.txt "$work/want-f"
	run <<EOF
HOME='$home'; export HOME
Rscript --vanilla -e 'options(warn = 1); source("script.R", echo = TRUE, spaced = FALSE, keep.source = TRUE, max.deparse.length = Inf, prompt.echo = "> ", continue.echo = "+ ", encoding = "UTF-8-BOM")' > session.log 2>&1
unprompt < session.log > session.txt
EOF
	same session.txt "$work/want-source"
done

# What the routes were before: with the profiles and the workspace read,
# their greetings and every command line pass; source() without
# max.deparse.length cuts the long comment and loses the lines behind it.
(cd "$work" && HOME=$work/hostile R -q --no-save -f script.R 2>&1 | unprompt >before.txt)
for hello in '~/.Rprofile' 'the site profile' '.RData'; do
	grep -q -x "Hello from $hello" "$work/before.txt" || fail "R -f without --vanilla did not read $hello"
done
grep -q '^R> fit <- lm(dist ~$' "$work/before.txt" || fail "a profile's prompts did not spoil R -f without --vanilla"
rm "$work/.RData"
unset R_PROFILE
(cd "$work" && Rscript --vanilla -e 'source("script.R", echo = TRUE, spaced = FALSE, keep.source = TRUE)' 2>&1 |
	unprompt >before.txt)
grep -q ' \.\.\.\. \[TRUNCATED\] $' "$work/before.txt" && ! grep -q -x ' The comment behind it.' "$work/before.txt" ||
	fail "source() without max.deparse.length = Inf did not cut the long comment"

# The table of what passes and what vanishes, a row or two a line, under
# R -f with standard error kept.
cat >"$work/script.R" <<'EOF'
# note
## note
f <- function(x) {
  # note, indented
  x
}
cat(sprintf("%+d\n", 5))
cat("> output\n")
cat("> # looks like a comment\n")
message("a message")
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
want ' note' '# note' ' looks like a comment' 'a message' '[1] say \hi\' 'say hi' '[1] say hi' '[1] say hi' \
	'Warning message:' 'careful ' 'R> c(1,' '    2)' '[1] 1 2' 'R> '
run <<'EOF'
R -q --vanilla -f script.R > session.log 2>&1
unprompt < session.log > session.txt
EOF
same session.txt "$work/want"
# R CMD BATCH puts standard error into its .Rout whatever is asked: the
# message and the warning are there, in place.
run <<'EOF'
R CMD BATCH --vanilla --quiet --no-timing script.R
unprompt < script.Rout > script.txt
EOF
same script.txt "$work/want"
# Without 2>&1 the message and the warning go to the terminal, not into
# the transcript.
(cd "$work" && R -q --vanilla -f script.R 2>/dev/null | unprompt >session.txt)
grep -v -x -e 'a message' -e 'Warning message:' -e 'careful ' "$work/want" >"$work/want-stdout"
same session.txt "$work/want-stdout"
# The source() line keeps R's prompts out, and names its own frames in the
# warning.
source_line
want ' note' '# note' ' looks like a comment' 'a message' '[1] say \hi\' 'say hi' '[1] say hi' '[1] say hi' \
	'Warning in eval(ei, envir) : careful' '[1] 1 2'
same session.txt "$work/want"

# The rows of the first table that only record() is immune to, under
# R -f and the source() line: the prompts of example(), the next command
# echoed onto output left without a newline, and a script that reads its
# standard input, which reads what the shell gives.
cat >"$work/script.R" <<'EOF'
example(mean, echo = TRUE)
cat("Total:", 42)
x <- 1
EOF
(cd "$work" && R -q --vanilla -f script.R 2>&1 | unprompt >session.txt)
grep -q -x 'mean> x <- c(0:10, 50)' "$work/session.txt" || fail "R -f kept out the commands of example()"
grep -q -x 'Total: 42> x <- 1' "$work/session.txt" || fail "R -f did not echo a command onto output without a newline"
(cd "$work" && Rscript --vanilla -e 'options(warn = 1); source("script.R", echo = TRUE, spaced = FALSE, keep.source = TRUE, max.deparse.length = Inf, prompt.echo = "> ", continue.echo = "+ ", encoding = "UTF-8-BOM")' 2>&1 |
	unprompt >session.txt)
grep -q -x 'mean> x <- c(0:10, 50)' "$work/session.txt" || fail "the source() line kept out the commands of example()"
grep -q -x 'Total: 42> x <- 1' "$work/session.txt" || fail "the source() line did not echo a command onto output without a newline"
printf '%s\n' 'x <- readLines(file("stdin"))' 'cat("read", length(x), "lines\n")' >"$work/script.R"
(cd "$work" && printf 'typed\n' | R -q --vanilla -f script.R 2>&1 | unprompt >session.txt)
want 'read 1 lines'
same session.txt "$work/want"

# A failing script: its messages kept, and its failure seen.
printf 'cat("before\\n")\nwarning("careful")\nstop("broken")\ncat("after\\n")\n' >"$work/script.R"
want 'before' 'Warning message:' 'careful ' 'Error: broken' 'Execution halted'
cat >"$work/cmd" <<'EOF'
set -o pipefail
R -q --vanilla -f script.R 2>&1 | unprompt > script.txt
EOF
(cd "$work" && bash ./cmd) && fail "a failing script in a pipeline with pipefail succeeded"
same script.txt "$work/want"
(cd "$work" && R CMD BATCH --vanilla --quiet --no-timing script.R) && fail "R CMD BATCH succeeded on a failing script"
unprompt <"$work/script.Rout" >"$work/script.txt"
same script.txt "$work/want"
# The source() line words them its own way.
want 'before' 'Warning in eval(ei, envir) : careful' 'Error in eval(ei, envir) : broken' \
	'Calls: source -> withVisible -> eval -> eval' 'Execution halted'
(cd "$work" && Rscript --vanilla -e 'options(warn = 1); source("script.R", echo = TRUE, spaced = FALSE, keep.source = TRUE, max.deparse.length = Inf, prompt.echo = "> ", continue.echo = "+ ", encoding = "UTF-8-BOM")' >session.log 2>&1) &&
	fail "the source() line succeeded on a failing script"
unprompt <"$work/session.log" >"$work/session.txt"
same session.txt "$work/want"

# A byte order mark in front of a transcript lets its first command line
# pass; sed takes it off.
printf '\357\273\277' | cat - "$examples/session.txt" >"$work/session.log"
unprompt <"$work/session.log" | head -n 1 | grep -q '^.*> # Fitting a line to a small sample$' ||
	fail "a BOM did not let the first command line through"
run <<'EOF'
sed '1s/^\xEF\xBB\xBF//' session.log | unprompt > session.txt
EOF
same session.txt "$clean"

# A byte order mark in front of a script: R -f stops at once, and only the
# error passes; sed takes the mark off for good, and the source() line
# reads past it.
printf '\357\273\277x <- 6 * 7\nx\n' >"$work/script.R"
(cd "$work" && R -q --vanilla -f script.R 2>&1 | unprompt >session.txt)
want "$(printf 'Error: unexpected input in "\357\273\277"')" 'Execution halted'
same session.txt "$work/want"
(cd "$work" && R CMD BATCH --vanilla --quiet --no-timing script.R; unprompt <script.Rout >session.txt)
same session.txt "$work/want"
source_line
want '[1] 42'
same session.txt "$work/want"
run <<'EOF'
sed -i '1s/^\xEF\xBB\xBF//' script.R
R -q --vanilla -f script.R > session.log 2>&1
unprompt < session.log > session.txt
EOF
same session.txt "$work/want"

# What Windows PowerShell 5.1's > makes of a transcript: UTF-16LE with its
# byte order mark, and CR LF.  unprompt cannot clean that (every line but
# the first begins with the 0 byte of its newline); iconv and tr give back
# the transcript.
{
	printf '\377\376'
	sed 's/$/\r/' "$examples/session.txt" | iconv -f UTF-8 -t UTF-16LE
} >"$work/session.log"
unprompt <"$work/session.log" | cmp -s - "$clean" && fail "a UTF-16 transcript was cleaned as it stands"
run <<'EOF'
iconv -f UTF-16 -t UTF-8 session.log | tr -d '\r' | unprompt > session.txt
EOF
same session.txt "$clean"

# A terminal session recorded with script(1): escape sequences in front
# of every prompt, CR LF, a header and a footer.  As it stands every
# command passes; the guide's sed line gives the clean text of the same
# lines run from a file.
cp "$examples/terminal.typescript" "$work/typescript"
unprompt <"$work/typescript" | grep -q 'mean(x)' || fail "the terminal log's commands did not pass as it stands"
run <<'EOF'
sed -e '1{/^Script started/d;}' -e '/^Script done/d' -e '/^\x1b\[?2004l\r$/d' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' typescript | unprompt > session.txt
EOF
sed -n 's/^.*\x1b\[?2004h[>+] //p' "$examples/terminal.typescript" | tr -d '\r' | grep -v -x 'q()' >"$work/typed.R"
[ "$(wc -l <"$work/typed.R")" -eq 6 ] || fail "the typed lines of the terminal log are not the six expected"
(cd "$work" && R -q --vanilla -f typed.R 2>&1 | unprompt >want)
same session.txt "$work/want"

# CR LF line ends, taken off first.
sed 's/$/\r/' "$examples/session.txt" >"$work/session.log"
run <<'EOF'
tr -d '\r' < session.log | unprompt
EOF
same out "$clean"

# A file named as an argument is not read: the input is what standard
# input gives, here nothing, and one newline comes out.
printf '\n' >"$work/want"
(cd "$work" && unprompt session.log </dev/null >out)
same out "$work/want"

# Many transcripts at once, which R made, each cleaned as one run alone
# cleans it.
mkdir "$work/checks" "$work/transcripts"
i=0
for body in 'cat("\006\n"); print(c(a = "x"))' 'for (i in 1:3) print(i)' "# only a comment" 'summary(1:10)'; do
	i=$((i + 1))
	printf '%s\n' "$body" >"$work/checks/c$i.R"
	(cd "$work/checks" && R CMD BATCH --vanilla --quiet --no-timing "c$i.R" && rm "c$i.R")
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

[ $status -eq 0 ] && echo "every recipe of the guide gives what the guide says"
exit $status
