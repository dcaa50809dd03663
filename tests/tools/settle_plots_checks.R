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
  drawn <- geoms[geoms != "GeomBlank"]
  expect(identical(drawn, "GeomLine"), "layers ", paste(drawn, collapse = " "), ", want one line")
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

# observed.txt and expected.txt of the fixture: the observations are points at steps 0, 2, ...,
# the fitted curves the expected counts over 1000, for the two substrates and not the total.
checks$fit <- function() {
  exact <- fixture("expected.txt")
  observed <- read.table(file.path(folder, "observed.txt"), header = FALSE, fill = TRUE)
  picture <- plot_fit(read_observed(file.path(folder, "observed.txt")),
                      read_expected(file.path(folder, "expected.txt")))
  points <- layers_of(picture, "GeomPoint")[[1]]
  lines <- layers_of(picture, "GeomLine")[[1]]
  steps <- 2 * (seq_len(nrow(observed)) - 1)
  for (substrate in list(c("ona", "V1"), c("onb", "V2"))) {
    label <- SERIES[[substrate[[1]]]]
    rows <- series_rows(points, label)
    want <- suppressWarnings(as.numeric(observed[[substrate[[2]]]]))
    expect(same_numbers(rows$x, steps[!is.na(want)]) && same_numbers(rows$y, want[!is.na(want)]),
           "observed points of ", label, ": drawn (", paste(rows$x, rows$y, collapse = "; "), ")")
    rows <- series_rows(lines, label)
    expect(same_numbers(rows$x, exact$time) &&
             same_numbers(rows$y, exact[[substrate[[1]]]] / 1000),
           "fitted line of ", label, " is not the expected count over 1000")
  }
  expect(nrow(series_rows(lines, SERIES$settled)) == 0, "the fit picture draws the total")
}

# profile.tsv and truth.ini of the fixture: each point's rise above the least objective of the
# whole table, the panels in the order of the fitted keys, the level line, the truth of the keys
# profiled, and infinite objectives on the top edge.
checks$profiles <- function() {
  table <- read.delim(file.path(folder, "profile.tsv"), check.names = FALSE)
  least <- min(table$objective[is.finite(table$objective)])
  profile <- read_profile(file.path(folder, "profile.tsv"))
  truth <- read_truth(file.path(folder, "truth.ini"))
  built <- ggplot_build(plot_profiles(profile, truth))
  geoms <- vapply(built$plot$layers, function(layer) class(layer$geom)[[1]], "")
  panels <- built$layout$layout
  panel_of <- function(data) as.character(panels$parameter[match(data$PANEL, panels$PANEL)])
  held <- unique(table$parameter)
  want_order <- FITTED_KEYS[FITTED_KEYS %in% held]
  expect(identical(as.character(panels$parameter[order(panels$PANEL)]), want_order),
         "panels ", paste(panels$parameter, collapse = " "), ", want ", paste(want_order, collapse = " "))
  drawn <- built$data[[which(geoms == "GeomPoint")[[1]]]]
  finite <- table[is.finite(table$objective), ]
  for (key in held) {
    rows <- drawn[panel_of(drawn) == key, ]
    rows <- rows[order(rows$x), ]
    want <- finite[finite$parameter == key, ]
    want <- want[order(want$value), ]
    expect(same_numbers(rows$x, want$value) && same_numbers(expm1(rows$y), want$objective - least,
                                                            1e-6),
           "profile points of ", key, ": drawn (", paste(rows$x, expm1(rows$y), collapse = "; "),
           "), want the objective above ", least)
  }
  level <- built$data[[which(geoms == "GeomHline")]]
  expect(same_numbers(unique(expm1(level$yintercept)), 1.92, 1e-9), "level line not at 1.92")
  marks <- built$data[[which(geoms == "GeomVline")]]
  want_truth <- truth[intersect(names(truth), held)]
  got_truth <- stats::setNames(marks$xintercept, panel_of(marks))
  expect(setequal(names(got_truth), names(want_truth)) &&
           same_numbers(got_truth[names(want_truth)], unname(want_truth)),
         "truth marks ", paste(names(got_truth), got_truth, collapse = "; "))
  infinite <- built$data[[which(geoms == "GeomPoint")[[2]]]]
  want_infinite <- table[!is.finite(table$objective), ]
  expect(nrow(infinite) == nrow(want_infinite) && all(infinite$y == Inf) &&
           setequal(paste(panel_of(infinite), infinite$x),
                    paste(want_infinite$parameter, want_infinite$value)),
         "infinite objectives not marked on the top edge of their panels")
  # the points within the level of one profile, drawn on the panels of the others at their values
  others <- built$data[[which(geoms == "GeomPoint")[[3]]]]
  within <- finite[finite$objective - least <= 1.92, ]
  want_others <- do.call(rbind, lapply(held, function(key) {
    rows <- within[within$parameter != key, ]
    data.frame(panel = rep(key, nrow(rows)), x = rows[[key]], rise = rows$objective - least)
  }))
  expect(nrow(others) == nrow(want_others) &&
           setequal(paste(panel_of(others), others$x, signif(expm1(others$y), 6)),
                    paste(want_others$panel, want_others$x, signif(want_others$rise, 6))),
         "points of other profiles within the level: drawn (",
         paste(panel_of(others), others$x, expm1(others$y), collapse = "; "), ")")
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
