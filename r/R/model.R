# The decision table, the simulated cohorts and the exact expected curve of a parameter record.

DECISION_CODES <- c("F", "E", "A", "B", "R", "D")

settle_decide <- function(p) {
  solved <- .Call(settle_decide_, parameter_values(p))
  cells <- utils::read.table(text = solved$report, comment.char = "t",
                             col.names = c("time", "energy", "d1", "d2", "d3", "fitness"))
  # the table's codes by time 0..60 and energy 0..20
  codes <- matrix(intToUtf8(solved$codes, multiple = TRUE), ncol = 21, byrow = TRUE)
  code <- codes[cbind(cells$time + 1, cells$energy + 1)]
  labels <- plotting()$CODES[DECISION_CODES]
  decision <- factor(code, levels = DECISION_CODES, labels = labels)
  structure(data.frame(time = cells$time, energy = cells$energy, decision = decision,
                       code = code, fitness = cells$fitness),
            class = c("settle_decision", "data.frame"))
}

check_whole <- function(value, what, low, high) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != round(value) ||
      value < low || value > high) {
    stop("'", what, "' must be a whole number from ", format(low, scientific = FALSE), " to ",
         format(high, scientific = FALSE), call. = FALSE)
  }
  value
}

# A whole number of one of the library's options (`what` as the R argument names it), checked
# against the library's own limits of the option.
check_option <- function(value, what) {
  if (is.null(cache$limits)) cache$limits <- .Call(settle_option_limits_)
  row <- match(gsub("_", "-", what, fixed = TRUE), cache$limits$name)
  check_whole(value, what, cache$limits$low[row], cache$limits$high[row])
}

# After the user pressed Ctrl-C during a computation that the library stopped: an interrupt
# condition, which tryCatch(interrupt = ) catches as it would R's own.
stopped <- function(message) {
  stop(structure(class = c("interrupt", "error", "condition"),
                 list(message = message, call = NULL)))
}

# The program's seed when none is given: the clock's seconds.
clock_seed <- function() floor(as.numeric(Sys.time()))

settle_simulate <- function(p, replicates = p$simulate, seed = NULL) {
  values <- parameter_values(p)
  values[which(key_table()$name == "simulate")] <-
    check_whole(replicates, "replicates", INTEGER_LOW, .Machine$integer.max)
  seed <- if (is.null(seed)) clock_seed() else check_option(seed, "seed")
  columns <- .Call(settle_simulate_, values, seed)
  if (is.null(columns)) stopped("The simulation was stopped before its end.")
  simulation <- frame_of(columns, "settle_simulation")
  attr(simulation, "seed") <- seed
  simulation
}

# A data frame of equal columns, made without data.frame()'s checks: settle_expected() is meant
# to be called in an R user's own optimiser, thousands of times.
frame_of <- function(columns, class) {
  structure(columns, class = c(class, "data.frame"), row.names = c(NA, -length(columns[[1]])))
}

settle_expected <- function(p) {
  frame_of(.Call(settle_expected_, parameter_values(p)), "settle_expected")
}
