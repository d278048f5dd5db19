\name{clean}
\alias{clean}
\title{Clean the Transcript of an R Session}
\description{
  Takes the echoed command lines out of a transcript and keeps the
  comments and everything the commands printed: byte for byte what the
  command-line tool \command{unprompt} writes for the same transcript.
}
\usage{
clean(input, output = NULL, text = NULL)
}
\arguments{
  \item{input}{the transcript: the name of a file, a connection, or a
    raw vector of its bytes.  A character string is always taken for a
    file name (\code{~} expanded), never for the text itself: give lines
    as \code{text}.  A file compressed with gzip, bzip2 or xz is read
    decompressed, as \code{\link{readLines}} reads it.  A connection
    (\code{\link{gzfile}}, \code{\link{url}}, \code{\link{textConnection}},
    \dots) is read as \code{readLines} takes it: one that is not open is
    opened in binary mode for the call and closed after; one open in
    text mode, as a \code{textConnection} is, is read as its lines.}
  \item{output}{\code{NULL}, to have the clean text returned, or the name
    of a file to write it to.  It must not be the transcript itself, and
    is opened only once the transcript has been read from.}
  \item{text}{instead of \code{input}, the transcript as a character
    vector of lines, as \code{read.csv(text = )} and
    \code{parse(text = )} take it: each element is ended by a newline,
    and is written in UTF-8.}
}
\details{
  Each line of the transcript is judged by its first bytes:
  \itemize{
    \item a line that begins with \code{>} or \code{+} echoes a command
      and is dropped, its newline included;
    \item a comment line, \code{>} or \code{+}, one space, then \code{#},
      passes the text behind the \code{#}, the space behind it included;
    \item every other line passes whole.
  }
  Three control bytes, printed by the session itself, steer the result:
  ACK (\code{cat("\\006\\n")}) turns strip mode on, in which leading
  spaces and double quotes are dropped, and BEL (\code{cat("\\a\\n")})
  turns it off, each discarding the rest of its line; a BS right behind
  a comment's \code{#} joins that comment onto the line before.  Dropped
  lines leave no empty lines behind, and the clean text always ends with
  one newline.  The manual page of the tool, \code{man unprompt}, gives
  the rules in full.

  Nothing is guessed and nothing is converted: carriage returns, bytes
  that are not UTF-8 and NUL bytes pass as they are.  A UTF-8 byte order
  mark (bytes EF BB BF) in front of the first line makes that line a text
  line, so a command there passes; take it off first, as in the
  examples.  A transcript saved as UTF-16 (as Windows PowerShell 5.1's
  \code{>} writes) is not cleaned: convert it to UTF-8 first, as in the
  examples.

  A file is read, and the clean text written, in blocks of 128 KiB, so a
  transcript of any size takes little memory unless its clean text is
  returned; a connection and a compressed file are read into memory
  first.  Between blocks, and while a pipe or a FIFO keeps the input
  waiting, Ctrl-C interrupts the call: the files are closed and the
  memory freed first.
}
\value{
  With \code{output = NULL}, the clean text as a character vector, one
  element a line, without the newline that ends each: as
  \code{\link{readLines}} would read it from the tool's output, but for
  carriage returns, which stay at the end of their lines.  So
  \code{writeLines(x, f, useBytes = TRUE)} writes the very bytes the tool
  writes, but for an empty clean text, the one newline the tool writes
  for a transcript of commands alone, which is \code{character(0)}.  A line that is valid UTF-8 and not plain ASCII is marked as
  UTF-8 (see \code{\link{Encoding}}); any other line is left in the
  native encoding, as it came.  A clean text that holds a NUL byte, which
  no R string can hold, is an error: give \code{output} then.

  With \code{output}, the clean text is written to that file and
  \code{output} is returned, invisibly.
}
\section{Conditions}{
  Every condition \code{clean} signals is an error of class
  \code{unprompt_condition} and of one class below, and its message names
  the file.  The R session goes on in each case.
  \describe{
    \item{\code{unprompt_bad_argument}}{an argument that is not of its
      kind, both \code{input} and \code{text}, an \code{output} that is
      the transcript itself, and a clean text that holds a NUL byte, which
      no R string can: give \code{output} then.}
    \item{\code{unprompt_unreadable_input}}{a transcript that is not
      there, is a folder, cannot be read, or is compressed in a way R
      cannot read (zstd, or any compression on a pipe or a FIFO); a
      connection that cannot be opened or read; and a read error, after
      the clean text of what was read has been written, as the tool
      does.  Nothing is written to \code{output} when the transcript
      cannot be read at all.}
    \item{\code{unprompt_unwritable_output}}{an \code{output} in a folder
      that is not there, that is a folder, or that cannot be written,
      and a write error, such as a full disk.}
  }
}
\seealso{
  \code{\link{record}}, which runs a script and cleans its transcript.
}
\examples{
# Commands vanish, their output stays, comments pass.
clean(text = c("> # The answer", "> x <- 6 * 7", "> x", "[1] 42"))
clean(charToRaw("> # The answer\n> x <- 6 * 7\n> x\n[1] 42\n"))
clean(text = "> x <- 1")         # nothing left: character(0)

# From a file into a file.
transcript <- tempfile(fileext = ".Rout")
writeLines(c("> # Fitting a line", "> fit <- lm(dist ~ speed,",
             "+           data = cars)", "> coef(fit)",
             "(Intercept)       speed ",
             "-17.579095    3.932409 "), transcript)
txt <- clean(transcript, tempfile(fileext = ".txt"))
readLines(txt)

# A byte order mark in front of the transcript, taken off first.
bytes <- c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("> x <- 1\n[1] 1\n"))
clean(bytes)                     # the command passes
if (identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf))))
    bytes <- bytes[-(1:3)]
clean(bytes)

# A transcript saved as UTF-16 (little-endian, with its byte order
# mark, as PowerShell 5.1 writes it), converted to UTF-8 first.
utf16 <- iconv(list(charToRaw("> x <- 1\n[1] 1\n")), "UTF-8", "UTF-16LE",
               toRaw = TRUE)[[1]]
utf16 <- c(as.raw(c(0xff, 0xfe)), utf16)
clean(iconv(list(utf16), "UTF-16", "UTF-8", toRaw = TRUE)[[1]])

# A compressed transcript, by name or through a connection.
gz <- tempfile(fileext = ".Rout.gz")
con <- gzfile(gz, "w")
writeLines(readLines(transcript), con)
close(con)
clean(gz)
clean(gzfile(gz))

# Conditions of their kind.
tryCatch(clean(tempdir()), unprompt_unreadable_input = conditionMessage)

unlink(c(transcript, txt, gz))
}
\keyword{utilities}
