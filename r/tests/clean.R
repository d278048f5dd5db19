# clean() against the byte cases of the tool's own test suite: each
# transcript, as a raw vector and as a file, into memory and into a file,
# must give the tool's bytes.  Then what only the package does: the
# character form, long input across the 128 KiB blocks, failures that
# leave the R session, the output and the next run unharmed, each a
# condition of its class; lines as text =, connections, compressed files,
# ~, and Ctrl-C on a FIFO.
library(unprompt)

failures <- character()
check <- function(what, ok) {
    if (!isTRUE(ok)) {
        failures <<- c(failures, what)
        cat("FAIL:", what, "\n")
    }
}

NL <- "\n"
ACK <- "\006"
BEL <- "\a"
BS <- "\b"
DQ <- "\""
p <- function(...) paste0(...)

# name, transcript, clean text: the tables line_cases and text_cases of
# tests/filter_test.cpp.
cases <- list(
    list("EmptyInputGivesOneNewline", "", NL),
    list("LastLineWithoutNewlineGetsOne", "abc", p("abc", NL)),
    list("LastLineKeepsItsOneNewline", p("abc", NL), p("abc", NL)),
    list("CommandAndContinuationVanish", p("> x = 1", NL, "+ y", NL, "result", NL), p("result", NL)),
    list("CommentTextKeepsBlankBehindHash", p("> # note", NL), p(" note", NL)),
    list("ContinuationComment", p("+ # note", NL), p(" note", NL)),
    list("TwoBlanksMakeAPromptLine", p(">  # note", NL), NL),
    list("NoBlankMakesAPromptLine", p(">#x", NL), NL),
    list("TabInPrefixMakesAPromptLine", p(">\t# x", NL), NL),
    list("BarePromptLines", p(">", NL, "> ", NL, "+", NL), NL),
    list("InputEndsAfterPrompt", p("a", NL, ">"), p("a", NL)),
    list("InputEndsAfterPromptAndBlank", p("a", NL, "> "), p("a", NL)),
    list("BackspaceJoinsComment", p("one", NL, "> #", BS, "two", NL), p("onetwo", NL)),
    list("BackspaceJoinsContinuationComment", p("one", NL, "+ #", BS, "two", NL), p("onetwo", NL)),
    list("HeldNewlineSurvivesPromptLines", p("one", NL, "> cmd", NL, "> #", BS, "two", NL), p("onetwo", NL)),
    list("BackspaceOnTextLineDoesNotJoin", p("one", NL, BS, "two", NL), p("one", NL, "two", NL)),
    list("BackspaceNotRightBehindHash", p("one", NL, "> # ", BS, "two", NL), p("one", NL, " two", NL)),
    list("BackspaceNotRightBehindHashStripped", p(ACK, NL, "one", NL, "> # ", BS, "two", NL),
         p("one", NL, "two", NL)),
    list("EmptyCommentAtEndReleasesNewline", p("abc", NL, "> #"), p("abc", NL, NL)),
    list("JoinOnFirstLine", p("> #", BS, "a", NL), p("a", NL)),
    list("ControlBytesInPromptLineAreInert", p(">", ACK, NL, "  ", DQ, "x", DQ, NL), p("  ", DQ, "x", DQ, NL)),
    list("AckLineAfterText", p("abc", NL, ACK, NL), p("abc", NL, NL)),
    list("BelLineAfterText", p("abc", NL, BEL, NL), p("abc", NL, NL)),
    list("AckAtEndOfInput", p("abc", NL, ACK), p("abc", NL, NL)),
    list("TrailingPromptLeavesNoEmptyLine", p("abc", NL, "> x", NL), p("abc", NL)),
    list("EmptyLinesPass", p("a", NL, NL, "b", NL), p("a", NL, NL, "b", NL)),
    list("StripModeDropsLeadingBlanksAndQuotes",
         p(ACK, NL, "   ", DQ, "quoted", DQ, " text", NL, BEL, NL, "  ", DQ, "q", DQ, NL),
         p("quoted text", NL, "  ", DQ, "q", DQ, NL)),
    list("AckCutsLineAndJoinsNext", p("abc", ACK, "xyz", NL, "next", NL), p("abcnext", NL)),
    list("BelCutsLineAndJoinsNext", p("abc", BEL, "xyz", NL, "next", NL), p("abcnext", NL)),
    list("TabIsNotABlankToStrip", p(ACK, NL, "\t x", NL), p("\t x", NL)),
    list("BlankLineBecomesEmptyInStripMode", p(ACK, NL, "   ", NL), NL),
    list("CommentStartingWithAck", p("a", NL, "> #", ACK, NL, "b", NL), p("a", NL, "b", NL)),
    list("StrippedComment", p(ACK, NL, "> #   note", NL), p("note", NL)),
    list("NothingToJoinAfterControlLine", p("x", NL, ACK, NL, "> #", BS, "  note", NL), p("x", NL, "  note", NL)),
    list("BackspaceLineEndsStripMode",
         p(ACK, NL, "say ", DQ, "hi", DQ, " there", NL, BS, NL, "say ", DQ, "hi", DQ, NL),
         p("say hi there", NL, NL, "say ", DQ, "hi", DQ, NL)),
    list("JoinAfterComment", p("x", NL, "> # a", NL, "> #", BS, "b", NL), p("x", NL, " ab", NL)),
    list("QuotesBehindBackspaceAreKept", p(ACK, NL, "a", DQ, "b", BS, DQ, "c", DQ, NL), p("ab", DQ, "c", DQ, NL)),
    list("InnerBlanksStayInStripMode", p(ACK, NL, "  a  b ", NL), p("a  b ", NL)),
    list("StripModeCarriesAcrossPromptLines", p(ACK, NL, "> cmd", NL, "  ", DQ, "x", DQ, NL), p("x", NL)),
    list("NulAndHighBytesPass", as.raw(c(0x61, 0, 0x62, 0xff, 0x63, 0x80, 0x0a)),
         as.raw(c(0x61, 0, 0x62, 0xff, 0x63, 0x80, 0x0a))),
    list("CarriageReturnIsOrdinary", p("a\r", NL, "b\r", NL), p("a\r", NL, "b\r", NL))
)

bytes <- function(x) if (is.raw(x)) x else charToRaw(x)
# The bytes writeLines(x, useBytes = TRUE) writes: the clean text again.
joined <- function(x) if (length(x)) bytes(paste0(paste(x, collapse = "\n"), "\n")) else raw()
tmp <- tempfile("clean")
dir.create(tmp)
transcript <- file.path(tmp, "transcript")
txt <- file.path(tmp, "clean.txt")

for (case in cases) {
    name <- case[[1]]
    input <- bytes(case[[2]])
    want <- bytes(case[[3]])
    writeBin(input, transcript)
    # Into a file: the tool's bytes, whatever they are.
    check(p(name, ": raw into a file"),
          identical(clean(input, txt), txt) && identical(readBin(txt, "raw", 1e6), want))
    unlink(txt)
    clean(transcript, txt)
    check(p(name, ": file into a file"), identical(readBin(txt, "raw", 1e6), want))
    unlink(txt)
    # Into memory: the lines, unless a NUL byte makes that impossible; an
    # empty clean text, the one newline, is character(0).
    if (any(want == 0)) {
        e <- tryCatch({clean(input); NULL}, error = identity)
        check(p(name, ": a NUL byte is refused in memory"),
              inherits(e, "unprompt_bad_argument") && grepl("NUL byte", conditionMessage(e)))
    } else {
        for (from in list(input, transcript)) {
            got <- clean(from)
            check(p(name, ": into memory, a line an element"),
                  is.character(got) && identical(joined(got), if (identical(want, bytes(NL))) raw() else want) &&
                      length(got) == sum(want == as.raw(0x0a)) - identical(want, bytes(NL)))
        }
    }
}

# The examples' kind of transcript, long enough to cross the 128 KiB
# blocks of the reads many times, at edges that fall anywhere in a line:
# from a file, from memory, into a file and into memory.
block <- p("> x <- c(1,", NL, "+ 2)", NL, "> x", NL, "[1] 1 2", NL, "> # note ", "\"q\"", NL,
           "> #", BS, " joined", NL, ACK, NL, "  \"stripped\"", NL, BEL, NL)
unit <- c("[1] 1 2", " note \"q\" joined", "stripped")
n <- 9000
input <- charToRaw(strrep(block, n))
check("the long transcript crosses several blocks", length(input) > 4 * 131072)
writeBin(input, transcript)
# The BEL line at the end writes the newline held before it, and the end
# of the input one more.
want <- c(rep(unit, n), "")
check("long: file into memory", identical(clean(transcript), want))
check("long: raw into memory", identical(clean(input), want))
clean(transcript, txt)
check("long: file into a file", identical(readBin(txt, "raw", 2 * length(input)), joined(want)))

# The character form: UTF-8 marked as such, other bytes left native, a CR
# kept in its line.
got <- clean(as.raw(c(charToRaw("> cat(x)\ncaf"), 0xc3, 0xa9, 0x0a, charToRaw("caf"), 0xe9, 0x0a,
                      charToRaw("plain\r\n"))))
check("three lines", length(got) == 3L)
check("UTF-8 is marked UTF-8", identical(Encoding(got[1]), "UTF-8") &&
          identical(charToRaw(got[1]), as.raw(c(charToRaw("caf"), 0xc3, 0xa9))))
check("a latin-1 byte is passed unmarked", identical(Encoding(got[2]), "unknown") &&
          identical(charToRaw(got[2]), as.raw(c(charToRaw("caf"), 0xe9))))
check("a CR stays at the end of its line", identical(got[3], "plain\r"))
# A byte order mark is the filter's business no more than any byte: it
# makes the first line a text line, and the command passes.
bom <- as.raw(c(0xef, 0xbb, 0xbf))
check("a BOM lets the first command line through",
      identical(clean(c(bom, charToRaw("> x <- 1\n[1] 1\n"))), c("\ufeff> x <- 1", "[1] 1")))

# Arguments that are refused, and refused before anything is written:
# the condition of each kind, with the package's class, and a message
# that names the file.  A mistake must leave the output as it was.
keep <- file.path(tmp, "keep.txt")
writeLines("keep me", keep)
writeBin(charToRaw("> x\n[1] 1\n"), transcript)
cases <- list(
    list(quote(clean(1)), "unprompt_bad_argument", "input"),
    list(quote(clean(c(transcript, transcript))), "unprompt_bad_argument", "input"),
    list(quote(clean(NA_character_)), "unprompt_bad_argument", "input"),
    list(quote(clean()), "unprompt_bad_argument", "input"),
    list(quote(clean(transcript, text = "x")), "unprompt_bad_argument", "text"),
    list(quote(clean(text = NA_character_)), "unprompt_bad_argument", "text"),
    list(quote(clean(input, c(txt, txt))), "unprompt_bad_argument", "output"),
    list(quote(clean(transcript, transcript)), "unprompt_bad_argument", transcript),
    list(quote(clean(file.path(tmp, "none"), keep)), "unprompt_unreadable_input", "none"),
    list(quote(clean(tmp, keep)), "unprompt_unreadable_input", tmp),
    list(quote(clean(input, file.path(tmp, "no", "such", "folder"))), "unprompt_unwritable_output", "folder"),
    list(quote(clean(input, tmp)), "unprompt_unwritable_output", tmp))
for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    check(paste(deparse(case[[1]]), "signals", case[[2]]),
          inherits(e, case[[2]]) && inherits(e, "unprompt_condition") &&
              grepl(case[[3]], conditionMessage(e), fixed = TRUE))
}
check("... the transcript is left whole", identical(readBin(transcript, "raw", 100), charToRaw("> x\n[1] 1\n")))
check("... and the output named after a bad input too", identical(readLines(keep), "keep me"))

# A write error ends the call with a condition, not the process; the run
# after it starts afresh (the failed one left strip mode on).
if (file.exists("/dev/full")) {
    e <- tryCatch(clean(charToRaw(p(ACK, NL, "x", NL)), "/dev/full"), error = identity)
    check("a full disk gives the tool's write error",
          inherits(e, "unprompt_unwritable_output") && grepl("write error: ", conditionMessage(e)))
}

# Lines held in R: clean(text =) as clean() of their bytes, each line
# ended by a newline; an element that holds newlines is several lines.
for (case in cases_text <- list(c("> x <- 1", "> x", "[1] 1"), character(0), "> # one\n> two\nthree",
                                c("caf\u00e9", "> cat(\"\u00e9\")"))) {
    check(paste("text =", deparse(case)),
          identical(clean(text = case), clean(charToRaw(enc2utf8(paste0(case, "\n", collapse = ""))))))
}
check("text = character(0) is character(0)", identical(clean(text = character(0)), character(0)))
check("an input of commands alone is character(0)", identical(clean(text = c("> x <- 1", "+ 2")), character(0)))

# Connections, as readLines() takes them, and compressed files by name,
# as readLines() reads them: each gives what the plain file gives.
plain <- p("> # a session\n> x <- c(1,\n+ 2)\n> x\n[1] 1 2\n", ACK, "\n  \"s\"\n", BEL, "\n")
writeBin(charToRaw(plain), transcript)
want <- clean(transcript)
check("the plain transcript", identical(want, c(" a session", "[1] 1 2", "s", "")))
for (z in list(list("gzip", gzfile), list("bzip2", bzfile), list("xz", xzfile))) {
    f <- file.path(tmp, p("transcript.", z[[1]]))
    con <- z[[2]](f, "wb")
    writeBin(charToRaw(plain), con)
    close(con)
    check(p("a ", z[[1]], " file by name"), identical(clean(f), want))
    clean(f, txt)
    check(p("a ", z[[1]], " file by name, into a file"), identical(readLines(txt), want))
    check(p("a ", z[[1]], " file through gzfile()"), identical(clean(gzfile(f)), want))
}
writeBin(as.raw(c(0x28, 0xb5, 0x2f, 0xfd, 0, 0, 0, 0)), f <- file.path(tmp, "transcript.zst"))
e <- tryCatch(clean(f, keep), error = identity)
check("a zstd file is refused as compressed",
      inherits(e, "unprompt_unreadable_input") && grepl("compressed (zstd)", conditionMessage(e), fixed = TRUE) &&
          identical(readLines(keep), "keep me"))
check("a textConnection()", identical(clean(textConnection(strsplit(plain, "\n")[[1]])), want))
check("a url() to a file", identical(clean(url(p("file://", normalizePath(transcript, "/")))), want))
con <- file(transcript, "rb")
invisible(readBin(con, "raw", nchar("> # a session\n")))
check("an open connection is read from where it stands, and left open",
      identical(clean(con), want[-1]) && isOpen(con))
close(con)
e <- tryCatch(clean(file(file.path(tmp, "none"))), error = identity)
check("a connection that cannot be opened", inherits(e, "unprompt_unreadable_input") &&
                                               grepl("none", conditionMessage(e), fixed = TRUE))

# ~ is expanded in the names of the input and the output.
home <- file.path(tmp, "home")
dir.create(home)
saved <- Sys.getenv("HOME")
Sys.setenv(HOME = home)
writeBin(charToRaw(plain), file.path(home, "t.Rout"))
check("~ in the input", identical(clean("~/t.Rout"), want))
clean("~/t.Rout", "~/t.txt")
check("~ in the output", identical(readLines(file.path(home, "t.txt")), want))
Sys.setenv(HOME = saved)

# Ctrl-C while clean() waits on a FIFO whose writer is silent: R hears
# the interrupt, holds no descriptor of it after, and the next run
# starts afresh.  A child R does the reading; this one writes nothing.
if (.Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo")) && dir.exists("/proc/self/fd")) {
    fifo <- file.path(tmp, "fifo")
    system2("mkfifo", shQuote(fifo))
    code <- file.path(tmp, "reader.R")
    writeLines(c("library(unprompt)",
                 "fds <- function() length(list.files(\"/proc/self/fd\"))",
                 "n <- fds()",
                 sprintf("cat(Sys.getpid(), file = %s)", deparse(file.path(tmp, "reader.pid"))),
                 sprintf("r <- tryCatch(clean(%s), interrupt = function(e) \"interrupted\")", deparse(fifo)),
                 "cat(r, fds() == n, \"\\n\")",
                 "cat(clean(text = \"  \\\"kept\\\"\"), \"\\n\")"), code)
    out <- file.path(tmp, "reader.out")
    system2(file.path(R.home("bin"), "Rscript"), shQuote(code), stdout = out, stderr = out, wait = FALSE,
            env = "R_TESTS=")
    # Opening the FIFO to write waits for the reader to open it.
    w <- file(fifo, "wb", raw = TRUE)
    pidf <- file.path(tmp, "reader.pid")
    for (i in 1:500) if (file.exists(pidf) && file.size(pidf) > 0) break else Sys.sleep(0.02)
    Sys.sleep(0.3)
    tools::pskill(as.integer(readLines(pidf, warn = FALSE)), tools::SIGINT)
    for (i in 1:500) if (length(grep("kept", readLines(out, warn = FALSE)))) break else Sys.sleep(0.02)
    close(w)
    got <- readLines(out, warn = FALSE)
    check("Ctrl-C on a FIFO: interrupted, the descriptor closed, the next run fresh",
          identical(got[nzchar(got)], c("interrupted TRUE ", "  \"kept\" ")))
    if (!identical(got[nzchar(got)], c("interrupted TRUE ", "  \"kept\" "))) print(got)
    cat("clean(): Ctrl-C on a FIFO was tried\n")
}
check("after a failure the next run starts afresh",
      identical(clean(charToRaw("  \"kept\"\n")), "  \"kept\""))

unlink(tmp, recursive = TRUE)
if (length(failures))
    stop(length(failures), " of the checks failed:\n", paste(failures, collapse = "\n"))
cat("clean(): all checks hold\n")
