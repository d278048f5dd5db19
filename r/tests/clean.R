# clean() against the byte cases of the tool's own test suite: each
# transcript, as a raw vector and as a file, into memory and into a file,
# must give the tool's bytes.  Then what only the package does: the
# character form, long input across the 128 KiB blocks, and failures that
# leave the R session and the next run unharmed.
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
    # Into memory: the lines, unless a NUL byte makes that impossible.
    if (any(want == 0)) {
        msg <- tryCatch({clean(input); ""}, error = conditionMessage)
        check(p(name, ": a NUL byte is refused in memory"), grepl("NUL byte", msg))
    } else {
        for (from in list(input, transcript)) {
            got <- clean(from)
            check(p(name, ": into memory, a line an element"),
                  is.character(got) && identical(joined(got), want) &&
                      length(got) == sum(want == as.raw(0x0a)))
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

# Arguments that are refused, and refused before anything is written.
refused <- function(expr) inherits(tryCatch(expr, error = identity), "error")
check("a number is no input", refused(clean(1)))
check("two names are no input", refused(clean(c(transcript, transcript))))
check("NA is no input", refused(clean(NA_character_)))
check("output must be one name", refused(clean(input, c(txt, txt))))
writeBin(charToRaw("> x\n[1] 1\n"), transcript)
check("the transcript as its own output is refused", refused(clean(transcript, transcript)))
check("... and the transcript is left whole", identical(readBin(transcript, "raw", 100),
                                                       charToRaw("> x\n[1] 1\n")))
msg <- tryCatch(clean(file.path(tmp, "none")), error = conditionMessage)
check("a missing transcript is an error that names it", grepl("cannot open", msg) && grepl("none", msg))
msg <- tryCatch(clean(input, file.path(tmp, "no", "such", "folder")), error = conditionMessage)
check("an output that cannot be opened is an error", grepl("cannot open", msg))

# Read and write errors end the call with an R error, not the process;
# the run after them starts afresh (the failed one left strip mode on).
if (.Platform$OS.type == "unix") {
    msg <- tryCatch(clean(tmp), error = conditionMessage)
    check("a folder gives the tool's read error", grepl("^read error: ", msg))
    # As the tool does, the output is completed first: here, as for an
    # empty input, one newline.
    msg <- tryCatch(clean(tmp, txt), error = conditionMessage)
    check("a read error into a file: the error, after the output is complete",
          grepl("^read error: ", msg) && identical(readBin(txt, "raw", 10), as.raw(0x0a)))
}
if (file.exists("/dev/full")) {
    msg <- tryCatch(clean(charToRaw(p(ACK, NL, "x", NL)), "/dev/full"), error = conditionMessage)
    check("a full disk gives the tool's write error", grepl("^write error: ", msg))
}
check("after a failure the next run starts afresh",
      identical(clean(charToRaw("  \"kept\"\n")), "  \"kept\""))

unlink(tmp, recursive = TRUE)
if (length(failures))
    stop(length(failures), " of the checks failed:\n", paste(failures, collapse = "\n"))
cat("clean(): all checks hold\n")
