\name{record}
\alias{record}
\title{Run an R Script and Write the Clean Text of Its Session}
\description{
  Runs a script in a fresh R process, which echoes each command as R does
  when it runs a file, records that session, and writes its clean text
  (see \code{\link{clean}}) to a file: the script's comments and
  everything it printed, warnings and errors included, without the
  commands.
}
\usage{
record(script, output = paste0(sub("[.][Rr]$", "", script), ".txt"),
       transcript = NULL, args = character())
}
\arguments{
  \item{script}{the name of the R script, given as a file: the script
    is read from it, never from text.  (The command-line tool, unlike
    this function, reads standard input only: \code{unprompt < file},
    not \code{unprompt file}.)}
  \item{output}{the file to write the clean text to: by default the
    script's name with its \code{.R} ending turned into \code{.txt}
    (\code{analysis.R} gives \code{analysis.txt}).}
  \item{transcript}{\code{NULL}, or a file to keep the session's
    transcript in, as R wrote it, before it was cleaned.}
  \item{args}{arguments for the script, which it reads with
    \code{commandArgs(trailingOnly = TRUE)}.}
}
\details{
  The script runs as \code{R --quiet --no-save --no-restore
  --no-site-file --no-environ --no-readline --file=script} would run it
  (\file{Rterm.exe}, without \option{--no-readline}, on Windows), in the
  current working directory, with a start-up profile of this function's
  own in place of the user's.  So nothing but the script can spoil the
  transcript:
  \itemize{
    \item no start-up banner, no site or user profile (\file{~/.Rprofile},
      \env{R_PROFILE_USER}, \file{Rprofile.site}), no \file{~/.Renviron}
      and no saved workspace are read.  The environment variables of the
      calling session are passed on, and the script finds the packages
      in the libraries this session finds (\code{\link{.libPaths}}).
    \item The prompts are R's own, \code{"> "} and \code{"+ "}, and are
      set back to them after every top-level call, so a script that sets
      \code{options(continue = "  ")}, as many vignettes do, or
      \code{options(prompt = "R> ")} still has every command line and
      continuation line echoed with them, and dropped.
    \item Each line of the script is echoed as it stands, at any length:
      no comment or command is cut at the 150 characters at which
      \code{\link{source}(echo = TRUE)} stops (its
      \code{max.deparse.length}).
    \item The session is not interactive, so no command-line editor is
      used and no escape sequence is written; \code{\link{interactive}()}
      is \code{FALSE} in it.
  }

  \strong{Standard error.}  Messages, warnings and errors go into the
  transcript where they happen, among the output, and so into the clean
  text: a \code{\link{message}} at once; a warning after the top-level
  call that gave it (\samp{Warning message:}), as in an R session; an
  error at the point where R stops.  Whatever the process writes to its
  standard error directly goes into the same file.

  \strong{A failed script.}  R stops at the first error, as it does when
  it runs a file, with \samp{Execution halted}.  The clean text up to and
  with the error is written to \code{output} all the same, the exit status
  is returned and \code{record} warns.

  \strong{Byte order mark.}  A script that begins with a UTF-8 byte order
  mark, which R cannot parse (\samp{Error: unexpected input}), is run from
  a copy without the mark, made in the temporary folder.  The script's
  bytes are otherwise passed on unchanged and read in the locale of the
  calling session: a script in UTF-8 needs a UTF-8 locale, which R 4.2
  and later always have on Windows.

  \strong{What the filter cannot tell from a command.}  An output line
  that begins with \code{>} or \code{+}, such as that of
  \code{cat("> note\\n")}, is taken for a command and dropped, and one
  that begins with \samp{> #} passes as a comment, without the
  \samp{> #}.  Print such lines with a space or another character in
  front.
}
\value{
  The exit status of the R process, invisibly: 0 when the script ran to
  its end, 1 after an error, or the status given to
  \code{\link{quit}}.
}
\seealso{
  \code{\link{clean}}, for a transcript already recorded.
}
\examples{
# A script as vignettes have them, which changes the continuation prompt.
script <- file.path(tempdir(), "cars.R")
writeLines(c("# A line through the cars data",
             "options(continue = \"  \")",
             "fit <- lm(dist ~",
             "          speed, data = cars)",
             "round(coef(fit), 2)"), script)
status <- record(script)
status
readLines(file.path(tempdir(), "cars.txt"))

# A script that fails: its error is in the clean text, and R warns.
writeLines(c("x <- log(-1)", "stop(\"no data\")", "cat(\"never\\\\n\")"), script)
status <- suppressWarnings(record(script))
status
readLines(file.path(tempdir(), "cars.txt"))

unlink(file.path(tempdir(), c("cars.R", "cars.txt")))
}
\keyword{utilities}
