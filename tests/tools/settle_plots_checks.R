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
  # The caption names the run and its replicates; these ribbons are wide enough to be promised.
  named <- plot_settlement(read_statistics(file.path(folder, "settle.txt")), source = "p.ini, seed 4")
  expect(identical(named$settled$labels$caption, "p.ini, seed 4; 3 replicates of 1000 larvae"),
         "caption '", named$settled$labels$caption, "'")
  expect(grepl("ribbons", named$settled$labels$subtitle), "the subtitle does not mention ribbons")
  # Every replicate running to the end: no replicates panel. Standard errors of a fraction of a
  # larva: the caption says that they are too narrow to show, and the subtitle promises no ribbon.
  steady <- stats
  steady$n <- 3
  for (column in paste0("var_", names(SERIES))) steady[[column]] <- 0.4
  parts <- plot_settlement(statistics_long(steady))
  expect(is.null(parts$replicates), "a replicates panel where no replicate ends early")
  expect(!grepl("ribbon", parts$settled$labels$subtitle) &&
           grepl("too narrow to show as ribbons", parts$settled$labels$caption),
         "narrow ribbons: subtitle '", parts$settled$labels$subtitle, "', caption '",
         parts$settled$labels$caption, "'")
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

# settle.txt of the fixture is a run of one replicate, so there is no standard error to draw: no
# ribbon and none promised, alone or beside another such run, and the caption says why rather than
# calling the errors narrow.
checks$one_replicate <- function() {
  parts <- plot_settlement(read_statistics(file.path(folder, "settle.txt")),
                           source = "p.ini, seed 4")
  ribbons <- layers_of(parts$settled, "GeomRibbon")
  expect(length(ribbons) == 1 && nrow(ribbons[[1]]) == 0, "ribbons drawn without standard errors")
  expect(!grepl("ribbon", parts$settled$labels$subtitle),
         "subtitle '", parts$settled$labels$subtitle, "'")
  expect(identical(parts$settled$labels$caption,
                   "p.ini, seed 4; 1 replicate of 1000 larvae, so no standard errors"),
         "caption '", parts$settled$labels$caption, "'")
  compared <- plot_compare(list(a = read_statistics(file.path(folder, "settle.txt")),
                                b = read_statistics(file.path(folder, "settle.txt"))))
  expect(!grepl("ribbon", compared$labels$subtitle),
         "runs of one replicate compared: subtitle '", compared$labels$subtitle, "'")
}

# Every pair of colours of a picture stays apart for normal vision and the three kinds of
# dichromacy, in CIEDE2000 units. 15 is a difference seen at a glance between neighbouring tiles;
# the orange and vermillion of an earlier policy palette, which readers mixed up, came to 12.5 for
# deuteranopes. Tritanopes (about 1 in 10,000) get 10: within the Okabe-Ito colours no six keep
# 15 apart for them.
# The policy's colours also stay 12 apart in grey print, where six shades from black to white can
# keep no more than about 14 apart; the curves' colours are told apart by their labels there.
checks$palettes <- function() {
  simulations <- list(normal = identity, deuteranopia = colorspace::deutan,
                      protanopia = colorspace::protan, tritanopia = colorspace::tritan,
                      grey = colorspace::desaturate)
  least <- c(normal = 15, deuteranopia = 15, protanopia = 15, tritanopia = 10, grey = 12)
  palettes <- list(policy = COLOURS, series = SERIES_COLOURS)
  for (palette in names(palettes)) {
    colours <- palettes[[palette]]
    for (vision in names(simulations)) {
      if (vision == "grey" && palette != "policy") next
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
# drawn over the fitted curves, the expected counts over 1000, for the two substrates and not the
# total; below, each observation less the curve at its step; the truth's curve dashed; the fit
# report's objective and values in the caption.
checks$fit <- function() {
  exact <- fixture("expected.txt")
  observed <- read.table(file.path(folder, "observed.txt"), header = FALSE, fill = TRUE)
  truth_curve <- read_expected(file.path(folder, "expected.txt"))
  truth_curve$expected <- truth_curve$expected / 2
  report <- read_report(file.path(folder, "report.tsv"))
  parts <- plot_fit(read_observed(file.path(folder, "observed.txt")),
                    read_expected(file.path(folder, "expected.txt")), truth_curve, report)
  geoms <- vapply(parts$fit$layers, function(layer) class(layer$geom)[[1]], "")
  geoms <- geoms[geoms != "GeomBlank"]
  expect(identical(geoms, c("GeomLine", "GeomLine", "GeomPoint")),
         "layers ", paste(geoms, collapse = " "), ", want the truth, the fit, then the points on top")
  built <- ggplot_build(parts$fit)$data
  points <- built[[3]]
  fitted <- built[[2]]
  truth <- built[[1]]
  steps <- 2 * (seq_len(nrow(observed)) - 1)
  residuals <- ggplot_build(parts$residuals)$data
  residual_points <- residuals[[which(vapply(parts$residuals$layers, function(layer)
    inherits(layer$geom, "GeomPoint"), TRUE))]]
  for (substrate in list(c("ona", "V1"), c("onb", "V2"))) {
    label <- SERIES[[substrate[[1]]]]
    rows <- series_rows(points, label)
    want <- suppressWarnings(as.numeric(observed[[substrate[[2]]]]))
    have <- !is.na(want)
    expect(same_numbers(rows$x, steps[have]) && same_numbers(rows$y, want[have]),
           "observed points of ", label, ": drawn (", paste(rows$x, rows$y, collapse = "; "), ")")
    rows <- series_rows(fitted, label)
    expect(same_numbers(rows$x, exact$time) &&
             same_numbers(rows$y, exact[[substrate[[1]]]] / 1000),
           "fitted line of ", label, " is not the expected count over 1000")
    rows <- series_rows(truth, label)
    expect(same_numbers(rows$y, exact[[substrate[[1]]]] / 2000) && all(truth$linetype == "dashed"),
           "the truth's line of ", label, " is not its curve, dashed")
    # observations at steps the curve does not reach have no residual
    reached <- have & steps <= max(exact$time)
    rows <- series_rows(residual_points, label)
    expect(same_numbers(rows$x, steps[reached]) &&
             same_numbers(rows$y, want[reached] - exact[[substrate[[1]]]][match(steps[reached],
                                                                                  exact$time)] / 1000),
           "residuals of ", label, ": drawn (", paste(rows$x, rows$y, collapse = "; "), ")")
  }
  expect(nrow(series_rows(fitted, SERIES$settled)) == 0, "the fit picture draws the total")
  expect(identical(parts$fit$labels$caption, paste0(
    "Objective (exact) 100.50; fitted: lamda_ad 0.3, lamda_bio 0.28, rho1 0.9, rho2 0.96, delta 1, ",
    "gamma 0.5,\nphi 2.2, cost 0.7, biofilmed 0.88, meanx 8")),
    "caption '", parts$fit$labels$caption, "'")
  alone <- plot_fit(read_observed(file.path(folder, "observed.txt")))
  expect(is.null(alone$residuals) && is.null(alone$fit$labels$caption),
         "without a curve or a report: a residual panel or a caption")
}

# counts.txt of the fixture, numbers settled by step as settle --observations reads them: points
# at the listed steps, each number over the fit's real_N; a byte-order mark and blank lines change
# nothing, and without real_N the file is refused rather than drawn as proportions.
checks$fit_counts <- function() {
  path <- file.path(folder, "counts.txt")
  lines <- readLines(path)
  marked <- tempfile()
  writeBin(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw(paste0(lines[1], "\n\n",
                                                          paste(lines[-1], collapse = "\n")))),
           marked)
  for (file in c(path, marked)) {
    observed <- read_observed(file, 200)
    for (substrate in list(c("ona", 2), c("onb", 3))) {
      rows <- observed[observed$series == SERIES[[substrate[[1]]]], ]
      numbers <- read.table(path, header = TRUE)
      expect(same_numbers(rows$time, numbers$step) &&
               same_numbers(rows$proportion, numbers[[as.integer(substrate[[2]])]] / 200),
             "counts of ", substrate[[1]], " read from ", basename(file), " as (",
             paste(rows$time, rows$proportion, collapse = "; "), ")")
    }
  }
  refused <- tryCatch(read_observed(path), error = conditionMessage)
  expect(grepl("holds numbers settled by step", refused), "counts without real_N: ", refused)
}

# The fit's scales: probabilities through the logit, the others through the logarithm, both ways
# over many random values; ticks at round values in the parameter's units, at least a third of a
# panel apart.
checks$fit_scales <- function() {
  set.seed(7)
  p <- stats::runif(500, 1e-6, 1 - 1e-6)
  v <- exp(stats::runif(500, -10, 10))
  for (key in FITTED_KEYS) {
    values <- if (key %in% PROBABILITY_KEYS) p else v
    x <- to_fit_scale(key, values)
    want <- if (key %in% PROBABILITY_KEYS) log(values / (1 - values)) else log(values)
    expect(same_numbers(x - if (key %in% PROBABILITY_KEYS) 0 else LOG_SHIFT, want, 1e-9) &&
             same_numbers(from_fit_scale(x) / values, rep(1, length(values)), 1e-12),
           key, ": not its fit scale both ways")
  }
  mixed <- to_fit_scale(c("rho1", "meanx"), c(0.5, 1))
  expect(same_numbers(mixed, c(0, LOG_SHIFT)), "keys of both kinds in one call: ", mixed)
  cases <- list(
    list("rho1", c(1e-4, 0.9999), c("0.001", "0.5", "0.999")),
    list("rho1", c(0.9, 0.999), c("0.9", "0.99", "0.999")),
    list("meanx", c(0.1, 20), c("0.1", "1", "10")),
    list("delta", c(0.5, 1.3), c("0.5", "0.7", "1")),
    list("meanx", c(6, 9.5), c("6", "7")))
  for (case in cases) {
    limits <- to_fit_scale(case[[1]], case[[2]])
    breaks <- fit_scale_breaks(limits)
    labels <- fit_scale_labels(breaks)
    expect(identical(labels, case[[3]]) && all(diff(breaks) >= diff(limits) / 3 - 1e-12),
           case[[1]], " over ", paste(case[[2]], collapse = " to "), ": ticks ",
           paste(labels, collapse = " "), ", want ", paste(case[[3]], collapse = " "))
  }
}

# profile.tsv and truth.ini of the fixture: each point's rise above the least objective of the
# whole table at its value on the fit's scale, the panels in the console's order of the fitted
# keys, the level line, the shaded intervals, the answer, the truth of the keys profiled, and
# infinite objectives on the top edge.
checks$profiles <- function() {
  table <- read.delim(file.path(folder, "profile.tsv"), check.names = FALSE)
  least <- min(table$objective[is.finite(table$objective)])
  profile <- read_profile(file.path(folder, "profile.tsv"))
  truth <- read_truth(file.path(folder, "truth.ini"))
  answer <- answer_of(read_report(file.path(folder, "report.tsv")))
  built <- ggplot_build(plot_profiles(profile, truth, answer))
  geoms <- vapply(built$plot$layers, function(layer) class(layer$geom)[[1]], "")
  panels <- built$layout$layout
  panel_of <- function(data) as.character(panels$parameter[match(data$PANEL, panels$PANEL)])
  held <- unique(table$parameter)
  want_order <- FITTED_KEYS[FITTED_KEYS %in% held]
  expect(identical(as.character(panels$parameter[order(panels$PANEL)]), want_order),
         "panels ", paste(panels$parameter, collapse = " "), ", want ", paste(want_order, collapse = " "))
  on_scale <- function(key, value) to_fit_scale(key, value)
  drawn <- built$data[[which(geoms == "GeomPoint")[[1]]]]
  finite <- table[is.finite(table$objective), ]
  for (key in held) {
    rows <- drawn[panel_of(drawn) == key, ]
    rows <- rows[order(rows$x), ]
    want <- finite[finite$parameter == key, ]
    want <- want[order(want$value), ]
    expect(same_numbers(rows$x, on_scale(key, want$value)) &&
             same_numbers(expm1(rows$y), want$objective - least, 1e-6),
           "profile points of ", key, ": drawn (", paste(rows$x, expm1(rows$y), collapse = "; "),
           "), want the objective above ", least)
  }
  level <- built$data[[which(geoms == "GeomHline")]]
  expect(same_numbers(unique(expm1(level$yintercept)), 1.92, 1e-9), "level line not at 1.92")
  marks <- built$data[[which(geoms == "GeomVline")]]
  want_truth <- truth[intersect(names(truth), held)]
  got_truth <- stats::setNames(from_fit_scale(marks$xintercept), panel_of(marks))
  expect(setequal(names(got_truth), names(want_truth)) &&
           same_numbers(got_truth[names(want_truth)], unname(want_truth)),
         "truth marks ", paste(names(got_truth), got_truth, collapse = "; "))
  infinite <- built$data[[which(geoms == "GeomPoint")[[2]]]]
  want_infinite <- table[!is.finite(table$objective), ]
  expect(nrow(infinite) == nrow(want_infinite) && all(infinite$y == Inf) &&
           setequal(paste(panel_of(infinite), signif(from_fit_scale(infinite$x), 6)),
                    paste(want_infinite$parameter, want_infinite$value)),
         "infinite objectives not marked on the top edge of their panels")
  # the points within the level of one profile, drawn on the panels of the others at their values
  others <- built$data[[which(geoms == "GeomPoint")[[3]]]]
  within <- finite[finite$objective - least <= 1.92, ]
  want_others <- do.call(rbind, lapply(held, function(key) {
    rows <- within[within$parameter != key, ]
    data.frame(panel = rep(key, nrow(rows)), x = on_scale(key, rows[[key]]),
               rise = rows$objective - least)
  }))
  expect(nrow(others) == nrow(want_others) &&
           setequal(paste(panel_of(others), signif(others$x, 6), signif(expm1(others$y), 6)),
                    paste(want_others$panel, signif(want_others$x, 6), signif(want_others$rise, 6))),
         "points of other profiles within the level: drawn (",
         paste(panel_of(others), others$x, expm1(others$y), collapse = "; "), ")")
  # the answer of the report, at its objective's rise, on every panel
  diamonds <- built$data[[which(geoms == "GeomPoint")[[4]]]]
  expect(setequal(panel_of(diamonds), held) &&
           same_numbers(from_fit_scale(diamonds$x[order(panel_of(diamonds))]),
                        unname(answer[sort(panel_of(diamonds))])) &&
           same_numbers(expm1(diamonds$y), rep(100.5 - least, nrow(diamonds)), 1e-9),
         "answer marks: drawn (", paste(panel_of(diamonds), diamonds$x, collapse = "; "), ")")
  # rho1 lies within the level from 0.9 (rise 0) to the end of its grid at 0.95 (rise 0.75); below,
  # the line to 0.8 (rise 39.75) crosses the level. phi's own points are all outside, but rho1's
  # points within the level hold phi at 2.2; the next point of phi's own, at 2, is infinite.
  shaded <- built$data[[which(geoms == "GeomRect")]]
  logit <- stats::qlogis
  crossing <- logit(0.8) + (logit(0.9) - logit(0.8)) * (39.75 - 1.92) / 39.75
  want_rect <- list(rho1 = c(crossing, logit(0.95)), phi = rep(log(2.2) + LOG_SHIFT, 2))
  for (key in names(want_rect)) {
    rows <- shaded[panel_of(shaded) == key, ]
    expect(nrow(rows) == 1 && same_numbers(c(rows$xmin, rows$xmax), want_rect[[key]]),
           "interval of ", key, ": shaded (", paste(rows$xmin, rows$xmax), ")")
  }
}

# profile_stand_in.tsv is profile.tsv with its infinite objective written as the program writes one
# that no search got below, 1e300: the picture is the same.
checks$profile_stand_in <- function() {
  truth <- read_truth(file.path(folder, "truth.ini"))
  answer <- answer_of(read_report(file.path(folder, "report.tsv")))
  drawn <- function(name) {
    ggplot_build(plot_profiles(read_profile(file.path(folder, name)), truth, answer))$data
  }
  expect(identical(drawn("profile_stand_in.tsv"), drawn("profile.tsv")),
         "an objective of 1e300 is not drawn as an infinite one")
}

# A policy with three of the six decisions: the legend lists those three, in the codes' order,
# and the tiles have no border.
checks$policy <- function() {
  policy <- data.frame(t = c(0, 1, 0, 1), x = c(1, 1, 2, 2), code = c("D", "F", "E", "F"))
  policy$action <- factor(CODES[policy$code], levels = CODES)
  picture <- plot_policy(policy)
  built <- ggplot_build(picture)
  listed <- built$plot$scales$get_scales("fill")$get_limits()
  expect(identical(listed, unname(CODES[c("F", "E", "D")])),
         "legend lists ", paste(listed, collapse = ", "))
  expect(all(is.na(built$data[[1]]$colour)), "tiles drawn with borders")
}

# settle.txt of the fixture and the same table a little lower, compared: a panel per count, one
# line per run, each the run's means, labelled by the runs' names.
checks$compare <- function() {
  stats <- fixture("settle.txt")
  lower <- stats
  for (column in names(SERIES)) lower[[column]] <- lower[[column]] - 10
  picture <- plot_compare(list(`run-a` = statistics_long(stats), `run-b` = statistics_long(lower)))
  built <- ggplot_build(picture)
  lines <- built$data[[which(vapply(picture$layers, function(layer)
    inherits(layer$geom, "GeomLine"), TRUE))]]
  panels <- built$layout$layout
  expect(identical(as.character(panels$series), unname(unlist(SERIES))),
         "panels ", paste(panels$series, collapse = ", "))
  for (run in list(list("run-a", stats, 1), list("run-b", lower, 2))) {
    for (i in seq_along(SERIES)) {
      rows <- lines[lines$group == run[[3]] & as.integer(lines$PANEL) == i, ]
      expect(same_numbers(rows$y[order(rows$x)], run[[2]][[names(SERIES)[[i]]]]),
             run[[1]], " in panel ", SERIES[[i]], ": drawn ", paste(rows$y, collapse = " "))
    }
  }
  expect(length(unique(lines$colour)) == 2 && length(unique(lines$linetype)) == 2,
         "the runs do not differ in colour and line type")
  expect(identical(built$plot$scales$get_scales("colour")$get_limits(), c("run-a", "run-b")),
         "runs labelled ", paste(built$plot$scales$get_scales("colour")$get_limits(), collapse = " "))

  # A first run of one replicate has no ribbon: the second run's ribbon keeps its line's colour,
  # and the line types keep the runs' order, so colour and line type make one legend.
  one <- stats
  for (column in names(SERIES)) one[[paste0("var_", column)]] <- NaN
  picture <- plot_compare(list(`run-a` = statistics_long(one), `run-b` = statistics_long(lower)))
  built <- ggplot_build(picture)
  layer_of <- function(geom) built$data[[which(vapply(picture$layers, function(layer)
    inherits(layer$geom, geom), TRUE))]]
  lines <- layer_of("GeomLine")
  ribbons <- layer_of("GeomRibbon")
  expect(identical(unique(ribbons$fill), unique(lines$colour[lines$group == 2])),
         "run-b's ribbon filled ", paste(unique(ribbons$fill), collapse = " "), ", its line ",
         paste(unique(lines$colour[lines$group == 2]), collapse = " "))
  for (aesthetic in c("colour", "linetype")) {
    limits <- built$plot$scales$get_scales(aesthetic)$get_limits()
    expect(identical(limits, c("run-a", "run-b")),
           "with a run of one replicate, the ", aesthetic, "s go to ", paste(limits, collapse = " "))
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
