\name{settle_fit}
\alias{settle_fit}
\alias{coef.settle_fit}
\alias{confint.settle_fit}
\alias{logLik.settle_fit}
\alias{print.settle_fit}
\alias{summary.settle_fit}
\alias{print.summary.settle_fit}
\alias{plot.settle_fit}
\title{Fits to observed settlement}
\description{
Fits the ten fitted parameters (\code{lamda_ad}, \code{lamda_bio}, \code{rho1}, \code{rho2},
\code{delta}, \code{gamma}, \code{phi}, \code{cost}, \code{biofilmed}, \code{meanx}) to 30 observed
pairs of settlement proportions, as the program's fitting mode does, with its profiles when asked.
}
\usage{
settle_fit(p, observed, objective = "exact", optimizer = "global",
           likelihood = "pseudo", profile = FALSE, fix = NULL, bounds = NULL,
           seed = NULL, threads = NULL, restarts = 0, starts = NULL,
           max_evaluations = NULL, profile_points = NULL)
\method{coef}{settle_fit}(object, ...)
\method{confint}{settle_fit}(object, parm, level = 0.95, ...)
\method{logLik}{settle_fit}(object, ...)
\method{summary}{settle_fit}(object, ...)
\method{plot}{settle_fit}(x, which = c("fit", "profiles"), truth = NULL, ...)
}
\arguments{
\item{p}{a \code{settle_parameters} record: the starting values, and the values of the parameters
that are fixed.}
\item{observed}{the name of an observations file (read with the program's reader: 30 lines of
proportions, or, with the multinomial likelihood, a file of numbers settled by step whose first
line is \code{step adult biofilm}), or a data frame or matrix of 30 rows and 2 columns: the
proportions settled on adult and on biofilmed substrate by time steps 0, 2, ..., 58.}
\item{objective}{\code{"exact"} (the objective scored on the exact expected curve) or
\code{"simulated"} (on \code{fitmodel} simulated cohorts).}
\item{likelihood}{\code{"pseudo"} (the fitting mode's objective) or \code{"multinomial"}: the
observations as the counts of one cohort of \code{real_N} larvae, scored by the multinomial over
the increments of the exact curve (needs \code{objective = "exact"}; the observations must be
cumulative).}
\item{optimizer}{\code{"global"}, \code{"local"} or \code{"simplex"}, as the program's
\code{--optimizer}.}
\item{profile}{\code{TRUE} for the profiles of the free parameters and their intervals (with
\code{objective = "exact"}).}
\item{fix}{names of fitted parameters that keep their values in \code{p}.}
\item{bounds}{the name of a bounds file, or a data frame of \code{parameter}, \code{lower} and
\code{upper} for the ten fitted parameters (by those names when it has them, else its first
three columns).}
\item{seed}{a whole number from 0 to 2147483647; by default the clock's seconds.}
\item{threads}{the threads of the searches and profiles; by default the cores the process may
use.}
\item{restarts, starts, max_evaluations, profile_points}{as the program's \code{--restarts},
\code{--starts}, \code{--max-evaluations} and \code{--profile-points}.}
\item{object, x}{the result of \code{settle_fit}.}
\item{parm}{names of parameters, or their places in \code{coef()}; by default every free one. The rows follow the order asked for.
A fixed parameter has no interval.}
\item{level}{only 0.95: the level of the profile intervals.}
\item{which}{\code{"fit"}: the observations with the fitted curves; \code{"profiles"}: the
profiles.}
\item{truth}{a \code{settle_parameters} record or named vector of fitted values, marked on the
profiles.}
\item{...}{not used.}
}
\details{
The fit is the program's: \code{settle_fit(p, observed, seed = s, ...)} gives the numbers of
\code{settle --seed s --expected ... --fit-report ... --write-fitted ...} with the same choices.
The fit's files pass through a temporary folder of its own, which is removed.

Under the multinomial likelihood the objective is half the deviance,
\eqn{\sum n \ln(n / (N p))} over the cells. \code{logLik} is minus the objective: the
multinomial log-likelihood \eqn{\sum n \ln p} less terms that depend on the counts alone, so
that differences between fits to the same data, and \code{AIC} comparisons of them, hold; its
\code{df} is the number of free parameters, its \code{nobs} the larvae observed
(\code{real_N}). Under the pseudo-likelihood \code{logLik} is an error.

An interrupt (Ctrl-C) stops the fit within a fraction of a second, with every thread ended; the
fit then signals a condition of class \code{interrupt} and the session goes on.
}
\value{
An object of class \code{settle_fit}, a list with \code{parameters} (the answer, a
\code{settle_parameters} record as the fitted parameter file holds it), \code{value} (the
objective there), \code{converged}, \code{evaluations}, \code{free} (the fitted parameters not
fixed), \code{expected} (the exact curve at the answer, as \code{\link{settle_expected}}),
\code{report} (the fit report, one row), \code{profile} (the profile table, or \code{NULL}),
\code{observed} (the observations as cumulative proportions by time step), \code{likelihood},
\code{start}, \code{seed}, and the program's console lines and messages.

\code{coef} gives the ten fitted values; \code{logLik} the log-likelihood of a multinomial
fit (see Details); \code{confint} the profile intervals of the free
parameters, an interval that reaches a bound ending at the bound itself, as in the report
(an error without \code{profile = TRUE}); \code{summary} the table of values, intervals
and whether the data determine each; \code{plot} the fit against the data, or the profiles (needs
\pkg{ggplot2}).
}
\examples{
\donttest{
p <- settle_parameters(settle_example("fit.ini"))
fit <- settle_fit(p, settle_example("observed.txt"), optimizer = "local", seed = 1,
                  fix = c("lamda_ad", "lamda_bio", "rho1", "rho2", "biofilmed"))
coef(fit)
}
}
