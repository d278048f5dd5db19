\name{unprompt-package}
\alias{unprompt-package}
\alias{unprompt}
\docType{package}
\title{Clean Text from the Transcripts of R Sessions}
\description{
  The filter of the command-line tool \command{unprompt}, built from the
  same C++ source and giving the same bytes, and a way to record an R
  script so that the filter can clean its session.
  \itemize{
    \item \code{\link{record}(script)} runs a script in a fresh R and
      returns the clean text of its session, or writes it to a file.
    \item \code{\link{clean}(input, output)} cleans a transcript already
      recorded, from a file, a connection, a raw vector or lines
      (\code{text = }), into a character vector or a file.
  }
  How to record an R session that cleans well, which way to choose, what
  passes and what vanishes, and the pitfalls: the recording guide,
  \code{help("unprompt-guide")}.

  Every condition the package signals has the class
  \code{unprompt_condition}, and a class of its kind:
  \code{unprompt_bad_argument}, \code{unprompt_unreadable_input},
  \code{unprompt_unwritable_output}, \code{unprompt_script_failed} and
  \code{unprompt_timeout}; the help pages of the functions say which
  case signals which.
}
\seealso{
  \code{\link{unprompt-guide}}, \code{\link{record}}, \code{\link{clean}}.
}
\examples{
clean(text = c("> x <- 6 * 7", "> x", "[1] 42"))
help("unprompt-guide")
}
\keyword{package}
