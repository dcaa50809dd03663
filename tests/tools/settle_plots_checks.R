# Checks of the plotting functions on small fixture files, run by plot_settle_test.cpp:
#
#   Rscript settle_plots_checks.R TOOLS_FOLDER CHECK FIXTURE_FOLDER
#
# Prints "ok" when every expectation of CHECK holds; otherwise one line per broken expectation on
# standard error and status 1.
args <- commandArgs(trailingOnly = TRUE)
source(file.path(args[[1]], "settle_plots.R"))
check <- args[[2]]
folder <- args[[3]]

failures <- character(0)
expect <- function(ok, ...) {
  if (!isTRUE(ok)) failures <<- c(failures, paste0(...))
}
same_numbers <- function(got, want, tolerance = 1e-9) {
  length(got) == length(want) && all(abs(got - want) < tolerance)
}

# The built data of the layers drawn with one geom, one data frame per layer.
layers_of <- function(plot, geom) {
  built <- ggplot_build(plot)
  drawn <- vapply(built$plot$layers, function(layer) inherits(layer$geom, geom), TRUE)
  built$data[drawn]
}

# One series of a layer's built data, in time order; a ribbon carries its series as its fill.
series_rows <- function(data, label) {
  key <- if (all(is.na(data$colour))) data$fill else data$colour
  rows <- data[key == SERIES_COLOURS[[label]], ]
  rows[order(rows$x), ]
}

fixture <- function(name) read.table(file.path(folder, name), header = TRUE)

# Each curve of a layer is the named column of the fixture, series by series.
expect_curves <- function(data, what, times, table) {
  for (column in names(SERIES)) {
    rows <- series_rows(data, SERIES[[column]])
    expect(same_numbers(rows$x, times) && same_numbers(rows$y, table[[column]]),
           what, " of ", column, ": drawn (", paste(rows$x, rows$y, collapse = "; "),
           "), want the fixture's column")
  }
}

checks <- list()

# settle.txt and expected.txt of the fixture: the means are points with ribbons where a standard
# error exists, the exact curves lines, both on one time axis with the replicates below.
checks$exact_over_means <- function() {
  stats <- fixture("settle.txt")
  exact <- fixture("expected.txt")
  parts <- plot_settlement(read_statistics(file.path(folder, "settle.txt")),
                           read_expected(file.path(folder, "expected.txt")))
  lines <- layers_of(parts$settled, "GeomLine")
  points <- layers_of(parts$settled, "GeomPoint")
  expect(length(lines) == 1 && length(points) == 1, "want one line layer and one point layer, got ",
         length(lines), " and ", length(points))
  expect_curves(lines[[1]], "exact line", exact$time, exact)
  expect_curves(points[[1]], "mean point", stats$time, stats)
  ribbons <- layers_of(parts$settled, "GeomRibbon")[[1]]
  for (column in names(SERIES)) {
    se <- stats[[paste0("var_", column)]]
    rows <- series_rows(ribbons, SERIES[[column]])
    has_se <- !is.na(se)
    expect(same_numbers(rows$x, stats$time[has_se]) &&
             same_numbers(rows$ymin, stats[[column]][has_se] - se[has_se]) &&
             same_numbers(rows$ymax, stats[[column]][has_se] + se[has_se]),
           "ribbon of ", column, " is not mean -+ se on the rows with a standard error")
  }
  steps <- layers_of(parts$replicates, "GeomStep")[[1]]
  expect(same_numbers(steps$y[order(steps$x)], stats$n), "replicates panel is not the n column")
  x_range <- function(plot) ggplot_build(plot)$layout$panel_params[[1]]$x.range
  expect(same_numbers(x_range(parts$settled), x_range(parts$replicates)),
         "the two panels do not share their time axis")
  expect(x_range(parts$settled)[[2]] >= max(exact$time),
         "the time axis ends before the last row of the exact curve")
  # A proportion label of the right-hand axis stands where its count times 1000 stands on the left;
  # the axis places its breaks to a thousandth of the panel's height.
  params <- ggplot_build(parts$settled)$layout$panel_params[[1]]
  proportions <- as.numeric(params$y.sec$get_labels())
  at_count <- (proportions * 1000 - params$y.range[[1]]) / diff(params$y.range)
  expect(length(proportions) > 1 && same_numbers(params$y.sec$break_positions(), at_count, 2e-3),
         "right-hand axis labels ", paste(proportions, collapse = " "),
         " are not the left-hand counts over 1000")
  # Without an exact curve the means are lines, as the sweep draws them.
  alone <- plot_settlement(read_statistics(file.path(folder, "settle.txt")))
  expect(length(layers_of(alone$settled, "GeomPoint")) == 0, "means drawn as points alone")
  expect_curves(layers_of(alone$settled, "GeomLine")[[1]], "mean line", stats$time, stats)
}

# settle.txt of the fixture holds its header only: nothing to draw from it, and the exact curve
# alone when there is one.
checks$no_rows <- function() {
  statistics <- read_statistics(file.path(folder, "settle.txt"))
  expect(nrow(statistics) == 0, "a header-only statistics file gave ", nrow(statistics), " rows")
  nothing <- plot_settlement(statistics)
  expect(is.null(nothing$settled) && is.null(nothing$replicates),
         "a picture from a statistics file without rows")
  exact <- fixture("expected.txt")
  parts <- plot_settlement(statistics, read_expected(file.path(folder, "expected.txt")))
  expect(is.null(parts$replicates), "a replicates panel without statistics rows")
  geoms <- vapply(parts$settled$layers, function(layer) class(layer$geom)[[1]], "")
  expect(identical(geoms, "GeomLine"), "layers ", paste(geoms, collapse = " "), ", want one line")
  expect_curves(layers_of(parts$settled, "GeomLine")[[1]], "exact line", exact$time, exact)
}

# Every pair of colours of a picture stays apart for normal vision and the three kinds of
# dichromacy, in CIEDE2000 units. 15 is a difference seen at a glance between neighbouring tiles;
# the orange and vermillion of an earlier policy palette, which readers mixed up, came to 12.5 for
# deuteranopes. Tritanopes (about 1 in 10,000) get 10: within the Okabe-Ito colours no six keep
# 15 apart for them.
checks$palettes <- function() {
  simulations <- list(normal = identity, deuteranopia = colorspace::deutan,
                      protanopia = colorspace::protan, tritanopia = colorspace::tritan)
  least <- c(normal = 15, deuteranopia = 15, protanopia = 15, tritanopia = 10)
  palettes <- list(policy = COLOURS, series = SERIES_COLOURS)
  for (palette in names(palettes)) {
    colours <- palettes[[palette]]
    for (vision in names(simulations)) {
      seen <- t(grDevices::col2rgb(simulations[[vision]](unname(colours))))
      distance <- farver::compare_colour(seen, seen, "rgb", method = "cie2000")
      diag(distance) <- Inf
      closest <- which(distance == min(distance), arr.ind = TRUE)[1, ]
      expect(min(distance) >= least[[vision]], palette, " palette, ", vision, ": '",
             names(colours)[closest[[1]]], "' and '", names(colours)[closest[[2]]], "' are ",
             round(min(distance), 1), " apart, want ", least[[vision]])
    }
  }
}

if (is.null(checks[[check]])) {
  message("no check named ", check)
  quit(save = "no", status = 2)
}
checks[[check]]()
if (length(failures) > 0) {
  writeLines(failures, stderr())
  quit(save = "no", status = 1)
}
cat("ok\n")
