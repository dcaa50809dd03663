# The pictures, drawn by the plotting functions that the program's plot scripts use: the package
# installs that file (plots/settle_plots.R) and evaluates it once, on first use, in an environment
# of its own that sees ggplot2 when it is installed.

plotting <- function() {
  if (is.null(cache$plots)) {
    parent <- if (requireNamespace("ggplot2", quietly = TRUE)) asNamespace("ggplot2") else baseenv()
    plots <- new.env(parent = parent)
    source_file <- system.file("plots", "settle_plots.R", package = "settle", mustWork = TRUE)
    for (expression in parse(source_file, keep.source = FALSE)) {
      # The scripts attach ggplot2 themselves; the package leaves the search path alone.
      if (is.call(expression) &&
          deparse(expression[[1]]) %in% c("library", "suppressPackageStartupMessages")) next
      eval(expression, plots)
    }
    cache$plots <- plots
  }
  cache$plots
}

needs_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop("the pictures need the package ggplot2 (Debian: r-cran-ggplot2)", call. = FALSE)
  }
  plotting()
}

draw <- function(picture) {
  if (inherits(picture, "ggplot")) print(picture) else grid::grid.draw(picture)
  invisible(picture)
}

plot.settle_decision <- function(x, ...) {
  plots <- needs_ggplot2()
  # energy 0 is dead at every step; the file lists energies from 1
  policy <- rbind(data.frame(t = x$time, x = x$energy, code = x$code),
                  data.frame(t = 0:60, x = 0, code = "D"))
  policy$action <- factor(plots$CODES[policy$code], levels = plots$CODES)
  draw(plots$plot_policy(policy))
}

plot.settle_simulation <- function(x, expected = NULL, ...) {
  plots <- needs_ggplot2()
  curves <- if (is.null(expected)) NULL else plots$expected_long(as.data.frame(expected))
  draw(plots$compose_settlement(plots$plot_settlement(plots$statistics_long(as.data.frame(x)),
                                                      curves)))
}

plot.settle_expected <- function(x, ...) {
  plots <- needs_ggplot2()
  none <- plots$statistics_long(data.frame(time = numeric(0), n = numeric(0),
                                           settled = numeric(0), var_settled = numeric(0),
                                           ona = numeric(0), var_ona = numeric(0),
                                           onb = numeric(0), var_onb = numeric(0)))
  draw(plots$compose_settlement(plots$plot_settlement(none, plots$expected_long(as.data.frame(x)))))
}

# The observations in the long form of the plotting functions.
observed_long <- function(observed, plots) {
  time <- observed$time
  long <- rbind(data.frame(time = time, series = plots$SERIES$ona, proportion = observed$adult),
                data.frame(time = time, series = plots$SERIES$onb, proportion = observed$biofilm))
  long$series <- factor(long$series, levels = unlist(plots$SERIES))
  long
}

plot.settle_fit <- function(x, which = c("fit", "profiles"), truth = NULL, ...) {
  which <- match.arg(which)
  plots <- needs_ggplot2()
  if (which == "fit") {
    parts <- plots$plot_fit(observed_long(x$observed, plots),
                            plots$expected_long(as.data.frame(x$expected)), report = x$report)
    return(draw(plots$compose_fit(parts)))
  }
  if (is.null(x$profile)) stop("the fit has no profiles: fit with profile = TRUE", call. = FALSE)
  if (nrow(x$profile) == 0) {
    stop("the fit has no profiles to draw: every parameter was fixed", call. = FALSE)
  }
  if (inherits(truth, "settle_parameters")) truth <- unlist(truth[fitted_keys()])
  # the profile table as the plotting functions read it from the file
  path <- tempfile(fileext = ".tsv")
  on.exit(unlink(path))
  utils::write.table(x$profile, path, sep = "\t", quote = FALSE, row.names = FALSE)
  draw(plots$plot_profiles(plots$read_profile(path), truth, plots$answer_of(x$report)))
}
