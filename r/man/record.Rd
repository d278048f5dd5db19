\name{record}
\alias{record}
\title{Run an R Script and Clean the Transcript of Its Session}
\description{
  Runs a script in a fresh R process, which echoes each command as R does
  when it runs a file, records that session, and gives its clean text
  (see \code{\link{clean}}): the script's comments and everything it
  printed, warnings and errors included, without the commands.  The text
  is returned, or written to a file when \code{output} names one.
}
\usage{
record(script, output = NULL, transcript = NULL, args = character(),
       timeout = Inf, show = FALSE, encoding = "unknown", wd = ".")
}
\arguments{
  \item{script}{the name of the R script, given as a file: the script
    is read from it, never from text.  \code{~} is expanded.  A Sweave
    file (\file{.Rnw}, \file{.Snw}, \file{.Rtex}, \file{.Stex}) is
    tangled first; an R Markdown file (\file{.Rmd}, \file{.qmd}) is
    refused (see Details).}
  \item{output}{\code{NULL}, to have the clean text returned, or the
    name of a file to write it to.  It must not be the script.}
  \item{transcript}{\code{NULL}, or a file to keep the session's
    transcript in, as R wrote it, before it was cleaned.}
  \item{args}{arguments for the script, which it reads with
    \code{commandArgs(trailingOnly = TRUE)}.}
  \item{timeout}{the most seconds the script may run: \code{Inf}, the
    default, for no limit.  When they have passed, the R process is
    ended and a condition of class \code{unprompt_timeout} is signalled.}
  \item{show}{\code{TRUE} to write the session to the console as it
    runs, commands and all, to watch a long script's progress (as
    \code{show} of \pkg{callr} and \code{echo} of \pkg{processx} do);
    \code{FALSE}, the default, shows nothing.}
  \item{encoding}{the encoding of the script's bytes: \code{"unknown"},
    the default, for this session's own (the bytes are run as they are),
    or a name that \code{\link{iconv}} knows, such as \code{"latin1"} or
    \code{"UTF-8-BOM"}: the script is then run from a copy converted to
    this session's encoding.}
  \item{wd}{the folder the script runs in: by default \code{"."}, the
    working folder of the calling session.  The names of \code{script},
    \code{output} and \code{transcript} are taken from the calling
    session's folder whatever \code{wd} is.}
}
\details{
  The script runs as \code{R --quiet --no-save --no-restore
  --no-site-file --no-environ --no-readline --file=script} would run it
  (\file{Rterm.exe}, without \option{--no-readline}, on Windows), in
  \code{wd}, with an empty standard input and a start-up profile of this
  function's own in place of the user's.  So nothing but the script can
  spoil the transcript:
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
    \item Commands that the script runs through \code{\link{example}},
      \code{\link{demo}} or \code{\link{source}(echo = TRUE)}, which
      echo them with prompts of their own (\samp{mean> x <- c(0:10, 50)}),
      are echoed with R's prompts too, each whole, without the empty line
      that \code{source(spaced = TRUE)} puts in front of each, and
      dropped.  (\code{source} is changed so in the script's R alone.)
    \item Output that ends without a newline, such as that of
      \code{cat("Total:", 42)}, \code{message(..., appendLF = FALSE)} or
      a progress counter, would have the echo of the next command joined
      onto its line, which would then pass: that echo starts a line of
      its own instead.  The output itself stays byte for byte as R
      printed it: \code{cat("a"); cat("b")} gives \samp{ab}.
    \item Each line of the script is echoed as it stands, at any length:
      no comment or command is cut at the 150 characters at which
      \code{\link{source}(echo = TRUE)} stops (its
      \code{max.deparse.length}).
    \item The session is not interactive, so no command-line editor is
      used and no escape sequence is written; \code{\link{interactive}()}
      is \code{FALSE} in it.  A script that reads its standard input,
      as \code{readLines(file("stdin"))} does, reads nothing, and does
      not wait for the user.
  }

  \strong{Standard error.}  Messages, warnings and errors go into the
  transcript where they happen, among the output, and so into the clean
  text: a \code{\link{message}} at once; a warning after the top-level
  call that gave it (\samp{Warning message:}), as in an R session; an
  error at the point where R stops.  Whatever the process writes to its
  standard error directly goes into the same file.

  \strong{A failed script.}  R stops at the first error, as it does when
  it runs a file, with \samp{Execution halted}.  The clean text up to and
  with the error is returned or written all the same, and a warning of
  class \code{unprompt_script_failed} is signalled, which holds the exit
  status.

  \strong{Interrupts.}  Ctrl-C (or Esc in the Windows GUI) while the
  script runs ends the R process and interrupts the call.

  \strong{Encodings.}  A script that begins with a UTF-8 byte order
  mark, which R cannot parse (\samp{Error: unexpected input}), is run
  from a copy without the mark, made in the temporary folder; so is a
  script in another \code{encoding}, converted.  The output is in this
  session's encoding, and the lines returned are marked as UTF-8 where
  they are (see \code{\link{clean}}).  A script in UTF-8 needs a UTF-8
  locale, which R 4.2 and later always have on Windows.

  \strong{Sweave and R Markdown.}  A Sweave file is tangled with
  \code{\link{Stangle}(annotate = FALSE, drop.evalFALSE = TRUE)} and its
  code recorded: no chunk header, no chunk with \code{eval = FALSE} and
  no \code{\\Sexpr}.  An R Markdown file is refused with a condition of
  class \code{unprompt_bad_argument}: its chunks are R code only to
  \pkg{knitr}, which tangles them with \code{knitr::purl(file,
  documentation = 0)}, to an R file that \code{record} then runs, as
  \code{help("unprompt-guide")} shows.

  \strong{What the filter cannot tell from a command.}  An output line
  that begins with \code{>} or \code{+}, such as that of
  \code{cat("> note\\n")}, is taken for a command and dropped, and one
  that begins with \samp{> #} passes as a comment, without the
  \samp{> #}.  Print such lines with a space or another character in
  front.

  On Windows, where there is no \command{sh}, the session is shown once
  it has ended rather than as it runs.
}
\value{
  With \code{output = NULL}, the clean text as a character vector, one
  element a line, as \code{\link{clean}} returns it: \code{character(0)}
  when the session printed nothing.  When R ended with an exit status
  other than 0, it is the attribute \code{"status"} of the vector, as
  \code{\link{system}(intern = TRUE)} gives it.

  With \code{output}, the exit status of the R process, invisibly: 0 when
  the script ran to its end, 1 after an error, or the status given to
  \code{\link{quit}}.
}
\section{Conditions}{
  Every condition \code{record} signals has the class
  \code{unprompt_condition} and one of the classes below, and its
  message names the file.  All but those of a failed script, a timeout,
  a write error and a session whose clean text holds a NUL byte are
  signalled before the script runs.
  \describe{
    \item{\code{unprompt_bad_argument} (an error)}{an argument that is
      not of its kind, \code{output} or \code{transcript} naming the
      script, an \code{encoding} that \code{iconv} does not know, an R
      Markdown script, and, without \code{output}, a session whose clean
      text holds a NUL byte, which no R string can.}
    \item{\code{unprompt_unreadable_input} (an error)}{a script that is
      not there, is a folder or cannot be read, or that holds bytes
      \code{encoding} does not allow.}
    \item{\code{unprompt_unwritable_output} (an error)}{an
      \code{output} or \code{transcript} in a folder that is not there or
      cannot be written, or that is a folder, found before the script
      runs; and a write error, such as a full disk.}
    \item{\code{unprompt_script_failed} (a warning)}{R ended with an exit
      status other than 0.  Its \code{status} is the exit status, its
      \code{script} the script, and, when no \code{output} is named, its
      \code{text} the clean text that is returned.}
    \item{\code{unprompt_timeout} (an error)}{the script ran past
      \code{timeout} seconds, and was ended.  Its \code{script},
      \code{timeout} and \code{status} say which and how; the clean text
      up to then is written to \code{output}, or, without one, is its
      \code{text}.}
  }
}
\seealso{
  \code{\link{clean}}, for a transcript already recorded;
  \code{help("unprompt-guide")}, for the ways of recording a session.
}
\examples{
# A script as vignettes have them, which changes the continuation prompt,
# and which runs an example of its own.
script <- file.path(tempdir(), "cars.R")
writeLines(c("# A line through the cars data",
             "options(continue = \"  \")",
             "fit <- lm(dist ~",
             "          speed, data = cars)",
             "round(coef(fit), 2)",
             "cat(\"Fitted\", nrow(cars), \"cars\")",
             "example(mean, echo = TRUE)"), script)
record(script)

# Into a file, with the exit status returned.
txt <- file.path(tempdir(), "cars.txt")
status <- record(script, txt)
readLines(txt)

# A script that fails: its error is in the clean text, with R's status.
writeLines(c("x <- log(-1)", "stop(\"no data\")", "cat(\"never\\\\n\")"), script)
res <- withCallingHandlers(record(script), unprompt_script_failed = function(w) {
    message("failed with status ", w$status)
    invokeRestart("muffleWarning")
})
res
attr(res, "status")

# A script that runs too long.
writeLines(c("cat(\"started\\\\n\")", "Sys.sleep(30)"), script)
tryCatch(record(script, timeout = 1),
         unprompt_timeout = function(e) e$text)

unlink(c(script, txt))
}
\keyword{utilities}
