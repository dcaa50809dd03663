# Fits against the program's fit with the same options. Most parameters are fixed, so that the
# fits take a fraction of a second.

FIXED <- c("lamda_ad", "lamda_bio", "rho1", "rho2", "biofilmed", "gamma", "cost", "phi")

# Bounds inside the defaults, narrower for the two free parameters.
BOUNDS <- data.frame(parameter = c("lamda_ad", "lamda_bio", "rho1", "rho2", "biofilmed", "delta",
                                   "gamma", "phi", "cost", "meanx"),
                     lower = c(rep(0.001, 5), 0.5, 0.01, 0.01, 0.01, 5),
                     upper = c(rep(0.999, 5), 2, 20, 20, 20, 10))

fit_arguments <- c("--seed", "4", "--bounds", "b.txt", "--objective", "exact", "--optimizer", "local",
                   "--fix", paste(FIXED, collapse = ","), "--profile", "profile.tsv",
                   "--profile-points", "5", "--threads", "2", "--expected", "e.txt",
                   "--fit-report", "r.tsv", "--write-fitted", "f.ini", "fit.ini")

small_fit <- function(observed = settle_example("observed.txt"), ...) {
  settle_fit(example_parameters("fit.ini"), observed, optimizer = "local", profile = TRUE,
             fix = FIXED, bounds = BOUNDS, seed = 4, threads = 2, profile_points = 5, ...)
}

test_that("a fit gives the program's answer, profile, intervals and curve", {
  bounds <- withr::local_tempfile()
  writeLines(do.call(paste, BOUNDS), bounds)
  run <- run_program(fit_arguments, list(fit.ini = settle_example("fit.ini"),
                                         observed.txt = settle_example("observed.txt"),
                                         b.txt = bounds))
  expect_identical(run$status, 0L)
  fit <- small_fit()
  expect_identical(fit$parameters, settle_parameters(in_run(run, "f.ini")))
  expect_identical(fit$profile, utils::read.delim(in_run(run, "profile.tsv"), check.names = FALSE))
  report <- utils::read.delim(in_run(run, "r.tsv"), check.names = FALSE)
  same <- setdiff(names(report), "seconds")
  expect_identical(fit$report[same], report[same])
  expected <- utils::read.table(in_run(run, "e.txt"), header = TRUE)
  expect_equal(as.data.frame(fit$expected), expected, tolerance = 0)
  expect_identical(fit$free, c("delta", "meanx"))
  expect_identical(unname(confint(fit)[, 1]), c(report$delta_low, report$meanx_low))
  expect_identical(rownames(confint(fit)), c("delta", "meanx"))
  table <- summary(fit)$table
  expect_identical(table$parameter, names(coef(fit)))
  expect_identical(table$determined[table$parameter == "meanx"], report$meanx_identified == 1)
  expect_output(print(fit), "objective at the answer")
  expect_output(print(summary(fit)), "determined")
})

test_that("observations from a data frame or a matrix are those of the file", {
  from_file <- small_fit()
  table <- utils::read.table(settle_example("observed.txt"))
  expect_identical(coef(small_fit(table)), coef(from_file))
  expect_identical(coef(small_fit(as.matrix(table))), coef(from_file))
})

test_that("bad observations, choices and bounds are R errors", {
  p <- example_parameters("fit.ini")
  observed <- settle_example("observed.txt")
  bad <- list(matrix(0.1, 29, 2), matrix(0.1, 30, 3), data.frame(a = rep("x", 30), b = 1),
              matrix(NA_real_, 30, 2), 7)
  for (observations in bad) {
    expect_error(settle_fit(p, observations), "'observed' must be")
  }
  expect_error(settle_fit(p, "no/such/observed.txt"), "^Cannot open no/such/observed\\.txt\\.$")
  expect_error(settle_fit(p, observed, objective = "neither"), "should be one of")
  no_cohorts <- p
  no_cohorts$fitmodel <- 0L
  expect_error(settle_fit(no_cohorts, observed, objective = "simulated"), "p\\$fitmodel cohorts")
  expect_error(settle_fit(p, observed, fix = "nothing"), "'fix' must name fitted parameters")
  expect_error(settle_fit(p, observed, threads = 0), "'threads' must be a whole number")
  expect_error(settle_fit(p, observed, bounds = BOUNDS[-1, ], seed = 1),
               "^Bounds file 'bounds': no line for lamda_ad\\.$")
  expect_error(settle_fit(p, observed, bounds = "no/such/bounds.txt"),
               "^Cannot open no/such/bounds\\.txt\\.$")
  without <- settle_fit(p, observed, optimizer = "local", fix = FIXED, seed = 1)
  expect_error(confint(without), "profile = TRUE")
  expect_output(print(summary(without)), "no profiles")
})
