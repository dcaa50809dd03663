\name{settle_simulate}
\alias{settle_simulate}
\alias{plot.settle_simulation}
\title{Simulated cohorts}
\description{
Simulates replicate cohorts of 1000 larvae that follow the optimal decisions in a random
environment, with the program's generator.
}
\usage{
settle_simulate(p, replicates = p$simulate, seed = NULL)
\method{plot}{settle_simulation}(x, expected = NULL, ...)
}
\arguments{
\item{p}{a \code{settle_parameters} record.}
\item{replicates}{the number of cohorts, by default the record's \code{simulate}.}
\item{seed}{a whole number from 0 to 2147483647; by default the clock's seconds, as the program
takes them without \code{--seed}.}
\item{x}{the result of \code{settle_simulate}.}
\item{expected}{the result of \code{\link{settle_expected}}, drawn over the simulated means.}
\item{...}{not used.}
}
\value{
A data frame of class \code{settle_simulation} with the columns of the program's statistics file:
\code{time}, \code{n} (the replicates that reached the step), and for the numbers settled in total
(\code{settled}), on adult substrate (\code{ona}) and on biofilmed substrate (\code{onb}) their
mean over the replicates and, in \code{var_settled}, \code{var_ona} and \code{var_onb}, its
standard error (\code{NaN} where one replicate reached the step). The means and errors are those
of \code{settle --seed seed} to the last digit the file prints; the data frame keeps every digit.
The seed is the attribute \code{seed}. An interrupt (Ctrl-C) stops the
simulation before the next cohort, with a condition of class \code{interrupt}. \code{plot} draws the curves (needs \pkg{ggplot2}).
}
\examples{
p <- settle_parameters(settle_example())
head(settle_simulate(p, replicates = 5, seed = 1))
}
