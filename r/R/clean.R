# clean(): the tool's filter, on a file, a connection, bytes or lines in
# memory.  A file is read, and the clean text written, in blocks, so a
# transcript of any size takes little memory unless the text is returned.
clean <- function(input, output = NULL, text = NULL) {
    if (!is.null(text)) {
        if (!missing(input))
            bad_argument("give 'input' or 'text', not both")
        if (!is.character(text) || anyNA(text))
            bad_argument("'text' must be a character vector of lines, without NA")
        from <- lines_bytes(text)
        name <- "'text'"
    } else if (missing(input)) {
        bad_argument("give 'input', the transcript, or 'text', its lines")
    } else if (inherits(input, "connection")) {
        name <- sQuote(summary(input)$description)
        from <- read_connection(input, name)
    } else if (is.raw(input)) {
        from <- input
        name <- "the raw vector"
    } else if (is_name(input)) {
        from <- readable(input, "the transcript")
        name <- sQuote(input)
    } else {
        bad_argument("'input' must be the name of a file, a connection or a raw vector, or 'text' the lines")
    }
    if (!is.null(output)) {
        to <- writable(output, "the output")
        # Opening the output would empty the transcript before it is read.
        if (is.character(from) && same_file(from, to))
            bad_argument("the output %s is the transcript itself", sQuote(output))
    } else {
        to <- NULL
    }
    res <- .Call(C_unprompt_clean, from, to)
    # A compressed file, which readLines() would read decompressed: so
    # is it read here.
    if (is.list(res) && identical(res[[1L]], "compressed"))
        res <- .Call(C_unprompt_clean, read_connection(gzfile(from), name), to)
    if (is.list(res))
        failed(res[[1L]], res[[2L]], name, output)
    if (is.null(output))
        return(res)
    invisible(output)
}

# The lines as the bytes of a transcript, each ended by a newline, in
# UTF-8 (or as they are, for strings of bytes).
lines_bytes <- function(lines)
    charToRaw(paste0(enc2utf8(lines), "\n", collapse = ""))

# All the bytes a connection gives, as readLines() would take them: one
# that is not open is opened, in binary, and closed again; one open in
# text mode, as a textConnection() is, is read as its lines.
read_connection <- function(con, name) {
    why <- character()
    tryCatch(withCallingHandlers({
        if (!isOpen(con)) {
            open(con, "rb")
            on.exit(close(con))
        }
        if (identical(summary(con)$text, "text"))
            return(lines_bytes(readLines(con, warn = FALSE)))
        chunks <- list()
        repeat {
            b <- readBin(con, "raw", 1048576L)
            if (!length(b))
                break
            chunks[[length(chunks) + 1L]] <- b
        }
        if (length(chunks)) do.call(c, chunks) else raw()
    }, warning = function(w) {
        # What open() says of its failure is its warning.
        why <<- c(why, conditionMessage(w))
        invokeRestart("muffleWarning")
    }), error = function(e) {
        if (!isOpen(con))
            close(con)
        unreadable("cannot read the transcript %s: %s", name,
                   paste(c(why, conditionMessage(e)), collapse = "; "))
    })
}

# The failure the filter reported, as a condition of its kind.
failed <- function(kind, msg, name, output) {
    switch(kind,
           input = unreadable("the transcript %s: %s", name, msg),
           output = unwritable("the output %s: %s", sQuote(output), msg),
           nul = bad_argument("%s: %s", name, msg),
           abort("error", "%s: %s", name, msg))
}
