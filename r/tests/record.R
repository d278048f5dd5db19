# record() on scripts of the kinds that spoil the usual recipes: prompts
# changed by the script and by a profile, comments past the deparse limit,
# output that looks like commands, warnings, messages and errors, UTF-8, a
# byte order mark, no final newline; and the commands that example(),
# demo() and source(echo = TRUE) echo, and output left without a newline,
# on R's own demos, examples and a vignette.  Each must give the clean
# text an R user reads, exactly.  Then what a caller meets around the
# run: the text returned, an empty standard input, the time limit, the
# view, Ctrl-C, ~, the conditions, encodings, the working folder, Sweave
# and R Markdown.
library(unprompt)

failures <- character()
check <- function(what, ok) {
    if (!isTRUE(ok)) {
        failures <<- c(failures, what)
        cat("FAIL:", what, "\n")
    }
}

tmp <- normalizePath(tempfile("record"), "/", mustWork = FALSE)
dir.create(tmp)
owd <- setwd(tmp)

# script NAME, LINES: the script NAME.R, its lines ended with newlines.
script <- function(name, lines, end = "\n") {
    f <- paste0(name, ".R")
    writeBin(charToRaw(paste0(paste(lines, collapse = "\n"), end)), f)
    f
}
# recorded SCRIPT, WANT, STATUS: record() of SCRIPT returns WANT, as
# lines, and writes no file; where STATUS is not 0 the lines carry it as
# their "status", and a warning of class unprompt_script_failed names the
# script and holds the status and the lines.
recorded <- function(what, f, want, status = 0L, ...) {
    force(f)
    warned <- NULL
    before <- list.files(all.files = TRUE, recursive = TRUE)
    got <- withCallingHandlers(record(f, ...), warning = function(w) {
        warned <<- w
        invokeRestart("muffleWarning")
    })
    lines <- got
    attr(lines, "status") <- NULL
    ok <- identical(lines, want)
    if (!ok) {
        cat("--- want\n", want, "--- got\n", lines, sep = "\n")
    }
    check(paste0(what, ": the clean text"), ok)
    after <- list.files(all.files = TRUE, recursive = TRUE)
    check(paste0(what, ": no file written"), identical(after, before))
    if (!identical(after, before)) print(list(before = before, after = after))
    check(paste0(what, ": status ", status),
          identical(attr(got, "status"), if (status) as.integer(status)))
    check(paste0(what, if (status) ": a warning" else ": no warning"),
          if (status) inherits(warned, c("unprompt_script_failed")) && inherits(warned, "unprompt_condition") &&
                          grepl(f, conditionMessage(warned), fixed = TRUE) &&
                          identical(warned$status, as.integer(status)) && identical(warned$text, got)
          else is.null(warned))
    invisible(lines)
}

# A script that changes both prompts, as the vignettes of survival and
# rpart do with continue: no fragment of code may pass.
prompts <- c("# Prompts the script sets itself",
             "options(continue = \"  \")",
             "fit <- lm(dist ~",
             "     speed, data = cars)",
             "round(coef(fit), 2)",
             "options(prompt = \"R> \"); y <- 1",
             "x <- c(1,",
             "       2)",
             "x",
             "# Done.")
prompts_clean <- c(" Prompts the script sets itself",
                   "(Intercept)       speed ",
                   "     -17.58        3.93 ",
                   "[1] 1 2",
                   " Done.")
recorded("prompts set by the script", script("prompts", prompts), prompts_clean)

# The same script under a HOME whose .Rprofile changes the prompts and
# prints, with R_PROFILE_USER and R_PROFILE (the site profile) naming
# such profiles too, and a saved workspace whose .First prints: none is
# read.
home <- file.path(tmp, "home")
dir.create(home)
hostile <- c("options(prompt = \"R> \", continue = \"  \")", "cat(\"Welcome from a profile\\n\")")
writeLines(hostile, file.path(home, ".Rprofile"))
writeLines(hostile, file.path(home, "profile.R"))
writeLines(hostile, file.path(home, "site.R"))
local({
    .First <- function() cat("Welcome from .RData\n")
    save(.First, file = ".RData")
})
saved <- Sys.getenv(c("HOME", "R_PROFILE_USER", "R_PROFILE"), unset = NA)
Sys.setenv(HOME = home, R_PROFILE_USER = file.path(home, "profile.R"), R_PROFILE = file.path(home, "site.R"))
recorded("a hostile profile", script("prompts", prompts), prompts_clean)
check("the caller's R_PROFILE_USER is left as it was",
      identical(Sys.getenv("R_PROFILE_USER"), file.path(home, "profile.R")))
unlink(".RData")
for (v in names(saved)) if (is.na(saved[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(saved[v]))

# Comments longer than the 150 characters at which source() cuts, and the
# comment behind one, which a cut would lose.
long <- paste(rep("word", 50), collapse = " ")
recorded("long comments", script("long", c(paste("#", long), "# behind it",
                                           paste0("x <- \"", long, "\"; nchar(x)"))),
         c(paste0(" ", long), " behind it", "[1] 249"))

# Output that begins as a command or a comment does: the filter takes the
# first two for commands and the third for a comment.
recorded("output like commands", script("like", c(
    "cat(\"> not a command\\n\")",
    "cat(sprintf(\"%+d\\n\", 5))",
    "cat(\"> # looks like a comment\\n\")",
    "cat(\" > kept behind a space\\n\")")),
    c(" looks like a comment", " > kept behind a space"))

# Messages, warnings and an error midway: each where it happened, R's
# status, and nothing after the error.
recorded("warn and stop midway", script("fails", c(
    "cat(\"before\\n\")",
    "message(\"a message\")",
    "warning(\"careful\")",
    "f <- function() warning(\"inside\")",
    "f()",
    "cat(\"between\\n\")",
    "stop(\"broken\")",
    "cat(\"after\\n\")")),
    c("before", "a message", "Warning message:", "careful ", "Warning message:", "In f() : inside",
      "between", "Error: broken", "Execution halted"), status = 1L)
recorded("a status given to quit()", script("quits", c("cat(\"bye\\n\")", "quit(status = 3)")),
         "bye", status = 3L)

# A last line without a newline still runs.
recorded("no final newline", script("nonl", c("x <- 2", "cat(\"last\", x, \"\\n\")"), end = ""),
         "last 2 ")

# A byte order mark, on which R -f fails, is left out.
bom <- as.raw(c(0xef, 0xbb, 0xbf))
writeBin(c(bom, charToRaw("# marked\ncat(\"ran\\n\")\n")), "bom.R")
recorded("a byte order mark", "bom.R", c(" marked", "ran"))
check("the script itself keeps its mark", identical(readBin("bom.R", "raw", 3L), bom))

# UTF-8 in comments, strings and output passes byte for byte, in a UTF-8
# locale.
if (isTRUE(l10n_info()[["UTF-8"]])) {
    recorded("UTF-8", script("utf8", c("# \u00dcbersicht \u2013 r\u00e9sum\u00e9",
                                       "cat(\"Gr\u00fc\u00dfe, na\u00efve caf\u00e9\\n\")",
                                       "nchar(\"\u00e9t\u00e9\")")),
             c(" \u00dcbersicht \u2013 r\u00e9sum\u00e9", "Gr\u00fc\u00dfe, na\u00efve caf\u00e9", "[1] 3"))
} else {
    cat("not a UTF-8 locale: the UTF-8 script is not recorded\n")
}

# Arguments reach the script; the transcript is kept where asked; the
# output goes where asked, and the status is returned.
f <- script("args", c("# the arguments", "cat(commandArgs(trailingOnly = TRUE), sep = \"\\n\")"))
check("a named output: the status", identical(record(f, output = "args-clean.txt", transcript = "args.Rout",
                                                     args = c("one", "two words")), 0L))
check("arguments reach the script", identical(readLines("args-clean.txt"), c(" the arguments", "one", "two words")))
check("the transcript is kept as R wrote it", identical(readLines("args.Rout")[1:2],
                                                        c("> # the arguments", "> cat(commandArgs(trailingOnly = TRUE), sep = \"\\n\")")))
# R CMD check names a start-up file in R_TESTS, which R's own profile
# sources: the script's R must not, and the variable stays as it was.
saved <- Sys.getenv("R_TESTS", unset = NA)
writeLines("cat(\"from R_TESTS\\n\")", "startup.Rs")
Sys.setenv(R_TESTS = "startup.Rs")
recorded("R_TESTS set", script("plain", "cat(\"plain\\n\")"), "plain")
check("R_TESTS is as it was", identical(Sys.getenv("R_TESTS"), "startup.Rs"))
if (is.na(saved)) Sys.unsetenv("R_TESTS") else Sys.setenv(R_TESTS = saved)

# Commands that a script runs through example(), demo() or
# source(echo = TRUE), which echo them with prompts of their own
# ("mean> "), and output left without a final newline, which the next echo
# would join: no command may reach the clean text.  leaks LINES, CODE:
# the lines of the clean text that hold a command of CODE behind a
# prompt, or that begin with a prompt of a name's own.
leaks <- function(lines, code) {
    code <- unique(trimws(code))
    code <- code[nchar(code) >= 8L & !startsWith(code, "#")]
    hit <- vapply(as.character(lines), function(l) any(endsWith(l, paste0("> ", code)) | endsWith(l, paste0("+ ", code))),
                  logical(1L))
    lines[hit | grepl("^[[:alnum:]._]+> ", lines)]
}
# The code that runs: the Rd examples of a topic, and a package's demo.
rd_code <- function(topic, package) {
    f <- tempfile(fileext = ".R")
    tools::Rd2ex(utils:::.getHelpFile(utils::help(topic, package = (package))), f)
    on.exit(unlink(f))
    readLines(f)
}
demo_code <- function(name, package)
    readLines(file.path(system.file("demo", package = package), paste0(name, ".R")))

real <- list(
    list("example(mean)", "example(mean)", rd_code("mean", "base"), "[1] 8.75 5.50"),
    list("example(smooth)", "example(smooth, package = \"stats\")", rd_code("smooth", "stats"),
         "3R Tukey smoother resulting from  smooth(x = x1, kind = \"3R\") "),
    list("demo(smooth)", "demo(smooth, package = \"stats\")", c(demo_code("smooth", "stats"), rd_code("smooth", "stats")),
         " used 7 iterations"),
    list("demo(is.things)", "demo(is.things, package = \"base\")", demo_code("is.things", "base"),
         "\tdemo(is.things)"),
    list("source(echo = TRUE) of a demo",
         sprintf("source(%s, echo = TRUE, prompt.echo = \"R> \", spaced = TRUE)",
                 deparse(file.path(system.file("demo", package = "base"), "scoping.R"))),
         demo_code("scoping", "base"), "30 withdrawn.  Your balance is 70 "))
for (case in real) {
    f <- script("real", c("# before", case[[2]], "# after"))
    got <- record(f)
    bad <- leaks(got, case[[3]])
    if (length(bad))
        cat("--- leaked\n", head(bad, 10), sep = "\n")
    check(paste(case[[1]], "in a script: no command passes"), !length(bad))
    check(paste(case[[1]], "in a script: its output is there"), case[[4]] %in% got)
    check(paste(case[[1]], "in a script: the script's comments are there"),
          identical(got[c(1L, length(got))], c(" before", " after")))
}

# Output without a final newline, from cat(), from message() and from a
# counter, then commands: each command's echo starts a line of its own,
# and the output is as R printed it, "ab" from one line of two calls.
glued <- c("cat(\"Total:\", 42)",
           "x <- secret_command <- 1",
           "message(\"working \", appendLF = FALSE)",
           "y <- 2",
           "for (i in 1:3) cat(i, \"\")",
           "z <- another_secret_value <- 3",
           "cat(\"a\"); cat(\"b\")",
           "another_secret <- function(x) {",
           "  cat(\"in\")",
           "}",
           "another_secret(1)",
           "src <- tempfile(); writeLines(c(\"cat('half')\", \"x <- 'an inner secret'\"), src)",
           "source(src, echo = TRUE)",
           "cat(\"end\")")
f <- script("glued", glued)
got <- tryCatch(record(f, transcript = "glued.Rout"), warning = function(w) w)
check("output without a newline: the clean text",
      identical(got, c("Total: 42", "working ", "1 2 3 ", "ab", "in", "half", "end")))
check("output without a newline: no command passes", !length(leaks(got, glued)))
log <- readBin("glued.Rout", "raw", 1e5)
check("output without a newline: only a newline is put in front of the next echo",
      grepl("Total: 42\n> x <- secret_command", rawToChar(log), fixed = TRUE) &&
          grepl("\n> cat(\"a\"); cat(\"b\")\nab\n> another", rawToChar(log), fixed = TRUE))

# The default output is the clean text, returned: no file beside the
# script is written, nor one that is already there overwritten.
writeLines("keep me", "results.txt")
f <- script("results", "cat(\"result\\n\")")
check("no output named: the text is returned", identical(record(f), "result"))
check("no output named: results.txt is left alone", identical(readLines("results.txt"), "keep me"))
check("an empty clean text is character(0)", identical(record(script("empty", "x <- 1")), character(0)))

# The child's standard input is empty, whatever the caller's holds: a
# script that reads it gets nothing, and does not wait.
if (.Platform$OS.type == "unix") {
    writeLines(c("typed by", "the user"), "typed.txt")
    f <- script("stdin", c("x <- readLines(file(\"stdin\"))", "cat(\"read\", length(x), \"lines\\n\")"))
    writeLines(c("library(unprompt)", "cat(record(\"stdin.R\"), sep = \"\\n\")"), "caller.R")
    # The caller is a fresh R, with none of R CMD check's start-up file.
    out <- system2(file.path(R.home("bin"), "Rscript"), "caller.R", stdin = "typed.txt", stdout = TRUE,
                   timeout = 60, env = "R_TESTS=")
    check("the script reads an empty standard input", identical(out, "read 0 lines"))
    if (!identical(out, "read 0 lines")) print(out)
}

# A time limit: the child is ended, the condition names the script and
# the seconds, and holds the clean text up to then; no R is left running.
# Two seconds leave a loaded machine time to start R and print.
f <- script("sleeper", c("cat(Sys.getpid(), file = \"sleeper.pid\")", "cat(\"started\\n\")", "Sys.sleep(60)"))
t0 <- Sys.time()
e <- tryCatch(record(f, timeout = 2), error = identity)
took <- as.double(Sys.time() - t0, units = "secs")
check("timeout: a condition of its class", inherits(e, c("unprompt_timeout")) && inherits(e, "unprompt_condition"))
check("timeout: the message names the script and the time",
      grepl("sleeper.R", conditionMessage(e), fixed = TRUE) && grepl("2 seconds", conditionMessage(e), fixed = TRUE))
check("timeout: the clean text up to then", identical(e$text, "started"))
check("timeout: ended in time", took < 20)
if (.Platform$OS.type == "unix")
    check("timeout: the child is gone", !tools::pskill(as.integer(readLines("sleeper.pid", warn = FALSE)), 0L))
e <- tryCatch(record(f, "sleeper.txt", timeout = 2), error = identity)
check("timeout with an output: the text so far is written",
      inherits(e, "unprompt_timeout") && identical(readLines("sleeper.txt"), "started"))

# show = TRUE writes the session as it runs, commands and all; by
# default nothing is shown.
f <- script("shown", c("# watch", "cat(\"shown\\n\")"))
seen <- capture.output(got <- record(f, show = TRUE))
check("show = TRUE shows the transcript", identical(seen, c("> # watch", "> cat(\"shown\\n\")", "shown", "> ")) ||
                                               identical(seen, c("> # watch", "> cat(\"shown\\n\")", "shown")))
check("show = TRUE returns the clean text", identical(got, c(" watch", "shown")))
check("by default nothing is shown", identical(capture.output(got <- record(f)), character(0)))

# Ctrl-C in record(): the interrupt reaches the caller, and the child is
# ended.
if (.Platform$OS.type == "unix") {
    unlink("sleeper.pid")
    writeLines(c("library(unprompt)",
                 "cat(Sys.getpid(), file = \"caller.pid\")",
                 "r <- tryCatch(record(\"sleeper.R\"), interrupt = function(e) \"interrupted\")",
                 "cat(r, \"\\n\")"), "caller.R")
    rscript <- file.path(R.home("bin"), "Rscript")
    system2(rscript, "caller.R", stdout = "caller.out", stderr = "caller.out", wait = FALSE, env = "R_TESTS=")
    for (i in 1:500) if (file.exists("sleeper.pid") && file.size("sleeper.pid") > 0) break else Sys.sleep(0.02)
    tools::pskill(as.integer(readLines("caller.pid", warn = FALSE)), tools::SIGINT)
    for (i in 1:500) if (any(grepl("interrupted", readLines("caller.out", warn = FALSE)))) break else Sys.sleep(0.02)
    check("an interrupt reaches record()'s caller", any(grepl("interrupted", readLines("caller.out", warn = FALSE))))
    Sys.sleep(0.2)
    check("an interrupt ends the child", !tools::pskill(as.integer(readLines("sleeper.pid", warn = FALSE)), 0L))
    cat("record(): standard input and Ctrl-C were tried\n")
}

# Paths with ~ are expanded, for the script, the output and the
# transcript; an output that cannot be written is found before the
# script runs.
home <- file.path(tmp, "tilde")
dir.create(home)
writeLines("cat(\"from home\\n\")", file.path(home, "t.R"))
saved <- Sys.getenv("HOME")
Sys.setenv(HOME = home)
check("~ in the script", identical(record("~/t.R"), "from home"))
record("~/t.R", "~/t.txt", transcript = "~/t.Rout")
check("~ in the output and the transcript",
      identical(readLines(file.path(home, "t.txt")), "from home") && file.exists(file.path(home, "t.Rout")))
Sys.setenv(HOME = saved)
f <- script("marker", "file.create(\"ran.marker\")")
for (out in list(file.path("no", "such", "folder", "x.txt"), home)) {
    e <- tryCatch(record(f, out), error = identity)
    check(paste("an output that cannot be written is refused:", out),
          inherits(e, "unprompt_unwritable_output") && grepl(out, conditionMessage(e), fixed = TRUE))
}
# A folder that may not be written, where permissions hold (not for root).
if (.Platform$OS.type == "unix" && Sys.info()[["effective_user"]] != "root") {
    dir.create("locked")
    Sys.chmod("locked", "555")
    e <- tryCatch(record(f, file.path("locked", "x.txt")), error = identity)
    check("an output in a folder that may not be written is refused",
          inherits(e, "unprompt_unwritable_output") && grepl("locked", conditionMessage(e), fixed = TRUE))
    Sys.chmod("locked", "755")
}
check("... before the script runs", !file.exists("ran.marker"))

# The conditions each wrong call signals: the class of its kind and the
# package's, and a message that names the file.
cases <- list(
    list(quote(record("none.R")), "unprompt_unreadable_input", "none.R"),
    list(quote(record(tmp)), "unprompt_unreadable_input", tmp),
    list(quote(record(1)), "unprompt_bad_argument", "script"),
    list(quote(record("marker.R", "marker.R")), "unprompt_bad_argument", "marker.R"),
    list(quote(record("marker.R", timeout = -1)), "unprompt_bad_argument", "timeout"),
    list(quote(record("marker.R", wd = "none")), "unprompt_bad_argument", "wd"),
    list(quote(record("marker.R", encoding = "no-such-encoding")), "unprompt_bad_argument", "marker.R"),
    list(quote(record("marker.R", args = NA_character_)), "unprompt_bad_argument", "args"))
for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    check(paste(deparse(case[[1]]), "signals", case[[2]]),
          inherits(e, case[[2]]) && inherits(e, "unprompt_condition") &&
              grepl(case[[3]], conditionMessage(e), fixed = TRUE))
}
check("... and none of them ran the script", !file.exists("ran.marker"))

# A session that writes a NUL byte, which no R string holds: refused in
# memory, naming the script; written whole into a file.
if (.Platform$OS.type == "unix") {
    f <- script("nul", "invisible(system(\"printf 'a\\\\000b\\\\n'\"))")
    e <- tryCatch(record(f), error = identity)
    check("a NUL byte in memory: refused, naming the script",
          inherits(e, "unprompt_bad_argument") && grepl("nul.R", conditionMessage(e), fixed = TRUE) &&
              grepl("NUL byte", conditionMessage(e), fixed = TRUE))
    record(f, "nul.txt")
    check("a NUL byte into a file: written", identical(readBin("nul.txt", "raw", 10L), as.raw(c(0x61, 0, 0x62, 0x0a))))
}

# A script in Latin-1, run from a converted copy under this session's
# encoding, and its lines marked as such.
if (isTRUE(l10n_info()[["UTF-8"]])) {
    writeBin(c(charToRaw("# r"), as.raw(0xe9), charToRaw("sum"), as.raw(0xe9), charToRaw("\ncat(\"caf"),
               as.raw(0xe9), charToRaw("\\n\")\nnchar(\"\\u00e9t\\u00e9\")\n")), "latin1.R")
    got <- record("latin1.R", encoding = "latin1")
    check("a Latin-1 script: its text in UTF-8",
          identical(got, c(" r\u00e9sum\u00e9", "caf\u00e9", "[1] 3")) && all(Encoding(got[1:2]) == "UTF-8"))
    check("a Latin-1 script: the script is left as it was", identical(readBin("latin1.R", "raw", 4L)[4], as.raw(0xe9)))
}

# The working folder: the caller's by default, or wd; the names given
# stay the caller's.
dir.create("sub")
f <- script("where", "cat(basename(getwd()), file.exists(\"here.txt\"), \"\\n\")")
invisible(file.create(file.path("sub", "here.txt")))
check("the default wd is the caller's", identical(record(f), paste(basename(getwd()), "FALSE ")))
check("wd = \"sub\"", identical(record(f, wd = "sub"), "sub TRUE "))
record(f, "where.txt", wd = "sub")
check("wd: the output is named from the caller's folder", identical(readLines("where.txt"), "sub TRUE "))

# Sweave: the code chunks, tangled without annotations, are recorded; R
# Markdown is refused, with the way to tangle it.
writeLines(c("\\documentclass{article}", "\\begin{document}", "Some text, \\Sexpr{1 + 1}.",
             "<<setup, echo=FALSE>>=", "x <- c(1, 2, 3)", "@", "More text.", "<<>>=", "# the mean",
             "mean(x)", "@", "\\end{document}"), "doc.Rnw")
check("a Sweave file: its chunks are recorded", identical(record("doc.Rnw"), c(" the mean", "[1] 2")))
# A real vignette, rpart's, which sets options(continue = "  "): none of
# its code passes.  rpart, a recommended package, is suggested.
if (requireNamespace("rpart", quietly = TRUE)) {
    invisible(file.copy(system.file("doc", "usercode.Rnw", package = "rpart"), "usercode.Rnw"))
    got <- record("usercode.Rnw")
    bad <- leaks(got, readLines(system.file("doc", "usercode.R", package = "rpart")))
    if (length(bad))
        cat("--- leaked\n", head(bad, 10), sep = "\n")
    check("rpart's usercode.Rnw: no code passes, its output does",
          !length(bad) && identical(got[1:2], c("[1] 39", "[1] TRUE")))
} else {
    cat("no rpart: its vignette is not recorded\n")
}
writeLines(c("---", "title: t", "---", "```{r}", "mean(1:3)", "```"), "doc.Rmd")
e <- tryCatch(record("doc.Rmd"), error = identity)
check("R Markdown is refused, with the recipe",
      inherits(e, "unprompt_bad_argument") && grepl("doc.Rmd", conditionMessage(e), fixed = TRUE) &&
          grepl("knitr::purl", conditionMessage(e), fixed = TRUE) &&
          grepl("unprompt-guide", conditionMessage(e), fixed = TRUE))

setwd(owd)
unlink(tmp, recursive = TRUE)
if (length(failures))
    stop(length(failures), " of the checks failed:\n", paste(failures, collapse = "\n"))
cat("record(): all checks hold\n")
