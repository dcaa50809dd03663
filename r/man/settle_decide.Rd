\name{settle_decide}
\alias{settle_decide}
\alias{plot.settle_decision}
\title{The optimal decisions}
\description{
Solves the dynamic programme by backward induction: the best decision and its expected fitness at
every time step and energy level.
}
\usage{
settle_decide(p)
\method{plot}{settle_decision}(x, ...)
}
\arguments{
\item{p}{a \code{settle_parameters} record.}
\item{x}{the result of \code{settle_decide}.}
\item{...}{not used.}
}
\value{
A data frame of class \code{settle_decision} with a row for each line of the program's
\code{larv_hab.txt} (time steps 60 down to 0, energy levels 1 to 20): \code{time}, \code{energy},
\code{decision} (a factor of the six decisions), \code{code} (its letter in the decision chart:
\code{F} stay in the plankton, \code{E} settle on either substrate, \code{A} only on adult
substrate, \code{B} only on biofilmed, \code{R} reject both, \code{D} dead) and \code{fitness} (as
the file prints it). \code{plot} draws the decision chart (needs \pkg{ggplot2}).
}
\examples{
decisions <- settle_decide(settle_parameters(settle_example()))
table(decisions$decision[decisions$time < 60])
}
