\name{clean}
\alias{clean}
\title{Clean the Transcript of an R Session}
\description{
  Takes the echoed command lines out of a transcript and keeps the
  comments and everything the commands printed: byte for byte what the
  command-line tool \command{unprompt} writes for the same transcript.
}
\usage{
clean(input, output = NULL)
}
\arguments{
  \item{input}{the transcript: the name of a file, or a raw vector of
    its bytes.  A character string is always taken for a file name,
    never for the text itself; lines held in R are given as
    \code{charToRaw(paste0(lines, "\\n", collapse = ""))}.}
  \item{output}{\code{NULL}, to have the clean text returned, or the name
    of a file to write it to.  It must not be the transcript itself.}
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
  returned.
}
\value{
  With \code{output = NULL}, the clean text as a character vector, one
  element a line, without the newline that ends each: as
  \code{\link{readLines}} would read it from the tool's output, but for
  carriage returns, which stay at the end of their lines.  So
  \code{writeLines(x, f, useBytes = TRUE)} writes the very bytes the tool
  writes.  A line that is valid UTF-8 and not plain ASCII is marked as
  UTF-8 (see \code{\link{Encoding}}); any other line is left in the
  native encoding, as it came.  A clean text that holds a NUL byte, which
  no R string can hold, is an error: give \code{output} then.

  With \code{output}, the clean text is written to that file and
  \code{output} is returned, invisibly.
}
\section{Errors}{
  A transcript or output file that cannot be opened is an error.  So is
  a read error (after the clean text of what was read has been written,
  as the tool does) and a write error, such as a full disk.  The R
  session goes on in each case.
}
\seealso{
  \code{\link{record}}, which runs a script and cleans its transcript.
}
\examples{
# Commands vanish, their output stays, comments pass.
clean(charToRaw("> # The answer\n> x <- 6 * 7\n> x\n[1] 42\n"))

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

unlink(c(transcript, txt))
}
\keyword{utilities}
