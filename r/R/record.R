# record(): run a script in a fresh R, as R -f would, in a form the filter
# can clean whatever the script, a profile or the R that calls it set, and
# clean its transcript.
record <- function(script, output = paste0(sub("[.][Rr]$", "", script), ".txt"),
                   transcript = NULL, args = character()) {
    if (!is.character(script) || length(script) != 1L || is.na(script) || !file.exists(script))
        stop("'script' must name a file that exists", call. = FALSE)
    if (dir.exists(script))
        stop(gettextf("'script' %s is a folder", sQuote(script)), call. = FALSE)
    if (!is.character(output) || length(output) != 1L || is.na(output) || !nzchar(output))
        stop("'output' must be the name of a file (a character string)", call. = FALSE)
    if (same_file(script, output))
        stop(gettextf("'output' is the script %s itself", sQuote(script)), call. = FALSE)
    if (!dir.exists(dirname(output)))
        stop(gettextf("no folder %s for 'output'", sQuote(dirname(output))), call. = FALSE)
    if (!is.null(transcript) && (!is.character(transcript) || length(transcript) != 1L ||
                                 is.na(transcript) || same_file(script, transcript) ||
                                 same_file(output, transcript)))
        stop("'transcript' must be NULL or the name of a file other than 'script' and 'output'",
             call. = FALSE)
    if (!is.character(args) || anyNA(args))
        stop("'args' must be a character vector", call. = FALSE)

    tmp <- tempfile("unprompt")
    dir.create(tmp)
    on.exit(unlink(tmp, recursive = TRUE), add = TRUE)
    profile <- file.path(tmp, "profile.R")
    writeLines(profile_lines, profile)
    run <- without_bom(script, tmp)
    log <- if (is.null(transcript)) file.path(tmp, "transcript.Rout") else transcript

    windows <- .Platform$OS.type == "windows"
    r <- file.path(R.home("bin"), if (windows) "Rterm.exe" else "R")
    argv <- c("--quiet", "--no-save", "--no-restore", "--no-site-file", "--no-environ",
              if (!windows) "--no-readline", paste0("--file=", shQuote(run)),
              if (length(args)) c("--args", shQuote(args)))
    # The child reads this profile instead of the user's, sees the
    # libraries this session sees, and none of R CMD check's test set-up.
    status <- with_env(c(R_PROFILE_USER = profile,
                         R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep),
                         R_TESTS = NA),
                       system2(r, argv, stdout = log, stderr = log))
    clean(log, output)
    if (!identical(as.integer(status), 0L))
        warning(gettextf("R ended %s with status %d; the clean text of its session, up to where it stopped, is in %s",
                         sQuote(script), as.integer(status), sQuote(output)), call. = FALSE)
    invisible(as.integer(status))
}

# The profile of the child R.  The prompts are set to R's own, and set
# again after every top-level call, so that a script that changes them
# (as options(continue = "  ") does) changes the next echo of no command
# line.  Messages, warnings and errors go where the output goes, to the
# transcript, in the order they were written.  A profile's visible
# values are printed, as a script's are: it ends invisibly.
profile_lines <- c(
    "invisible(local({",
    "    pin <- function(...) {",
    "        options(prompt = \"> \", continue = \"+ \")",
    "        TRUE",
    "    }",
    "    pin()",
    "    addTaskCallback(pin, name = \"unprompt: R's own prompts\")",
    "    sink(stdout(), type = \"message\")",
    "}))")

# The script to run: the script itself, or where it begins with a UTF-8
# byte order mark, which R cannot parse, a copy in dir without the mark.
without_bom <- function(script, dir) {
    con <- file(script, "rb")
    on.exit(close(con))
    if (!identical(readBin(con, "raw", 3L), as.raw(c(0xef, 0xbb, 0xbf))))
        return(script)
    copy <- file.path(dir, basename(script))
    out <- file(copy, "wb")
    on.exit(close(out), add = TRUE)
    repeat {
        b <- readBin(con, "raw", 65536L)
        if (!length(b))
            break
        writeBin(b, out)
    }
    copy
}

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
