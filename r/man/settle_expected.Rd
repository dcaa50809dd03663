\name{settle_expected}
\alias{settle_expected}
\alias{plot.settle_expected}
\title{The exact expected settlement curve}
\description{
The expected cumulative numbers settled out of a cohort of 1000 larvae at each time step, computed
exactly, without random numbers: the curve of the program's \code{--expected} file.
}
\usage{
settle_expected(p)
\method{plot}{settle_expected}(x, ...)
}
\arguments{
\item{p}{a \code{settle_parameters} record.}
\item{x}{the result of \code{settle_expected}.}
\item{...}{not used.}
}
\value{
A data frame of class \code{settle_expected}: \code{time}, \code{settled}, \code{ona},
\code{onb}, one row for each line of the \code{--expected} file, with every digit (the file prints
six decimals). A call takes well under a millisecond, so it can stand inside an optimiser of one's
own. \code{plot} draws the curves (needs \pkg{ggplot2}).
}
\examples{
head(settle_expected(settle_parameters(settle_example())))
}
