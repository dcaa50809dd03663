# Fits of the ten fitted parameters to 30 observed pairs of settlement proportions.

OBSERVED_ROWS <- 30

# The observations as the library takes them: the name of a file, which its reader reads, or a
# 30 x 2 matrix of proportions (adult substrate, biofilmed substrate).
observed_matrix <- function(observed) {
  if (is.character(observed) && length(observed) == 1 && !is.na(observed)) {
    return(path.expand(observed))
  }
  if (is.data.frame(observed)) observed <- as.matrix(observed)
  if (!is.matrix(observed) || !is.numeric(observed) || nrow(observed) != OBSERVED_ROWS ||
      ncol(observed) != 2 || anyNA(observed)) {
    stop("'observed' must be a file name, or a data frame or matrix of 30 rows and 2 columns ",
         "of numbers (the proportions settled on adult and on biofilmed substrate by steps ",
         "0, 2, ..., 58)", call. = FALSE)
  }
  observed <- matrix(as.numeric(observed), ncol = 2)
  warn_outside(observed)
  observed
}

# Proportions outside [0, 1], such as percentages, are used as they are, as the reader uses
# those of a file; and as for a file, the user hears of it.
warn_outside <- function(observed) {
  outside <- !(observed >= 0 & observed <= 1)
  rows <- which(rowSums(outside) > 0)
  if (length(rows) == 0) return(invisible())
  value <- observed[rows[1], outside[rows[1], ]][1]
  more <- length(rows) - 1
  warning("observed row ", rows[1], " holds ", format(value, digits = 9),
          ", not a proportion from 0 to 1",
          if (more > 0) paste0(", as ", more, if (more == 1) " more row does" else " more rows do"),
          "; such values are used as they are.", call. = FALSE)
}

# A bounds file for the fit: a path as it is, a data frame of `parameter`, `lower`, `upper` (by
# those names when it has them, else its first three columns) written into the fit's folder.
# Numbers are written with every digit; any other column (a factor, text) as its labels read, so
# that the bounds reader sees what the user wrote rather than a factor's codes.
bounds_file <- function(bounds, folder) {
  if (is.null(bounds)) return("")
  if (is.character(bounds) && length(bounds) == 1 && !is.na(bounds)) return(path.expand(bounds))
  if (!is.data.frame(bounds) || ncol(bounds) < 3) {
    stop("'bounds' must be a file name or a data frame of parameter, lower and upper",
         call. = FALSE)
  }
  columns <- c("parameter", "lower", "upper")
  bounds <- if (all(columns %in% names(bounds))) bounds[columns] else bounds[1:3]
  text <- lapply(bounds, function(x) if (is.numeric(x)) sprintf("%.17g", x) else as.character(x))
  path <- file.path(folder, "bounds.txt")
  writeLines(paste(text[[1]], text[[2]], text[[3]]), path)
  path
}

# A whole number of an option, or 0 (the library's default) when it is NULL.
optional_whole <- function(value, what) {
  if (is.null(value)) 0L else as.integer(check_option(value, what))
}

fit_choices <- function(objective, optimizer, likelihood, profile, fix, bounds, threads, restarts,
                        starts, max_evaluations, profile_points, folder) {
  objective <- match.arg(objective, c("exact", "simulated"))
  likelihood <- match.arg(likelihood, c("pseudo", "multinomial"))
  optimizer <- match.arg(optimizer, c("global", "local", "simplex"))
  if (!is.logical(profile) || length(profile) != 1 || is.na(profile)) {
    stop("'profile' must be TRUE or FALSE", call. = FALSE)
  }
  unknown <- setdiff(fix, fitted_keys())
  if (!is.null(fix) && (!is.character(fix) || length(unknown) > 0)) {
    stop("'fix' must name fitted parameters (", paste(fitted_keys(), collapse = ", "), ")",
         call. = FALSE)
  }
  choices <- list(objective = objective, optimizer = optimizer, likelihood = likelihood,
                  profile = profile, fix = paste(unique(fix), collapse = ","),
                  bounds = bounds_file(bounds, folder),
                  threads = optional_whole(threads, "threads"),
                  restarts = as.integer(check_option(restarts, "restarts")),
                  starts = optional_whole(starts, "starts"),
                  max_evaluations = optional_whole(max_evaluations, "max_evaluations"),
                  profile_points = optional_whole(profile_points, "profile_points"))
  # choices that do not go together are refused by the compiled code, as the program refuses them
  choices
}

settle_fit <- function(p, observed, objective = "exact", optimizer = "global",
                       likelihood = "pseudo", profile = FALSE, fix = NULL, bounds = NULL,
                       seed = NULL, threads = NULL, restarts = 0, starts = NULL,
                       max_evaluations = NULL, profile_points = NULL) {
  values <- parameter_values(p)
  observed <- observed_matrix(observed)
  seed <- if (is.null(seed)) clock_seed() else check_option(seed, "seed")
  # The fit writes its report, its fitted parameters, its curve and its profiles as the program
  # does, into a folder of its own, which is read back and removed.
  folder <- tempfile("settle-fit-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  choices <- fit_choices(objective, optimizer, likelihood, profile, fix, bounds, threads,
                         restarts, starts, max_evaluations, profile_points, folder)
  if (choices$objective == "simulated" && p$fitmodel < 1) {
    stop("the simulated objective simulates p$fitmodel cohorts at each point: set it to 1 or more",
         call. = FALSE)
  }
  run <- .Call(settle_fit_, values, observed, choices, seed, folder)
  for (message in run$warnings) warning(message, call. = FALSE)
  # every thread of the fit has ended by now
  if (run$interrupted) stopped("The fit was stopped before its end.")
  if (run$status != 0) {
    message <- run$messages[length(run$messages)]
    # a bounds table is written into the fit's folder, which the user never named
    message <- gsub(file.path(folder, "bounds.txt"), "'bounds'", message, fixed = TRUE)
    stop(message, call. = FALSE)
  }
  report <- utils::read.delim(file.path(folder, "report.tsv"), check.names = FALSE)
  fit <- list(
    parameters = suppressWarnings(settle_parameters(file.path(folder, "fitted.ini"))),
    value = report$best_value,
    converged = report$converged == 1,
    evaluations = report$evaluations,
    objective = choices$objective,
    likelihood = choices$likelihood,
    optimizer = report$optimizer,
    free = setdiff(fitted_keys(), fix),
    start = as_settle_parameters(values),
    observed = as.data.frame(run$observed),
    expected = frame_of(as.list(utils::read.table(file.path(folder, "expected.txt"),
                                                  header = TRUE)), "settle_expected"),
    report = report,
    profile = if (profile) utils::read.delim(file.path(folder, "profile.tsv"),
                                             check.names = FALSE),
    console = run$console,
    messages = run$messages,
    seed = seed)
  structure(fit, class = "settle_fit")
}

coef.settle_fit <- function(object, ...) {
  unlist(object$parameters[fitted_keys()])
}

# Under the multinomial likelihood the objective is half the deviance, sum n ln(n / (N p)), so
# minus it is sum n ln p - sum n ln(n / N): the log-likelihood less terms of the counts alone,
# which cancel between fits to the same data.
logLik.settle_fit <- function(object, ...) {
  if (!identical(object$likelihood, "multinomial")) {
    stop('logLik() needs a fit with likelihood = "multinomial": the pseudo-likelihood is not ',
         "a likelihood of the observations", call. = FALSE)
  }
  structure(-object$value, df = length(object$free), nobs = object$parameters$real_N,
            class = "logLik")
}

# The free parameters among those that `parm` names, or numbers by their places in coef(), as
# confint() takes it, in the order asked for, as confint() of other fits keeps it; fixed
# parameters have no interval.
interval_keys <- function(object, parm) {
  if (is.numeric(parm)) parm <- names(coef(object))[parm]
  keys <- intersect(parm, object$free)
  if (length(keys) == 0) {
    stop("'parm' names no free parameter of the fit (", paste(object$free, collapse = ", "), ")",
         call. = FALSE)
  }
  keys
}

confint.settle_fit <- function(object, parm, level = 0.95, ...) {
  if (is.null(object$profile)) {
    stop("confint() needs the profiles of the fit: fit with profile = TRUE", call. = FALSE)
  }
  if (!is.numeric(level) || length(level) != 1 || !isTRUE(level == 0.95)) {
    stop("the profile intervals are 95 % intervals", call. = FALSE)
  }
  keys <- object$free
  if (!missing(parm)) keys <- interval_keys(object, parm)
  # a fit with every parameter fixed has no interval, and then no row
  column <- function(suffix) {
    vapply(keys, function(k) as.numeric(object$report[[paste0(k, suffix)]]), 0)
  }
  intervals <- cbind(column("_low"), column("_high"))
  dimnames(intervals) <- list(keys, c("2.5 %", "97.5 %"))
  intervals
}

summary.settle_fit <- function(object, ...) {
  keys <- fitted_keys()
  table <- data.frame(parameter = keys, value = unname(coef(object)), free = keys %in% object$free)
  if (!is.null(object$profile)) {
    column <- function(suffix) {
      vapply(keys, function(k) as.numeric(object$report[[paste0(k, suffix)]]), 0)
    }
    # a fixed parameter has no interval
    table$low <- ifelse(table$free, unname(column("_low")), NA)
    table$high <- ifelse(table$free, unname(column("_high")), NA)
    table$determined <- ifelse(table$free, unname(column("_identified")) == 1, NA)
  }
  structure(list(table = table, fit = object), class = "summary.settle_fit")
}

describe_fit <- function(x) {
  cat("settle fit: ", x$objective, " objective, ", x$likelihood, " likelihood, ", x$optimizer,
      " search, seed ", format(x$seed, scientific = FALSE), "\n", sep = "")
  cat("objective at the answer: ", format(x$value, digits = 10), if (x$converged) "" else
        " (the search stopped at its budget)", "; ", x$evaluations, " evaluations\n", sep = "")
}

print.settle_fit <- function(x, ...) {
  describe_fit(x)
  print(coef(x), digits = 6)
  invisible(x)
}

print.summary.settle_fit <- function(x, ...) {
  describe_fit(x$fit)
  report <- x$fit$report
  if (!is.null(report$deviance)) {
    cat("deviance ", format(report$deviance, digits = 8), " on ", report$deviance_df,
        " degrees of freedom (", report$cells, " cells with p > 0, ", report$small_cells,
        " of them with an expected count below 5)\n", sep = "")
  }
  table <- x$table
  if (is.null(table$low)) {
    cat("no profiles: fit with profile = TRUE for the intervals\n")
  }
  print(table, row.names = FALSE, digits = 6)
  invisible(x)
}
