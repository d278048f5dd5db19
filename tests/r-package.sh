#!/bin/sh
# The R package, installed from a fresh checkout by the README's lines
# (R's own tools, and install.packages as on Windows), built from the
# tool's own source: clean() must give the tool's bytes on the examples
# and on random transcripts made of the bytes that matter, and record()
# must give the shipped clean text of the examples' scripts.  The R lines
# of the README and the guide that use the package stand below as they
# give them.  R CMD check is r-check.sh's.
. "$(dirname "$0")/lib.sh"
bin=$(abspath "$1") repo=$(abspath "$2")
for tool in R Rscript make g++; do
	command -v $tool >/dev/null || missing "$tool (Debian package r-base-dev)"
done

. "$(dirname "$0")/r-lib.sh"
mkdir "$work/lib" "$work/lib2"
R_LIBS=$work/lib
export R_LIBS
co=$work/co
r_checkout "$repo" "$co"
examples=$co/examples

# run [DIR] < COMMANDS: the command lines, run by sh in DIR (the
# checkout by default); they must succeed.
run() {
	cat >"$work/cmd"
	if ! (cd "${1:-$co}" && sh "$work/cmd") >"$work/out" 2>&1; then
		fail "$(cat "$work/cmd")"
		tail -n 30 "$work/out"
	fi
}

# rrun [DIR] < R: the R lines, as Rscript runs them in DIR.
rrun() {
	cat >"$work/cmd.R"
	if ! (cd "${1:-$co}" && Rscript "$work/cmd.R") >"$work/out" 2>&1; then
		fail "$(cat "$work/cmd.R")"
		tail -n 30 "$work/out"
	fi
}

# same FILE WANT: FILE must hold WANT's bytes.
same() {
	cmp -s "$1" "$2" || { fail "$1 is not as $2:"; diff "$2" "$1" | head -20; }
}

# The README's line, in the checkout.
run <<'EOF'
R CMD INSTALL r
EOF
[ -f "$work/lib/unprompt/DESCRIPTION" ] || { echo "FAIL: R CMD INSTALL r installed nothing"; exit 1; }
# The package is built from the tool's own source, as it stands.
cmp -s "$co/r/src/cmd/unprompt.cpp" "$repo/cmd/unprompt.cpp" || fail "the package's copy is not cmd/unprompt.cpp"
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$repo/CMakeLists.txt")
grep -q -x "Version: $version" "$co/r/DESCRIPTION" || fail "the package's version is not the tool's, $version"
# As on Windows: from R, in the checkout.
R_LIBS=$work/lib2 rrun <<'EOF'
install.packages("r", repos = NULL, type = "source")
EOF
[ -f "$work/lib2/unprompt/DESCRIPTION" ] || fail "install.packages installed nothing"
rm -rf "$work/lib2"

# The recording guide inside R: ?unprompt leads to help("unprompt-guide"),
# which holds the guide's routes.
rrun <<'EOF'
db <- tools::Rd_db("unprompt")
text <- function(rd) paste(capture.output(tools::Rd2txt(db[[rd]], options = list(underline_titles = FALSE))), collapse = "\n")
stopifnot(identical(basename(as.character(help("unprompt", package = "unprompt"))), "unprompt-package"),
          grepl("unprompt-guide", text("unprompt-package.Rd"), fixed = TRUE),
          length(help("unprompt-guide", package = "unprompt")) == 1L)
guide <- text("unprompt-guide.Rd")
for (s in c("Which way to choose", "R -q --vanilla -f script.R > session.log 2>&1", "knitr::purl",
            "Rscript -e 'quit(status = unprompt::record(\"script.R\", \"script.txt\"))'"))
    if (!grepl(s, guide, fixed = TRUE)) stop("the guide in R lacks ", s)
EOF

# clean() against the tool, on the examples and on random transcripts:
# from a file into a file, and from a raw vector into memory.
mkdir "$work/cases"
cp "$repo"/examples/* "$work/cases/"
cat >"$work/cases.R" <<'EOF'
# Random transcripts built from the bytes that matter, line by line, so
# that prefixes, control bytes and newlines meet in every combination;
# some long enough to cross the 128 KiB blocks of the reads.
set.seed(30)
starts <- lapply(c("", "", "", ">", "+", "> #", "+ #", "> # ", "> #\b", "> ", ">  #", ">#", "+ ",
                   "\b", "\006", "\a", " "), charToRaw)
alphabet <- as.raw(c(0x61, 0x62, 0x20, 0x20, 0x22, 0x23, 0x3e, 0x2b, 0x09, 0x06, 0x07, 0x08, 0x00,
                     0xff, 0x80, 0x0d, 0x0a))
transcript <- function(lines, maxlen, nul = TRUE) {
    bytes <- if (nul) alphabet else alphabet[alphabet != 0]
    out <- vector("list", lines)
    for (i in seq_len(lines)) {
        n <- sample.int(maxlen + 1L, 1L) - 1L
        # Mostly plain runs with a sprinkle of the bytes that matter.
        body <- sample(bytes, n, TRUE)
        plain <- runif(n) < 0.7
        body[plain] <- as.raw(0x61 + which(plain) %% 26)
        end <- if (runif(1) < 0.97 || i < lines) as.raw(0x0a) else raw()
        out[[i]] <- c(starts[[sample.int(length(starts), 1L)]], body, end)
    }
    unlist(out)
}
for (i in 1:300) writeBin(transcript(sample.int(40, 1L), 60L), sprintf("random%03d.bin", i))
# Without NUL bytes, which the character form cannot hold.
for (i in 1:100) writeBin(transcript(sample.int(40, 1L), 60L, nul = FALSE), sprintf("text%03d.bin", i))
for (i in 1:3) writeBin(transcript(6000L, 80L), sprintf("long%d.bin", i))
EOF
(cd "$work/cases" && Rscript "$work/cases.R") || fail "the random transcripts were not made"
cat >"$work/clean.R" <<'EOF'
files <- setdiff(list.files(), list.files(pattern = "[.](clean|mem)$"))
for (f in files) {
    unprompt::clean(f, paste0(f, ".clean"))
    bytes <- readBin(f, "raw", file.size(f))
    x <- tryCatch(unprompt::clean(bytes), error = function(e) NULL)
    # NUL bytes cannot be held in memory, and must be refused there.
    if (is.null(x) != any(readBin(paste0(f, ".clean"), "raw", 2 * length(bytes) + 1) == 0))
        stop("the character form is refused or given wrongly for ", f)
    # The one newline of an empty clean text is character(0) in memory.
    if (!is.null(x))
        writeLines(if (length(x)) x else "", paste0(f, ".mem"), useBytes = TRUE)
}
EOF
(cd "$work/cases" && Rscript "$work/clean.R") || fail "clean() failed on the cases"
n=0 inmem=0
for f in "$work"/cases/*; do
	case $f in *.clean | *.mem) continue ;; esac
	n=$((n + 1))
	unprompt <"$f" >"$work/tool.out"
	cmp -s "$f.clean" "$work/tool.out" || fail "clean() into a file is not the tool's output on $(basename "$f")"
	if [ -f "$f.mem" ]; then
		inmem=$((inmem + 1))
		cmp -s "$f.mem" "$work/tool.out" || fail "clean() into memory is not the tool's output on $(basename "$f")"
	fi
done
[ $n -gt 400 ] && [ $inmem -gt 100 ] || fail "only $n transcripts compared, $inmem of them in memory"

# record() on the examples' scripts gives their shipped clean text: the
# sample's, and the vignette's, whose options(continue = "  ") leaves
# R -f echoing code fragments.
rrun "$examples" <<'EOF'
stopifnot(unprompt::record("session.R", "session.out") == 0, unprompt::record("vignette.R", "vignette.out") == 0)
EOF
same "$examples/session.out" "$examples/session.clean.txt"
same "$examples/vignette.out" "$examples/vignette.clean.txt"

# The README's R lines, on a script and on a transcript: the first
# returns the clean text and writes no file, the second writes it.
mkdir "$work/readme"
cp "$examples/vignette.R" "$work/readme/analysis.R"
rrun "$work/readme" <<'EOF'
unprompt::record("analysis.R")                       # runs it, returns its clean text
EOF
[ ! -e "$work/readme/analysis.txt" ] || fail "record() with no output named wrote analysis.txt"
grep -q -F '"(Intercept)       speed "' "$work/out" || { fail "record() printed no clean text"; cat "$work/out"; }
rrun "$work/readme" <<'EOF'
unprompt::record("analysis.R", "analysis.txt")       # runs it, writes analysis.txt
EOF
same "$work/readme/analysis.txt" "$examples/vignette.clean.txt"
cp "$examples/session.txt" "$work/readme/analysis.Rout"
rrun "$work/readme" <<'EOF'
unprompt::clean("analysis.Rout", "analysis.txt")      # a transcript already recorded
EOF
same "$work/readme/analysis.txt" "$examples/session.clean.txt"

# The guide's: record() from R, into memory and into a file, and from a
# shell, whose status is R's; a Sweave file, and an R Markdown file,
# which is refused with the way to tangle it; a folder of scripts from R
# and with make.
mkdir "$work/guide"
cp "$examples/vignette.R" "$work/guide/script.R"
cp "$examples/vignette.clean.txt" "$work/guide/want.txt"
rrun "$work/guide" <<'EOF'
x <-
unprompt::record("script.R")                   # returns the clean text
stopifnot(identical(x, readLines("want.txt")), !file.exists("script.txt"))
unprompt::record("script.R", "script.txt")     # writes it to script.txt
EOF
same "$work/guide/script.txt" "$examples/vignette.clean.txt"
rm "$work/guide/script.txt"
run "$work/guide" <<'EOF'
Rscript -e 'quit(status = unprompt::record("script.R", "script.txt"))'
EOF
same "$work/guide/script.txt" "$examples/vignette.clean.txt"
printf 'cat("before\\n")\nstop("broken")\n' >"$work/guide/script.R"
(cd "$work/guide" && Rscript -e 'quit(status = unprompt::record("script.R", "script.txt"))' >/dev/null 2>&1) &&
	fail "a failing script's record() from a shell gave status 0"
printf '%s\n' before 'Error: broken' 'Execution halted' >"$work/want"
same "$work/guide/script.txt" "$work/want"
printf '%s\n' '\documentclass{article}' '\begin{document}' 'Text \Sexpr{1 + 1}.' '<<setup, echo=FALSE>>=' \
	'x <- c(2, 4)' '@' '<<eval=FALSE>>=' 'cat("not run\n")' '@' '<<>>=' '# the mean' 'mean(x)' '@' \
	'\end{document}' >"$work/guide/doc.Rnw"
rrun "$work/guide" <<'EOF'
x <-
unprompt::record("doc.Rnw")
writeLines(x, "doc.txt")
EOF
printf '%s\n' ' the mean' '[1] 3' >"$work/want"
same "$work/guide/doc.txt" "$work/want"
printf '%s\n' '# A report' '```{r}' 'mean(1:3)' '```' >"$work/guide/doc.Rmd"
(cd "$work/guide" && Rscript -e 'unprompt::record("doc.Rmd")' >"$work/out" 2>&1) && fail "record() ran an R Markdown file"
grep -q 'knitr::purl' "$work/out" && grep -q 'unprompt-guide' "$work/out" ||
	{ fail "record() of R Markdown did not point to the recipe"; cat "$work/out"; }

mkdir "$work/guide/scripts"
cp "$examples/session.R" "$work/guide/scripts/a.R"
cp "$examples/vignette.R" "$work/guide/scripts/b.R"
rrun "$work/guide" <<'EOF'
for (script in Sys.glob("scripts/*.R")) unprompt::record(script, sub("[.]R$", ".txt", script))
EOF
same "$work/guide/scripts/a.txt" "$examples/session.clean.txt"
same "$work/guide/scripts/b.txt" "$examples/vignette.clean.txt"
rm "$work"/guide/scripts/*.txt
cat >"$work/guide/Makefile" <<'EOF'
SCRIPTS := $(wildcard scripts/*.R)
all: $(SCRIPTS:.R=.txt)
%.txt: %.R
	Rscript -e 'quit(status = unprompt::record("$<", "$@.tmp"))' && mv $@.tmp $@ || { rm -f $@.tmp; exit 1; }
EOF
(cd "$work/guide" && make -s -j 2 >/dev/null 2>&1) || fail "make"
same "$work/guide/scripts/a.txt" "$examples/session.clean.txt"
same "$work/guide/scripts/b.txt" "$examples/vignette.clean.txt"
[ -z "$(cd "$work/guide" && make | grep -v 'Nothing to be done')" ] || fail "a second make did work again"
# A script that fails leaves no clean text for make to take as done; the
# others are recorded all the same.
printf 'stop("broken")\n' >"$work/guide/scripts/c.R"
touch "$work/guide/scripts/a.R"
(cd "$work/guide" && make -k -s >/dev/null 2>&1) && fail "make succeeded on a failing script"
[ ! -e "$work/guide/scripts/c.txt" ] && [ ! -e "$work/guide/scripts/c.txt.tmp" ] || fail "a failed record() left its text"
same "$work/guide/scripts/a.txt" "$examples/session.clean.txt"

[ $status -eq 0 ] && echo "the package installs as the README says, and cleans and records as the tool and the guide say"
exit $status
