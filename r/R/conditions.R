# The conditions of the package: one base class, unprompt_condition, and
# a subclass a kind (bad_argument, unreadable_input, unwritable_output,
# script_failed, timeout), so that a caller can handle each kind on its
# own.  Every message names the file it is about.
condition <- function(kind, message, type = "error", ...)
    structure(class = c(paste0("unprompt_", kind), "unprompt_condition", type, "condition"),
              list(message = message, call = NULL, ...))

abort <- function(kind, fmt, ..., data = list())
    stop(do.call(condition, c(list(kind, sprintf(fmt, ...)), data)))

bad_argument <- function(fmt, ...) abort("bad_argument", fmt, ...)
unreadable <- function(fmt, ...) abort("unreadable_input", fmt, ...)
unwritable <- function(fmt, ...) abort("unwritable_output", fmt, ...)

# Whether x is one file name.
is_name <- function(x) is.character(x) && length(x) == 1L && !is.na(x) && nzchar(x)

# A file name as the C library opens it: ~ expanded, in the native encoding.
native_path <- function(path) enc2native(path.expand(path))

same_file <- function(a, b)
    identical(normalizePath(path.expand(a), "/", mustWork = FALSE),
              normalizePath(path.expand(b), "/", mustWork = FALSE))

# A file that can be read: it exists, is no folder, and may be read.
readable <- function(path, what) {
    p <- native_path(path)
    if (!file.exists(p))
        unreadable("cannot open %s %s: there is no such file", what, sQuote(path))
    if (dir.exists(p))
        unreadable("cannot read %s %s: it is a folder", what, sQuote(path))
    if (file.access(p, 4L) != 0L)
        unreadable("cannot read %s %s: permission denied", what, sQuote(path))
    p
}

# A file that can be written, found so before anything runs: its folder
# exists and may be written, and it is no folder itself.
writable <- function(path, what) {
    if (!is_name(path))
        bad_argument("'%s' must be the name of a file (a character string)", what)
    p <- native_path(path)
    if (dir.exists(p))
        unwritable("cannot write %s %s: it is a folder", what, sQuote(path))
    dir <- dirname(p)
    if (!dir.exists(dir))
        unwritable("cannot write %s %s: there is no folder %s", what, sQuote(path), sQuote(dirname(path)))
    if (file.access(if (file.exists(p)) p else dir, 2L) != 0L)
        unwritable("cannot write %s %s: permission denied", what, sQuote(path))
    p
}
