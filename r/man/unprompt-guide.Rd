\name{unprompt-guide}
\alias{unprompt-guide}
\title{Recording R Sessions that Clean Well: the Recording Guide}
\description{
  \code{\link{clean}} drops the lines that begin with R's prompts,
  \code{>} and \code{+}.  So a transcript cleans well when it shows every
  command as R echoes it, with R's default prompts and nothing in front
  of them, and when nothing but the session is in it.  This page says how
  to record such a transcript, which way to choose, what passes and what
  vanishes, and what to do about the files that trip it up.  It is the
  recording guide of the tool, \file{GUIDE.md} in its source, for R users;
  the guide also covers terminal logs and cleaning many files from a
  shell.
}
\section{Which way to choose}{
  \itemize{
    \item \code{\link{record}(script)}, whenever you can.  It runs the
      script in a fresh R and returns its clean text (or writes it to a
      file), and nothing but the script can spoil the transcript: not a
      banner, a profile, a prompt changed by the script, the prompts of
      \code{example()}, \code{demo()} or \code{source(echo = TRUE)},
      output without a final newline, a long comment, readline or a byte
      order mark.  From R or from a shell, on any system.
    \item \command{R -f} (or \command{R CMD BATCH}), without the package,
      for scripts that leave R's prompts alone:
\preformatted{R -q --vanilla -f script.R > session.log 2>&1
unprompt < session.log > session.txt}
      After \code{options(continue = "  ")} (as in the vignettes of
      \pkg{survival} and \pkg{rpart}) its continuation lines pass as code
      fragments, and after \code{options(prompt = "R> ")} every command
      passes.  A byte order mark stops R at the first line.
    \item The \code{source()} line, for scripts that change the prompts
      themselves: \code{source()} echoes with prompts of its own.
\preformatted{Rscript --vanilla -e 'options(warn = 1); source("script.R", echo = TRUE, spaced = FALSE, keep.source = TRUE, max.deparse.length = Inf, prompt.echo = "> ", continue.echo = "+ ", encoding = "UTF-8-BOM")' > session.log 2>&1}
      Its warnings and errors name \code{source()}'s own frames
      (\samp{Error in eval(ei, envir) :} and a \samp{Calls:} line).
  }
}
\section{record(), from R and from a shell}{
  In the folder the script expects to run in (or with \code{wd}):
\preformatted{x <- unprompt::record("script.R")              # the clean text
unprompt::record("script.R", "script.txt")      # into a file}
  The first returns the clean text, with the exit status as its
  attribute \code{"status"} when R failed; the second writes the file and
  returns the status, invisibly.  A script that fails still gives its
  clean text, with the error in it, and a warning of class
  \code{unprompt_script_failed}.  From a shell, with R's status as the
  command's:
\preformatted{Rscript -e 'quit(status = unprompt::record("script.R", "script.txt"))'}
  \code{timeout = } ends a script that runs too long, \code{show = TRUE}
  shows the session as it runs, and \code{encoding = "latin1"} runs a
  script written in Latin-1 under a UTF-8 locale.
}
\section{What passes and what vanishes}{
  \itemize{
    \item \samp{# note} at the start of a line gives \samp{ note}: the
      space behind \samp{#} stays; \samp{## note} gives \samp{# note}; an
      indented comment, as in a function body, goes with its command.
    \item An output line that begins with \samp{>} or \samp{+}, such as
      the \samp{+5} of \code{cat(sprintf("\%+d\\n", 5))}, is taken for a
      command; one that begins with \samp{> #} passes as a comment.
    \item \code{message()}, warnings and errors are kept in place by
      \code{record()}, by \command{R CMD BATCH} and with \code{2>&1}.
    \item In strip mode (\code{cat("\\006\\n")}), \code{print('say "hi"')}
      keeps its escapes; \code{cat()}, \code{noquote()} or
      \code{print(x, quote = FALSE)} give \samp{say hi}.
  }
}
\section{Sweave and R Markdown}{
  \code{record()} tangles a Sweave file (\file{.Rnw}) itself, with
  \code{\link{Stangle}}, and records its code.  An R Markdown file is
  refused: tangle it with \pkg{knitr} first, without its chunk
  annotations, and record the R file that gives (see the examples):
\preformatted{knitr::purl("doc.Rmd", output = "doc.R", documentation = 0)
unprompt::record("doc.R")}
}
\section{Pitfalls}{
  \describe{
    \item{A byte order mark}{in front of a transcript makes its first line
      a text line, command and all: take the three bytes EF BB BF off
      first, as the examples of \code{\link{clean}} show.  In front of a
      script it stops \command{R -f}; \code{record()} and the
      \code{source()} line read past it.}
    \item{PowerShell}{5.1's \samp{>} saves a transcript as UTF-16: convert
      it to UTF-8 first, as the examples of \code{\link{clean}} show, or
      record from R with \code{record()}.}
    \item{Naming the file}{the tool reads its standard input only:
      \samp{unprompt < session.log}, not \samp{unprompt session.log};
      \code{clean()} and \code{record()} take the name of the file.}
    \item{Windows line endings}{carriage returns are ordinary bytes and
      are kept.}
    \item{A compressed transcript}{is read by \code{clean()} as
      \code{readLines()} reads it; the tool needs it decompressed.}
  }
}
\seealso{
  \code{\link{record}}, \code{\link{clean}}.
}
\examples{
# A folder of scripts, each recorded into a .txt beside it.
dir <- file.path(tempdir(), "scripts")
dir.create(dir)
writeLines(c("# first", "summary(cars$speed)"), file.path(dir, "a.R"))
writeLines(c("options(continue = \"  \")", "x <- c(1,", "  2)", "x"),
           file.path(dir, "b.R"))
for (script in Sys.glob(file.path(dir, "*.R")))
    unprompt::record(script, sub("[.]R$", ".txt", script))
readLines(file.path(dir, "b.txt"))

# A Sweave file, tangled and recorded.
rnw <- file.path(dir, "doc.Rnw")
writeLines(c("\\\\documentclass{article}", "\\\\begin{document}",
             "<<>>=", "# the mean", "mean(1:10)", "@", "\\\\end{document}"), rnw)
unprompt::record(rnw)

# R Markdown is refused, with the way to tangle it.
rmd <- file.path(dir, "doc.Rmd")
writeLines(c("# A report", "```{r}", "mean(1:10)", "```"), rmd)
tryCatch(unprompt::record(rmd), unprompt_bad_argument = conditionMessage)

unlink(dir, recursive = TRUE)
}
\keyword{documentation}
