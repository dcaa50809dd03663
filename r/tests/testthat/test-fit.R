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
  # parm by name or by place in coef(), as for confint() of other fits; fixed ones have none
  expect_identical(confint(fit, 5), confint(fit)["delta", , drop = FALSE])
  expect_identical(confint(fit, c("meanx", "gamma")), confint(fit)["meanx", , drop = FALSE])
  expect_identical(confint(fit, c("meanx", "delta")), confint(fit)[c("meanx", "delta"), ])
  expect_identical(rownames(confint(fit, c(10, 5))), c("meanx", "delta"))
  for (parm in list(1, "lamda_ad", "nothing", NA)) {
    expect_error(confint(fit, parm), "no free parameter of the fit \\(delta, meanx\\)")
  }
  for (level in list(0.9, NA, c(0.95, 0.9), "0.95")) {
    expect_error(confint(fit, level = level), "95 % intervals")
  }
  all_fixed <- settle_fit(example_parameters("fit.ini"), settle_example("observed.txt"),
                          profile = TRUE, fix = names(coef(fit)), seed = 4)
  expect_identical(dim(confint(all_fixed)), c(0L, 2L))
  # the seed as the program's --seed takes it, to run the fit again there
  round_seed <- settle_fit(example_parameters("fit.ini"), settle_example("observed.txt"),
                           fix = names(coef(fit)), seed = 1e5)
  expect_output(print(round_seed), "search, seed 100000\n")
  expect_output(print(summary(round_seed)), "search, seed 100000\n")
  table <- summary(fit)$table
  expect_identical(table$parameter, names(coef(fit)))
  expect_identical(table$determined[table$parameter == "meanx"], report$meanx_identified == 1)
  expect_output(print(fit), "objective at the answer")
  expect_output(print(summary(fit)), "determined")
})

# The log-likelihood of one cohort's counts, sum n ln p over the cells (without the multinomial
# coefficient), from the exact curve at `p`: computed here from settle_expected().
cohort_log_likelihood <- function(p, counts) {
  curve <- settle_expected(p)[counts$step + 1, ]
  last <- nrow(counts)
  n <- c(diff(c(0, counts$adult)), diff(c(0, counts$biofilm)),
         p$real_N - counts$adult[last] - counts$biofilm[last])
  probability <- c(diff(c(0, curve$ona)), diff(c(0, curve$onb)),
                   1000 - curve$ona[last] - curve$onb[last]) / 1000
  sum(ifelse(n == 0, 0, n * log(probability)))
}

test_that("a multinomial fit is the program's, and logLik() is the log-likelihood but a constant", {
  counts_file <- settle_example("cohort_counts.txt")
  run <- run_program(c("--seed", "2", "--objective", "exact", "--optimizer", "local",
                       "--likelihood", "multinomial", "--observations", "counts.txt",
                       "--fix", paste(FIXED, collapse = ","), "--fit-report", "r.tsv",
                       "--write-fitted", "f.ini", "cohort.ini"),
                     list(cohort.ini = settle_example("cohort.ini"), counts.txt = counts_file))
  expect_identical(run$status, 0L)
  cohort <- example_parameters("cohort.ini")
  multinomial_fit <- function(fix) {
    settle_fit(cohort, counts_file, optimizer = "local", likelihood = "multinomial", fix = fix,
               seed = 2)
  }
  fit <- multinomial_fit(FIXED)
  expect_identical(fit$parameters, settle_parameters(in_run(run, "f.ini")))
  report <- utils::read.delim(in_run(run, "r.tsv"), check.names = FALSE)
  same <- setdiff(names(report), "seconds")
  expect_identical(fit$report[same], report[same])
  # Fits with different answers to the same counts: their logLik() differ as the log-likelihoods.
  counts <- utils::read.table(counts_file, header = TRUE)
  others <- list(multinomial_fit(c(FIXED, "delta")), multinomial_fit(setdiff(FIXED, "gamma")))
  for (other in others) {
    expect_false(identical(coef(other), coef(fit)))
    expect_equal(as.numeric(logLik(fit)) - as.numeric(logLik(other)),
                 cohort_log_likelihood(fit$parameters, counts) -
                   cohort_log_likelihood(other$parameters, counts), tolerance = 1e-9)
  }
  expect_output(print(summary(fit)), paste0("deviance ", format(report$deviance, digits = 8)))
  # the cells counted are those the model gives a chance, not all the cells of the counts
  expect_lt(report$cells, 2 * nrow(counts) + 1)
  expect_output(print(summary(fit)),
                sprintf("on %d degrees of freedom \\(%d cells with p > 0, %d of them with",
                        report$deviance_df, report$cells, report$small_cells))
  expect_identical(attr(logLik(fit), "df"), 2L)
  expect_identical(attr(logLik(others[[2]]), "df"), 3L)
  expect_equal(AIC(fit), 2 * 2 - 2 * as.numeric(logLik(fit)))
  expect_error(logLik(small_fit()), 'likelihood = "multinomial"')
})

test_that("observations from a data frame or a matrix are those of the file", {
  from_file <- small_fit()
  table <- utils::read.table(settle_example("observed.txt"))
  expect_identical(coef(small_fit(table)), coef(from_file))
  expect_identical(coef(small_fit(as.matrix(table))), coef(from_file))
  cohort_file <- settle_example("cohort_observed.txt")
  cohort_fit <- function(observed) {
    settle_fit(example_parameters("cohort.ini"), observed, optimizer = "local",
               likelihood = "multinomial", fix = FIXED, seed = 3)
  }
  expect_identical(coef(cohort_fit(utils::read.table(cohort_file))), coef(cohort_fit(cohort_file)))
})

test_that("observations that no point scores give a fit whose value is not a number", {
  # beyond single precision the observation is infinite, and the objective is nowhere a number
  table <- utils::read.table(settle_example("observed.txt"))
  table[1, 1] <- 1e39
  fit <- suppressWarnings(small_fit(table))
  expect_true(is.nan(fit$value))
  expect_false(anyNA(coef(fit)))
})

test_that("what the reader says about an observations file is an R warning with its text", {
  lines <- readLines(settle_example("observed.txt"))
  lines[3] <- sub(" ", ",", lines[3])
  path <- withr::local_tempfile(fileext = ".txt")
  writeLines(lines, path)
  run <- run_program(c("--seed", "1", "--objective", "exact", "--optimizer", "local", "--fix",
                       paste(FIXED, collapse = ","), "--observations", "o.txt", "fit.ini"),
                     list(fit.ini = settle_example("fit.ini"), o.txt = path))
  expected <- gsub("o.txt", path, grep("^Warning", run$stderr, value = TRUE), fixed = TRUE)
  expect_length(expected, 1)
  got <- character(0)
  withCallingHandlers(
    settle_fit(example_parameters("fit.ini"), path, optimizer = "local", fix = FIXED, seed = 1),
    warning = function(w) {
      got <<- c(got, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(got, expected)
})

test_that("observations of a data frame outside [0, 1] are used after a warning, as a file's", {
  table <- utils::read.table(settle_example("observed.txt"))
  negative <- table
  negative[7, 2] <- -0.5
  cases <- list(
    list(observed = table * 100,
         warning = paste("^observed row 1 holds 4.41, not a proportion from 0 to 1, as 29 more",
                         "rows do; such values are used as they are\\.$")),
    list(observed = negative,
         warning = "^observed row 7 holds -0.5, not a proportion from 0 to 1; such"))
  for (case in cases) {
    expect_warning(settle_fit(example_parameters("fit.ini"), case$observed, optimizer = "local",
                              fix = FIXED, seed = 1),
                   case$warning)
  }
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
  falling <- utils::read.table(settle_example("cohort_observed.txt"))
  falling[13, 1] <- falling[12, 1] - 0.01
  expect_error(settle_fit(example_parameters("cohort.ini"), falling, likelihood = "multinomial"),
               "^observed, line 13: .*cumulative")
  no_larvae <- example_parameters("cohort.ini")
  no_larvae$real_N <- 0L
  cohort_file <- settle_example("cohort_observed.txt")
  for (cohort in list(cohort_file, utils::read.table(cohort_file))) {
    expect_error(settle_fit(no_larvae, cohort, likelihood = "multinomial"),
                 "^The multinomial likelihood needs real_N, .* it is 0\\.$")
  }
  expect_error(settle_fit(p, observed, objective = "simulated", likelihood = "multinomial"),
               'needs objective = "exact"')
  # the program's refusal of counts under the pseudo-likelihood, in the words of the argument
  expect_error(settle_fit(p, settle_example("cohort_counts.txt")),
               paste0("cohort_counts\\.txt holds numbers settled by step .*: they need ",
                      'likelihood = "multinomial"\\.$'))
  no_cohorts <- p
  no_cohorts$fitmodel <- 0L
  expect_error(settle_fit(no_cohorts, observed, objective = "simulated"), "p\\$fitmodel cohorts")
  expect_error(settle_fit(p, observed, fix = "nothing"), "'fix' must name fitted parameters")
  expect_error(settle_fit(p, observed, threads = 0), "'threads' must be a whole number")
  expect_error(settle_fit(p, observed, restarts = 2), "'restarts' needs optimizer = \"simplex\"")
  # refused as the program refuses --profile and --starts with them, before any search runs
  expect_error(settle_fit(p, observed, objective = "simulated", profile = TRUE,
                          fix = c(FIXED, "delta", "meanx"), seed = 1),
               'profile = TRUE needs objective = "exact"')
  for (optimizer in c("local", "simplex")) {
    expect_error(settle_fit(p, observed, optimizer = optimizer, starts = 3, fix = FIXED, seed = 1),
                 "'starts' needs optimizer = \"global\"")
  }
  expect_error(settle_fit(p, observed, optimizer = "simplex", max_evaluations = 100),
               "'max_evaluations' needs optimizer")
  expect_error(settle_fit(p, observed, bounds = BOUNDS[-1, ], seed = 1),
               "^Bounds file 'bounds': no line for lamda_ad\\.$")
  expect_error(settle_fit(p, observed, bounds = "no/such/bounds.txt"),
               "^Cannot open no/such/bounds\\.txt\\.$")
  without <- settle_fit(p, observed, optimizer = "local", fix = FIXED, seed = 1)
  expect_error(confint(without), "profile = TRUE")
  expect_output(print(summary(without)), "no profiles")
})

test_that("a bounds data frame is read by its column names, and factors by their labels", {
  p <- example_parameters("fit.ini")
  bounded <- function(bounds) {
    fit <- settle_fit(p, settle_example("observed.txt"), optimizer = "local", fix = FIXED,
                      bounds = bounds, seed = 4, threads = 1)
    fit$report[setdiff(names(fit$report), "seconds")]
  }
  # read.table() of a bounds file whose numbers one text spoils gives factors (or text)
  as_factors <- data.frame(lapply(BOUNDS, factor))
  cases <- list(reordered = BOUNDS[c("upper", "parameter", "lower")],
                more = cbind(note = "from the pilot", BOUNDS), factors = as_factors,
                text = data.frame(lapply(BOUNDS, as.character)))
  expected <- bounded(BOUNDS)
  for (name in names(cases)) expect_identical(bounded(cases[[name]]), expected, label = name)
  spoiled <- BOUNDS
  spoiled$upper <- as.character(spoiled$upper)
  spoiled$upper[6] <- "2,5"
  expect_error(bounded(spoiled), "^Bounds file 'bounds', line 6: delta .*'2,5'")
})
