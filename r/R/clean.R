# clean(): the tool's filter, on a file or on bytes in memory.  A file is
# read, and the clean text written, in blocks, so a transcript of any size
# takes little memory unless the text is returned.
clean <- function(input, output = NULL) {
    if (is.character(input) && length(input) == 1L && !is.na(input)) {
        from <- native_path(input)
    } else if (is.raw(input)) {
        from <- input
    } else {
        stop("'input' must be the name of a file (a character string) or a raw vector",
             call. = FALSE)
    }
    if (is.null(output))
        return(.Call(C_unprompt_clean, from, NULL))
    if (!is.character(output) || length(output) != 1L || is.na(output) || !nzchar(output))
        stop("'output' must be the name of a file (a character string) or NULL",
             call. = FALSE)
    # Opening the output would empty the transcript before it is read.
    if (is.character(from) && same_file(input, output))
        stop(gettextf("'output' is the transcript %s itself", sQuote(input)), call. = FALSE)
    .Call(C_unprompt_clean, from, native_path(output))
    invisible(output)
}

# A file name as the C library opens it: ~ expanded, in the native encoding.
native_path <- function(path) enc2native(path.expand(path))

same_file <- function(a, b)
    identical(normalizePath(a, "/", mustWork = FALSE), normalizePath(b, "/", mustWork = FALSE))
