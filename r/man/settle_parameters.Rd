\name{settle_parameters}
\alias{settle_parameters}
\alias{print.settle_parameters}
\alias{write_settle_parameters}
\alias{settle_example}
\title{Parameter files}
\description{
Reads a parameter file with the program's own reader, writes one that the program reads back to
the same values, and names the installed examples.
}
\usage{
settle_parameters(file)
\method{print}{settle_parameters}(x, ...)
write_settle_parameters(p, file)
settle_example(name = "default.ini")
}
\arguments{
\item{file}{the name of a parameter file.}
\item{x, p}{a \code{settle_parameters} record, or a named list of the twenty keys.}
\item{name}{one of \code{"default.ini"}, \code{"fit.ini"}, \code{"observed.txt"} (the
tutorial's fit), \code{"cohort.ini"}, \code{"cohort_observed.txt"}, \code{"cohort_counts.txt"}
(one observed cohort, for the multinomial likelihood).}
\item{...}{not used.}
}
\details{
The reader scans forward for each key at the start of a line, in the file's order; a key it does
not find keeps its default. What the program would say on its error stream about the file (a key
with no number after it, a key not found) becomes an R warning with the same text. A file that
cannot be opened is an R error: \code{Cannot open FILE.}

A record is a named list; change a value with \code{p$meanx <- 7}. The integer keys
(\code{simulate}, \code{immortal}, \code{fitmodel}, \code{real_N}) must hold whole numbers.
\code{write_settle_parameters} writes every key with the digits that read back to the same value.
}
\value{
\code{settle_parameters}: an object of class \code{settle_parameters}, a named list of the twenty
keys. \code{write_settle_parameters}: \code{file}, invisibly. \code{settle_example}: the path of
the installed file.
}
\examples{
p <- settle_parameters(settle_example("default.ini"))
p
p$meanx <- 7
file <- tempfile(fileext = ".ini")
write_settle_parameters(p, file)
identical(settle_parameters(file), p)
}
