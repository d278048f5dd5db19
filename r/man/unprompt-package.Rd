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
      writes the clean text of its session next to it.
    \item \code{\link{clean}(input, output)} cleans a transcript already
      recorded, from a file or a raw vector, into a file or a character
      vector.
  }
  The recording guide, \file{GUIDE.md} in the source repository, compares
  the ways of recording an R session from a shell and says what each
  keeps.
}
\examples{
clean(charToRaw("> x <- 6 * 7\n> x\n[1] 42\n"))
}
\keyword{package}
