\name{settle-package}
\alias{settle-package}
\docType{package}
\title{Optimal settlement of marine larvae}
\description{
The functions of the command-line program \code{settle}, called from R on the same compiled
library: \code{\link{settle_parameters}} reads a parameter file, \code{\link{settle_decide}}
solves the dynamic programme, \code{\link{settle_simulate}} simulates cohorts,
\code{\link{settle_expected}} gives the exact expected curve and \code{\link{settle_fit}} fits the
ten fitted parameters to observed settlement. They return data frames with the numbers of the
program's files. The vignette (\code{vignette("settle")}) is a tutorial.
}
\keyword{package}
