# Parameter records: a named list of the twenty keys of a parameter file, in the file's order.

# What the package keeps for the session: the key table, read once from the library, and the
# plotting functions once they are first needed.
cache <- new.env(parent = emptyenv())

# The key table of the library: name, whether the key is an integer, its default, and its place
# among the ten fitted parameters (0 for a key that is not fitted).
key_table <- function() {
  if (is.null(cache$keys)) {
    keys <- .Call(settle_keys_)
    cache$keys <- data.frame(name = keys$name, integer = keys$integer, default = keys$default,
                             fitted = keys$fitted)
  }
  cache$keys
}

# The names of the fitted parameters in the order of the fit report and coef().
fitted_keys <- function() {
  keys <- key_table()
  fitted <- keys[keys$fitted > 0, ]
  fitted$name[order(fitted$fitted)]
}

# The program's integers reach -2147483648, which an R integer cannot hold (it is NA_integer_):
# that one value stays a double.
INTEGER_LOW <- -.Machine$integer.max - 1

as_settle_parameters <- function(values) {
  keys <- key_table()
  p <- stats::setNames(as.list(values), keys$name)
  p[keys$integer] <- lapply(p[keys$integer], function(value) {
    if (value == INTEGER_LOW) value else as.integer(value)
  })
  structure(p, class = "settle_parameters")
}

# The twenty values in key order as the library takes them; an R error for a record that lacks a
# key or holds something the file could not.
parameter_values <- function(p, what = "p") {
  if (!is.list(p)) stop("'", what, "' must be a settle_parameters record or a named list",
                        call. = FALSE)
  keys <- key_table()
  missing <- setdiff(keys$name, names(p))
  if (length(missing) > 0) {
    stop("'", what, "' has no ", paste0("'", missing, "'", collapse = ", "), call. = FALSE)
  }
  fields <- p[keys$name]
  numbers <- vapply(fields, function(value) is.numeric(value) && length(value) == 1, TRUE)
  values <- as.numeric(unlist(fields[numbers], use.names = FALSE))
  if (!all(numbers) || anyNA(values)) {
    name <- keys$name[!numbers][1]
    if (is.na(name)) name <- keys$name[is.na(values)][1]
    stop(what, "$", name, " must be one number", call. = FALSE)
  }
  integers <- values[keys$integer]
  whole <- integers == round(integers) & integers >= INTEGER_LOW &
    integers <= .Machine$integer.max
  if (!all(whole)) {
    stop(what, "$", keys$name[keys$integer][!whole][1], " must be a whole number", call. = FALSE)
  }
  values
}

settle_parameters <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop("'file' must be the name of one parameter file", call. = FALSE)
  }
  read <- .Call(settle_read_parameters_, path.expand(file))
  for (message in read$warnings) warning(message, call. = FALSE)
  as_settle_parameters(read$values)
}

print.settle_parameters <- function(x, ...) {
  values <- vapply(x, function(value) format(value, digits = 15), "")
  cat(paste0(names(x), " ", values, "\n"), sep = "")
  invisible(x)
}

write_settle_parameters <- function(p, file) {
  values <- parameter_values(p)
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop("'file' must be the name of one file", call. = FALSE)
  }
  .Call(settle_write_parameters_, values, path.expand(file))
  invisible(file)
}

EXAMPLES <- c("default.ini", "fit.ini", "observed.txt", "cohort.ini", "cohort_observed.txt",
              "cohort_counts.txt")

settle_example <- function(name = "default.ini") {
  if (!is.character(name) || length(name) != 1 || !name %in% EXAMPLES) {
    stop("'name' must be one of ", paste0('"', EXAMPLES, '"', collapse = ", "), call. = FALSE)
  }
  system.file("extdata", name, package = "settle", mustWork = TRUE)
}
