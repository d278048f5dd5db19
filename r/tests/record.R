# record() on scripts of the kinds that spoil the usual recipes: prompts
# changed by the script and by a profile, comments past the deparse limit,
# output that looks like commands, warnings, messages and errors, UTF-8, a
# byte order mark, no final newline.  Each must give the clean text an R
# user reads, exactly.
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
# recorded SCRIPT, WANT, STATUS: record() of SCRIPT writes WANT, as lines,
# next to it, and returns STATUS; it warns where STATUS is not 0.
recorded <- function(what, f, want, status = 0L, ...) {
    warned <- NULL
    got <- withCallingHandlers(record(f, ...), warning = function(w) {
        warned <<- conditionMessage(w)
        invokeRestart("muffleWarning")
    })
    txt <- sub("[.]R$", ".txt", f)
    lines <- readLines(txt, encoding = "UTF-8")
    ok <- identical(lines, want)
    if (!ok) {
        cat("--- want\n", want, "--- got\n", lines, sep = "\n")
    }
    check(paste0(what, ": the clean text"), ok)
    check(paste0(what, ": status ", status), identical(got, as.integer(status)))
    check(paste0(what, if (status) ": a warning" else ": no warning"),
          if (status) !is.null(warned) && grepl(f, warned, fixed = TRUE) else is.null(warned))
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
# output goes where asked.
f <- script("args", c("# the arguments", "cat(commandArgs(trailingOnly = TRUE), sep = \"\\n\")"))
record(f, output = "args-clean.txt", transcript = "args.Rout", args = c("one", "two words"))
check("arguments reach the script", identical(readLines("args-clean.txt"), c(" the arguments", "one", "two words")))
check("the transcript is kept as R wrote it", identical(readLines("args.Rout")[1:2],
                                                        c("> # the arguments", "> cat(commandArgs(trailingOnly = TRUE), sep = \"\\n\")")))
refused <- function(expr) inherits(tryCatch(expr, error = identity), "error")
check("the script's own name is no output", refused(record(f, f)))
check("an output in no folder is refused before R runs", refused(record(f, file.path("none", "x.txt"))))
check("a missing script is refused", refused(record("none.R")))
# R CMD check names a start-up file in R_TESTS, which R's own profile
# sources: the script's R must not, and the variable stays as it was.
saved <- Sys.getenv("R_TESTS", unset = NA)
writeLines("cat(\"from R_TESTS\\n\")", "startup.Rs")
Sys.setenv(R_TESTS = "startup.Rs")
recorded("R_TESTS set", script("plain", "cat(\"plain\\n\")"), "plain")
check("R_TESTS is as it was", identical(Sys.getenv("R_TESTS"), "startup.Rs"))
if (is.na(saved)) Sys.unsetenv("R_TESTS") else Sys.setenv(R_TESTS = saved)

setwd(owd)
unlink(tmp, recursive = TRUE)
if (length(failures))
    stop(length(failures), " of the checks failed:\n", paste(failures, collapse = "\n"))
cat("record(): all checks hold\n")
