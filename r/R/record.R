# record(): run a script in a fresh R, as R -f would, in a form the filter
# can clean whatever the script, a profile or the R that calls it set, and
# clean its transcript.
record <- function(script, output = NULL, transcript = NULL, args = character(),
                   timeout = Inf, show = FALSE, encoding = "unknown", wd = ".") {
    if (!is_name(script))
        bad_argument("'script' must be the name of a file (a character string)")
    path <- readable(script, "the script")
    out <- if (!is.null(output)) writable(output, "the output")
    if (!is.null(output) && same_file(path, out))
        bad_argument("the output %s is the script itself", sQuote(output))
    log <- if (!is.null(transcript)) writable(transcript, "the transcript")
    if (!is.null(transcript) && (same_file(path, log) || (!is.null(out) && same_file(out, log))))
        bad_argument("the transcript %s is the script or the output", sQuote(transcript))
    if (!is.character(args) || anyNA(args))
        bad_argument("'args' must be a character vector, without NA")
    if (!is.numeric(timeout) || length(timeout) != 1L || is.na(timeout) || timeout <= 0)
        bad_argument("'timeout' must be a number of seconds above 0, or Inf")
    if (!isTRUE(show) && !isFALSE(show))
        bad_argument("'show' must be TRUE or FALSE")
    if (!is_name(encoding))
        bad_argument("'encoding' must be the name of an encoding, such as \"latin1\"")
    if (!is_name(wd) || !dir.exists(path.expand(wd)))
        bad_argument("'wd' must name a folder that exists")

    tmp <- tempfile("unprompt")
    dir.create(tmp)
    on.exit(unlink(tmp, recursive = TRUE), add = TRUE)
    run <- runnable(script, path, encoding, tmp)
    profile <- file.path(tmp, "profile.R")
    writeLines(profile_lines, profile)
    if (is.null(log))
        log <- file.path(tmp, "transcript.Rout")
    # The child runs in wd: every name it is given is made absolute first.
    abs <- function(p) normalizePath(p, "/", mustWork = FALSE)
    log <- abs(log)
    windows <- .Platform$OS.type == "windows"
    r <- file.path(R.home("bin"), if (windows) "Rterm.exe" else "R")
    argv <- c("--quiet", "--no-save", "--no-restore", "--no-site-file", "--no-environ",
              if (!windows) "--no-readline", paste0("--file=", shQuote(abs(run))),
              if (length(args)) c("--args", shQuote(args)))
    # The child reads this profile instead of the user's, sees the
    # libraries this session sees, none of R CMD check's test set-up, and
    # keeps its temporary files where they are removed with ours.
    env <- c(R_PROFILE_USER = abs(profile),
             R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep),
             R_TESTS = NA, TMPDIR = abs(tmp), UNPROMPT_TRANSCRIPT = log)
    ran <- with_env(env, if (windows) run_windows(r, argv, log, wd, timeout, show, tmp)
                         else run_unix(r, argv, log, abs(path.expand(wd)), timeout, show, tmp))
    status <- ran$status

    # A transcript that cannot be cleaned (one whose clean text holds a
    # NUL byte, into memory) is said of the script, not of a file of ours.
    txt <- tryCatch(clean(log, output), unprompt_condition = function(e) {
        e$message <- sprintf("the session of the script %s: %s", sQuote(script), conditionMessage(e))
        stop(e)
    })
    value <- if (is.null(output)) txt else status
    if (ran$timed_out)
        abort("timeout", "the script %s did not end within %s seconds: R was ended, and the clean text of its session up to then is %s",
              sQuote(script), format(timeout), if (is.null(output)) "in the condition's 'text'" else paste("in", sQuote(output)),
              data = list(script = script, timeout = timeout, status = status,
                          text = if (is.null(output)) txt))
    if (is.na(status) || status != 0L) {
        if (is.null(output))
            attr(value, "status") <- status
        warning(condition("script_failed",
                          sprintf("R ended the script %s with status %d; the clean text of its session, up to where it stopped, is %s",
                                  sQuote(script), status,
                                  if (is.null(output)) "returned" else paste("in", sQuote(output))),
                          type = "warning", script = script, status = status,
                          text = if (is.null(output)) value))
    }
    if (is.null(output)) value else invisible(value)
}

# The child R, with an empty standard input, its output and its errors in
# log, in the folder wd, on a system with sh: it runs in the background,
# so that this session can show its transcript as it grows, end it after
# timeout seconds, and end it when the call is interrupted.  The shell
# around it writes its process id, and then its exit status.
run_unix <- function(r, argv, log, wd, timeout, show, tmp) {
    pidf <- file.path(tmp, "pid")
    statusf <- file.path(tmp, "status")
    cmd <- sprintf("cd %s && { %s %s <%s >%s 2>&1 & echo $! >%s; wait $!; echo $? >%s; }",
                   shQuote(wd), shQuote(r), paste(argv, collapse = " "), shQuote(nullfile()),
                   shQuote(log), shQuote(pidf), shQuote(statusf))
    pid <- NA_integer_
    status <- NA_integer_
    shown <- 0
    # Until its status is read, the child is ended on any way out.
    on.exit(if (is.na(status)) end_child(pid, statusf, pidf))
    system2("sh", c("-c", shQuote(cmd)), stdout = FALSE, stderr = FALSE, wait = FALSE)
    start <- Sys.time()
    delay <- 0.002
    repeat {
        if (is.na(pid))
            pid <- read_int(pidf)
        s <- read_int(statusf)
        if (show)
            shown <- show_from(log, shown)
        if (!is.na(s)) {
            status <- s
            return(list(status = status, timed_out = FALSE))
        }
        if (!is.na(pid) && as.double(Sys.time() - start, units = "secs") > timeout) {
            status <- end_child(pid, statusf)
            if (show)
                show_from(log, shown)
            return(list(status = status, timed_out = TRUE))
        }
        Sys.sleep(delay)
        delay <- min(2 * delay, 0.05)
    }
}

# Ends the child: asked first, then forced.  Its status, or NA.  An
# interrupt may come before the shell has written the child's id: it is
# waited for a little.
end_child <- function(pid, statusf, pidf = NULL) {
    for (i in 1:50) {
        if (!is.na(pid) || is.null(pidf))
            break
        Sys.sleep(0.02)
        pid <- read_int(pidf)
    }
    if (is.na(pid))
        return(NA_integer_)
    tools::pskill(pid, tools::SIGTERM)
    for (i in 1:100) {
        s <- read_int(statusf)
        if (!is.na(s))
            return(s)
        if (i == 50)
            tools::pskill(pid, tools::SIGKILL)
        Sys.sleep(0.02)
    }
    NA_integer_
}

# On Windows, without sh: system2 waits, ends the child after timeout
# seconds, and the transcript is shown when it has ended.
run_windows <- function(r, argv, log, wd, timeout, show, tmp) {
    owd <- setwd(wd)
    on.exit(setwd(owd))
    empty <- file.path(tmp, "stdin")
    file.create(empty)
    status <- system2(r, argv, stdout = log, stderr = log, stdin = empty,
                      timeout = if (is.finite(timeout)) ceiling(timeout) else 0)
    if (show)
        show_from(log, 0)
    list(status = as.integer(status), timed_out = identical(as.integer(status), 124L) && is.finite(timeout))
}

read_int <- function(f) {
    if (!file.exists(f))
        return(NA_integer_)
    x <- suppressWarnings(as.integer(readLines(f, n = 1L, warn = FALSE)))
    if (length(x) == 1L) x else NA_integer_
}

# Writes what log holds past byte from to the console; where it now ends.
show_from <- function(log, from) {
    n <- file.size(log)
    if (is.na(n) || n <= from)
        return(from)
    con <- file(log, "rb")
    on.exit(close(con))
    seek(con, from)
    b <- readBin(con, "raw", n - from)
    cat(rawToChar(b[b != as.raw(0L)]))
    flush(stdout())
    from + length(b)
}

# The script to run: the script itself; or a copy in dir without the
# UTF-8 byte order mark, which R cannot parse, or in the native encoding
# when it is in another; or the code of a Sweave file, tangled.  An R
# Markdown file is refused: its chunks are tangled with knitr.
runnable <- function(script, path, encoding, dir) {
    ext <- tolower(tools::file_ext(path))
    if (ext %in% c("rmd", "rmarkdown", "qmd"))
        bad_argument(paste("the script %s is R Markdown, whose code record() cannot tell from its text:",
                           "tangle it first with knitr::purl(%s, documentation = 0),",
                           "and record the R file that gives, as the recording guide shows",
                           "(help(\"unprompt-guide\"), or GUIDE.md)"), sQuote(script), dQuote(script, FALSE))
    if (ext %in% c("rnw", "snw", "rtex", "stex")) {
        code <- file.path(dir, paste0(tools::file_path_sans_ext(basename(path)), "-tangled.R"))
        # The chunks' code alone, as R code: no chunk with eval = FALSE,
        # no annotation, and no header of Stangle's own, which would pass
        # as a comment.  The code is written in the file's encoding.
        tryCatch(utils::Stangle(path, output = code, annotate = FALSE, quiet = TRUE,
                                drop.evalFALSE = TRUE,
                                encoding = if (encoding == "unknown") "" else encoding),
                 error = function(e) unreadable("cannot tangle the Sweave file %s: %s",
                                                sQuote(script), conditionMessage(e)))
        bytes <- readBin(code, "raw", file.size(code))
        head <- charToRaw("### R code from vignette source '")
        nl <- which(bytes == as.raw(10L))
        if (length(nl) >= 2L && identical(bytes[seq_along(head)], head))
            writeBin(bytes[-seq_len(nl[2L])], code)
        path <- code
    }
    bytes <- readBin(path, "raw", file.size(path))
    bom <- length(bytes) >= 3L && identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf)))
    native <- encoding %in% c("unknown", "native.enc", "")
    if (encoding == "UTF-8-BOM") {
        encoding <- "UTF-8"
        native <- isTRUE(l10n_info()[["UTF-8"]])
    } else if (toupper(encoding) %in% c("UTF-8", "UTF8") && isTRUE(l10n_info()[["UTF-8"]])) {
        native <- TRUE
    }
    if (!bom && native)
        return(path)
    if (bom)
        bytes <- bytes[-(1:3)]
    if (!native) {
        conv <- tryCatch(iconv(list(bytes), encoding, "", toRaw = TRUE)[[1L]],
                         error = function(e) bad_argument("cannot read the script %s as %s: %s",
                                                          sQuote(script), encoding, conditionMessage(e)))
        if (is.null(conv))
            unreadable("cannot read the script %s as %s: it holds bytes that are not %s, or that this session's encoding cannot hold",
                       sQuote(script), encoding, encoding)
        bytes <- conv
    }
    copy <- file.path(dir, paste0("run-", basename(path)))
    writeBin(bytes, copy)
    copy
}

# The profile of the child R.  The prompts are set to R's own, and set
# again after every top-level call, so that a script that changes them
# (as options(continue = "  ") does) changes the next echo of no command
# line.  Output left without a final newline would glue the next echo onto
# its line, which would then pass: the prompt starts a line of its own
# then.  The same holds for the echo of source(), which example(), demo()
# and source(echo = TRUE) in a script give, each with prompts of its own:
# source() is made to echo with R's prompts, each whole.  Messages,
# warnings and errors go where the output goes, to the transcript, in the
# order they were written.  A profile's visible values are printed, as a
# script's are: it ends invisibly.
profile_lines <- c(
    "invisible(local({",
    "    log <- Sys.getenv(\"UNPROMPT_TRANSCRIPT\")",
    "    Sys.unsetenv(\"UNPROMPT_TRANSCRIPT\")",
    "    # Whether the transcript so far ends inside a line.",
    "    open <- function() {",
    "        flush(stdout())",
    "        n <- file.size(log)",
    "        if (is.na(n) || n == 0) return(FALSE)",
    "        con <- file(log, \"rb\")",
    "        on.exit(close(con))",
    "        seek(con, n - 1)",
    "        !identical(readBin(con, \"raw\", 1L), as.raw(10L))",
    "    }",
    "    pin <- function(...) {",
    "        options(prompt = if (open()) \"\\n> \" else \"> \", continue = \"+ \")",
    "        TRUE",
    "    }",
    "    pin()",
    "    addTaskCallback(pin, name = \"unprompt: R's own prompts\")",
    "    sink(stdout(), type = \"message\")",
    "    fresh <- function() sink.number() == 0L && open()",
    "    echo <- source",
    "    body(echo) <- bquote({",
    "        prompt.echo <- \"> \"",
    "        continue.echo <- \"+ \"",
    "        max.deparse.length <- Inf",
    "        rm(spaced)",
    "        makeActiveBinding(\"spaced\", .(fresh), environment())",
    "        .(body(source))",
    "    })",
    "    unlockBinding(\"source\", baseenv())",
    "    assign(\"source\", echo, envir = baseenv())",
    "    lockBinding(\"source\", baseenv())",
    "}))")

# code, with the environment variables set as vars gives them (NA: unset),
# and then as they were.
with_env <- function(vars, code) {
    old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
    on.exit(set_env(old))
    set_env(vars)
    code
}

set_env <- function(vars) {
    unset <- is.na(vars)
    if (any(!unset))
        do.call(Sys.setenv, as.list(vars[!unset]))
    if (any(unset))
        Sys.unsetenv(names(vars)[unset])
}
