# Plotting functions for the outputs of settle, shared by plot_settle.R, plot_fit.R and
# plot_sweep.R.
suppressPackageStartupMessages(library(ggplot2))

# The pictures are made for a page: 7 inches wide, a two-column page's text width, with text of 10
# points, so that they stay legible when scaled down to one column (3.5 inches, 5 points).
WIDTH <- 7      # inches
HEIGHT <- 4.5
DPI <- 200      # 1400 x 900 pixels
PROFILE_HEIGHT <- 5  # inches: two rows of five panels
TEXT_SIZE <- 10 # points
COHORT <- 1000  # larvae in a cohort: the counts of the statistics and expected files out of this

picture_theme <- function() theme_bw(base_size = TEXT_SIZE)

SERIES <- list(settled = "Total", ona = "Adult substrate", onb = "Biofilmed substrate")
SERIES_COLOURS <- c("Total" = "black", "Adult substrate" = "#D55E00",
                    "Biofilmed substrate" = "#009E73")

# The value of the command-line option `name` among `args` (NULL when absent) and the arguments
# without the two; `usage()` is called when the option is given twice or has no value.
take_option <- function(args, name, usage) {
  at <- which(args == name)
  if (length(at) > 1 || (length(at) == 1 && at == length(args))) usage()
  if (length(at) == 0) return(list(value = NULL, args = args))
  list(value = args[[at + 1]], args = args[-c(at, at + 1)])
}

# A file named relative to a run's folder, unless its name is absolute.
in_folder <- function(folder, name) {
  if (startsWith(name, "/")) name else file.path(folder, name)
}

# One row per time step and count, from the columns of a statistics file; `keep` names further
# columns (a sweep's point label) carried along. A file with no rows gives no rows.
statistics_long <- function(stats, keep = character(0)) {
  rows <- lapply(names(SERIES), function(column) {
    data.frame(stats[keep], time = stats$time, n = stats$n,
               series = rep(SERIES[[column]], nrow(stats)),
               mean = stats[[column]], se = stats[[paste0("var_", column)]])
  })
  long <- do.call(rbind, rows)
  long$series <- factor(long$series, levels = unlist(SERIES))
  long
}

STATISTICS_COLUMNS <- c("time", "n", "settled", "var_settled", "ona", "var_ona", "onb", "var_onb")

# Stops unless the first line of `path` names `columns`: a file of another kind, or an empty one,
# is named as such rather than left to fail in the reading.
expect_header <- function(path, columns, kind) {
  header <- strsplit(trimws(readLines(path, n = 1, warn = FALSE)), "[ \t]+")
  if (length(header) == 0 || !identical(header[[1]], columns)) {
    stop(path, " is not ", kind, ": its header must be '", paste(columns, collapse = " "), "'",
         call. = FALSE)
  }
}

read_statistics <- function(path) {
  expect_header(path, STATISTICS_COLUMNS, "a statistics file")
  statistics_long(read.table(path, header = TRUE))
}

# The exact expected curves, one row per time step and count, on the statistics file's scale.
expected_long <- function(expected) {
  rows <- lapply(names(SERIES), function(column) {
    data.frame(time = expected$time, series = rep(SERIES[[column]], nrow(expected)),
               expected = expected[[column]])
  })
  long <- do.call(rbind, rows)
  long$series <- factor(long$series, levels = unlist(SERIES))
  long
}

EXPECTED_COLUMNS <- c("time", "settled", "ona", "onb")

# Reads a file with `read`; a file that is not what its place says ends the script through its
# `fail`, in one line.
read_or_fail <- function(read, path, fail) {
  tryCatch(read(path), error = function(e) fail(conditionMessage(e)))
}

read_expected <- function(path) {
  expect_header(path, EXPECTED_COLUMNS, "an expected settlement file")
  expected_long(read.table(path, header = TRUE))
}

# Counts on the left, the same values as proportions of the cohort on the right, since
# observations are proportions.
count_axis <- function() {
  scale_y_continuous(sec.axis = sec_axis(~ . / COHORT, name = "Proportion of the cohort"))
}

# The curves with their +-1 standard-error ribbons; a row reached by a single replicate has no
# standard error and so no ribbon. Beside exact curves, which are lines, the means are points.
settlement_layers <- function(curves, expected = NULL) {
  layers <- list(scale_colour_manual(values = SERIES_COLOURS, name = NULL, drop = FALSE),
                 scale_fill_manual(values = SERIES_COLOURS, name = NULL, drop = FALSE))
  if (!is.null(expected)) {
    layers <- c(layers, list(geom_line(data = expected, aes(x = time, y = expected, colour = series),
                                       linewidth = 0.6)))
  }
  if (nrow(curves) > 0) {
    means <- if (is.null(expected)) {
      geom_line(data = curves, aes(x = time, y = mean, colour = series), linewidth = 0.8)
    } else {
      geom_point(data = curves, aes(x = time, y = mean, colour = series), size = 1.2)
    }
    layers <- c(layers, list(
      geom_ribbon(data = curves[!is.na(curves$se), ],
                  aes(x = time, ymin = mean - se, ymax = mean + se, fill = series), alpha = 0.25),
      means))
  }
  layers
}

# True when the ribbons of +-1 standard error are too narrow to be seen beside the curves: at
# most 1 % of the counts' range wide. A run of one replicate has no standard errors at all, which
# is not the same thing, and is not narrow.
ribbons_too_narrow <- function(curves) {
  se <- curves$se[is.finite(curves$se)]
  span <- diff(range(c(0, curves$mean), na.rm = TRUE))
  length(se) > 0 && (span == 0 || 2 * max(se) <= 0.01 * span)
}

# The settlement picture in two parts over one time axis: `settled`, the cumulative counts (NULL
# when there is neither a statistics row nor an exact curve), and `replicates`, the replicates
# behind each step, drawn only when some replicates end before others (NULL otherwise). `source`,
# when given, names the run in the caption (such as "default.ini, seed 1").
plot_settlement <- function(long, expected = NULL, source = NULL) {
  if (!is.null(expected) && nrow(expected) == 0) expected <- NULL
  if (nrow(long) == 0 && is.null(expected)) return(list(settled = NULL, replicates = NULL))
  times <- range(c(long$time, expected$time))
  title <- if (is.null(expected)) {
    "Cumulative settlement, mean over replicates"
  } else if (nrow(long) == 0) {
    "Cumulative settlement, exact expectation"
  } else {
    "Cumulative settlement, simulated and exact"
  }
  counts <- long[long$series == SERIES$settled, ]
  narrow <- nrow(long) > 0 && ribbons_too_narrow(long)
  no_se <- nrow(long) > 0 && !any(is.finite(long$se))
  means <- if (is.null(expected)) "Lines: mean over replicates" else
    "Points: mean over replicates; lines: the exact expected curves"
  subtitle <- if (nrow(long) == 0) {
    "The statistics file holds no rows: no simulated means"
  } else if (narrow || no_se) {
    means
  } else {
    paste0(means, "; ribbons: \u00b1 1 standard error")
  }
  runs <- if (nrow(counts) > 0) {
    replicates <- max(counts$n)
    paste0(replicates, if (replicates == 1) " replicate" else " replicates", " of ", COHORT,
           " larvae", if (no_se) ", so no standard errors" else "")
  }
  caption <- paste(c(source, runs), collapse = "; ")
  if (narrow) {
    caption <- paste0(caption, if (nzchar(caption)) "\n" else "", "The standard errors (at most ",
                      signif(max(c(0, long$se), na.rm = TRUE), 2),
                      " larvae) are too narrow to show as ribbons.")
  }
  settled <- ggplot() +
    settlement_layers(long, expected) +
    count_axis() +
    expand_limits(y = 0) +
    coord_cartesian(xlim = times) +
    labs(x = "Time step", y = "Larvae settled", title = title, subtitle = subtitle,
         caption = if (nzchar(caption)) caption else NULL) +
    picture_theme() +
    theme(legend.position = "bottom", legend.text = element_text(margin = margin(r = 12)))
  if (nrow(counts) == 0 || length(unique(counts$n)) == 1) {
    return(list(settled = settled, replicates = NULL))
  }
  settled <- settled + theme(axis.title.x = element_blank(), axis.text.x = element_blank())
  replicates <- ggplot(counts, aes(x = time, y = n)) +
    geom_step(colour = "grey30") +
    expand_limits(y = 0) +
    coord_cartesian(xlim = times) +
    labs(x = "Time step", y = "Replicates\nrunning") +
    picture_theme()
  list(settled = settled, replicates = replicates)
}

# Two pictures over one time axis stacked into one figure, their panels aligned, the legend of the
# upper one at the foot and its caption below that; the upper panel takes `share` of the height.
compose_stacked <- function(upper, lower, share = 3 / 4) {
  # Building the parts needs a device; a null one leaves no Rplots.pdf behind.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grob_named <- function(grob, names) {
    at <- match(names, grob$layout$name)
    grob$grobs[[at[!is.na(at)][[1]]]]
  }
  whole <- ggplotGrob(upper)
  # Later ggplot2 versions name the box by its side.
  legend <- grob_named(whole, c("guide-box-bottom", "guide-box"))
  has_caption <- "caption" %in% whole$layout$name
  caption <- if (has_caption) grob_named(whole, "caption") else NULL
  top <- ggplotGrob(upper + theme(legend.position = "none") + labs(caption = NULL))
  bottom <- ggplotGrob(lower)
  panel_row <- function(grob) grob$layout$t[grepl("^panel", grob$layout$name)]
  top$heights[panel_row(top)] <- grid::unit(share, "null")
  bottom$heights[panel_row(bottom)] <- grid::unit(1 - share, "null")
  figure <- rbind(top, bottom, size = "max")
  figure <- gtable::gtable_add_rows(figure, sum(legend$heights))
  figure <- gtable::gtable_add_grob(figure, legend, t = nrow(figure), l = 1, r = ncol(figure),
                                    name = "guide-box")
  if (!is.null(caption)) {
    # from the panels' left edge, as a plot's own caption stands
    left <- min(figure$layout$l[grepl("^panel", figure$layout$name)])
    figure <- gtable::gtable_add_rows(figure, grid::grobHeight(caption))
    figure <- gtable::gtable_add_grob(figure, caption, t = nrow(figure), l = left, r = ncol(figure),
                                      name = "caption")
  }
  figure
}

# One figure of the settlement picture's parts, the counts over the replicates when both are drawn.
compose_settlement <- function(parts) {
  if (is.null(parts$replicates)) return(parts$settled)
  compose_stacked(parts$settled, parts$replicates)
}

# The settlement curves of several runs in one picture, a panel per count, a colour and a line
# type per run: `runs` is a list of statistics tables in long form (statistics_long), named by
# the labels of the runs.
plot_compare <- function(runs) {
  labelled <- lapply(names(runs), function(label) {
    rows <- runs[[label]]
    data.frame(rows, run = rep(label, nrow(rows)))
  })
  curves <- do.call(rbind, labelled)
  curves$run <- factor(curves$run, levels = names(runs))
  subtitle <- if (any(is.finite(curves$se))) {
    "Lines: mean over replicates; ribbons: \u00b1 1 standard error"
  } else {
    "Lines: mean over replicates; one replicate each, so no standard errors"
  }
  # The colours are named by run and the ribbons take no line type, so that a run without
  # ribbons (one replicate) shifts neither the ribbons' colours nor the order of the line types.
  colours <- stats::setNames(RUN_COLOURS[seq_along(runs)], names(runs))
  ggplot(curves, aes(x = time, y = mean, colour = run, linetype = run)) +
    geom_ribbon(data = curves[!is.na(curves$se), ],
                aes(ymin = mean - se, ymax = mean + se, fill = run, linetype = NULL), colour = NA,
                alpha = 0.2, show.legend = FALSE) +
    geom_line(linewidth = 0.7) +
    scale_colour_manual(values = colours, name = NULL) +
    scale_fill_manual(values = colours, name = NULL) +
    scale_linetype_discrete(name = NULL) +
    facet_wrap(~series) +
    count_axis() +
    expand_limits(y = 0) +
    labs(x = "Time step", y = "Larvae settled", title = "Cumulative settlement of several runs",
         subtitle = subtitle) +
    picture_theme() +
    theme(legend.position = "bottom", legend.key.width = grid::unit(2.5, "lines"))
}

# Colours of the runs compared (Okabe-Ito; with the line types they stay apart in grey too), and
# so at most six runs, the line types there are.
RUN_COLOURS <- c("#000000", "#E69F00", "#0072B2", "#CC79A7", "#009E73", "#D55E00")

# Codes of the decision table, labelled as the chart prints them, and their colours: the shades
# step evenly from black to a pale yellow, so that every pair stays apart in grey print and for
# readers with red-green or blue-yellow colour blindness too.
CODES <- c(F = "F: stay in the plankton", E = "E: settle on either substrate",
           A = "A: settle on adult substrate only", B = "B: settle on biofilm only",
           R = "R: reject both substrates", D = "D: dead")
COLOURS <- stats::setNames(c("#77C0DD", "#FAFC9C", "#CB6E28", "#006F54", "#641251", "#000000"),
                           CODES)

code_of <- function(d1, d2, d3) {
  ifelse(d1 == 1, "F",
         ifelse(d1 != 2, "D",
                ifelse(d2 == 1, ifelse(d3 == 1, "E", "A"), ifelse(d3 == 1, "B", "R"))))
}

# The horizon codes of energies 20..0, the last character of each grid line of the chart.
horizon_codes <- function(path) {
  if (!file.exists(path)) return(NULL)
  lines <- readLines(path, warn = FALSE)
  grid <- lines[grepl("^  [ 0-9][0-9] ", lines)]
  if (length(grid) != 21) return(NULL)
  data.frame(t = 60, x = 20:0, code = substring(grid, nchar(grid), nchar(grid)))
}

read_policy <- function(larv_hab, d_matrix) {
  cells <- read.table(larv_hab, header = FALSE, comment.char = "t",
                      col.names = c("t", "x", "d1", "d2", "d3", "fitness"))
  cells$code <- code_of(cells$d1, cells$d2, cells$d3)
  policy <- cells[cells$t < 60, c("t", "x", "code")]
  dead_at_zero <- data.frame(t = 0:59, x = 0, code = "D")
  horizon <- horizon_codes(d_matrix)
  if (is.null(horizon)) {
    # Without the chart, the horizon is shown as larv_hab.txt lists it, before its cut-off.
    horizon <- rbind(cells[cells$t == 60, c("t", "x", "code")], data.frame(t = 60, x = 0, code = "D"))
  }
  policy <- rbind(policy, dead_at_zero, horizon)
  policy$action <- factor(CODES[policy$code], levels = CODES)
  policy
}

# The legend lists only the decisions that occur.
plot_policy <- function(policy) {
  ggplot(policy, aes(x = t, y = x, fill = action)) +
    geom_tile() +
    scale_fill_manual(values = COLOURS, drop = TRUE, name = "Decision") +
    scale_x_continuous(breaks = seq(0, 60, 10), expand = c(0, 0)) +
    scale_y_continuous(breaks = seq(0, 20, 5), expand = c(0, 0)) +
    labs(x = "Time step", y = "Energy level", title = "Optimal decision by time and energy") +
    picture_theme() +
    theme(panel.grid = element_blank())
}

# `plot` is a ggplot or a composed grob.
save_both <- function(plot, folder, name, width = WIDTH, height = HEIGHT) {
  ggsave(file.path(folder, paste0(name, ".png")), plot, width = width, height = height, dpi = DPI)
  ggsave(file.path(folder, paste0(name, ".pdf")), plot, width = width, height = height)
}

# Pictures of a fit: the observations with the fitted exact curves, and the profiles.

# The ten fitted keys in the order the console, the fit report and the profile file's columns
# list them; the first five of the fit space are probabilities, fitted through the logit, the
# others positive quantities, fitted through the logarithm.
FITTED_KEYS <- c("lamda_ad", "lamda_bio", "rho1", "rho2", "delta", "gamma", "phi", "cost",
                 "biofilmed", "meanx")
PROBABILITY_KEYS <- c("lamda_ad", "lamda_bio", "rho1", "rho2", "biofilmed")
PROFILE_LEVEL <- 1.92  # half the 95 % point of chi-squared with one degree of freedom
TRUTH_COLOUR <- "#0072B2"

COUNTS_COLUMNS <- c("step", "adult", "biofilm")

# Observed proportions by substrate: line r holds the adult and biofilm proportions at step 2r;
# the first two numbers of each of the first 30 lines count. A file headed `step adult biofilm`
# (after a byte-order mark, as the program reads it) holds instead the numbers settled by the end
# of each listed step, which are proportions of `larvae`, the fit's real_N.
read_observed <- function(path, larvae = NULL) {
  lines <- readLines(path, warn = FALSE)
  header <- strsplit(trimws(sub("^\xef\xbb\xbf", "", lines[1], useBytes = TRUE)), "[ \t]+")
  if (length(lines) > 0 && identical(header[[1]], COUNTS_COLUMNS)) {
    return(read_counts(path, lines[-1], larvae))
  }
  lines <- utils::head(lines, 30)
  fields <- strsplit(trimws(lines), "[ \t]+")
  number <- function(i) suppressWarnings(as.numeric(vapply(fields, function(f) f[i], "")))
  time <- 2 * (seq_along(lines) - 1)
  long <- rbind(data.frame(time = time, series = SERIES$ona, proportion = number(1)),
                data.frame(time = time, series = SERIES$onb, proportion = number(2)))
  long$series <- factor(long$series, levels = unlist(SERIES))
  long[is.finite(long$proportion), ]
}

# The rows of a counts file, which the program has checked before it fitted them: blank lines
# aside, a step and the numbers settled on each substrate by its end.
read_counts <- function(path, lines, larvae) {
  if (length(larvae) != 1 || !is.finite(larvae) || larvae < 1) {
    stop(path, " holds numbers settled by step: as proportions they need the fit's real_N, ",
         "from its report (--fit-report report.tsv)", call. = FALSE)
  }
  fields <- strsplit(trimws(lines), "[ \t]+")
  fields <- fields[lengths(fields) > 0]
  number <- function(i) suppressWarnings(as.numeric(vapply(fields, function(f) f[i], "")))
  time <- number(1)
  long <- rbind(data.frame(time = time, series = SERIES$ona, proportion = number(2) / larvae),
                data.frame(time = time, series = SERIES$onb, proportion = number(3) / larvae))
  long$series <- factor(long$series, levels = unlist(SERIES))
  long[is.finite(long$time) & is.finite(long$proportion), ]
}

# The substrates' exact curves as proportions of the cohort.
substrate_curves <- function(expected) {
  curves <- expected[expected$series != SERIES$settled, ]
  curves$proportion <- curves$expected / COHORT
  curves
}

# Each observation less the fitted curve at its time step; observations at steps the curve does not
# reach are left out.
fit_residuals <- function(observed, expected) {
  curves <- substrate_curves(expected)
  at <- match(paste(observed$time, observed$series), paste(curves$time, curves$series))
  residuals <- observed[!is.na(at), ]
  residuals$residual <- residuals$proportion - curves$proportion[at[!is.na(at)]]
  residuals
}

# The report's objective and fitted values as a caption, or NULL without a report.
fit_caption <- function(report) {
  if (is.null(report)) return(NULL)
  keys <- FITTED_KEYS[FITTED_KEYS %in% names(report)]
  values <- vapply(keys, function(k) format(signif(report[[k]][[1]], 3)), "")
  kind <- if ("objective" %in% names(report)) paste0(" (", report$objective[[1]], ")") else ""
  pieces <- c(paste0("Objective", kind, " ", format(report$best_value[[1]], nsmall = 2), ";"),
              paste0("fitted: ", keys[[1]], " ", values[[1]]), paste(keys[-1], values[-1]))
  pieces[-length(pieces)][-1] <- paste0(pieces[-length(pieces)][-1], ",")
  # Lines of at most 110 characters, broken between a key's value and the next key only.
  lines <- pieces[[1]]
  for (piece in pieces[-1]) {
    last <- length(lines)
    if (nchar(lines[[last]]) + 1 + nchar(piece) > 110) {
      lines <- c(lines, piece)
    } else {
      lines[[last]] <- paste(lines[[last]], piece)
    }
  }
  paste(lines, collapse = "\n")
}

# The fit picture in two parts over one time axis: `fit`, the observations as points over the
# fitted exact curves (and the truth's, dashed, when given), and `residuals`, each observation less
# the fitted curve (NULL without a fitted curve). `report` is the fit report's table, for the
# caption.
plot_fit <- function(observed, expected = NULL, truth_expected = NULL, report = NULL) {
  curves <- if (is.null(expected)) NULL else substrate_curves(expected)
  truth <- if (is.null(truth_expected)) NULL else substrate_curves(truth_expected)
  subtitle <- if (is.null(curves)) NULL else paste0(
    "Points: observations; lines: the fitted exact curves",
    if (!is.null(truth)) "; dashed: the truth's exact curves" else "")
  fit <- ggplot() +
    (if (!is.null(truth)) geom_line(data = truth, aes(x = time, y = proportion, colour = series),
                                    linewidth = 0.5, linetype = "dashed")) +
    (if (!is.null(curves)) geom_line(data = curves, aes(x = time, y = proportion, colour = series),
                                     linewidth = 0.6)) +
    geom_point(data = observed, aes(x = time, y = proportion, colour = series, fill = series),
               size = 1.8, shape = 21, stroke = 0.6, alpha = 0.8) +
    scale_colour_manual(values = SERIES_COLOURS[c(SERIES$ona, SERIES$onb)], name = NULL) +
    scale_fill_manual(values = SERIES_COLOURS[c(SERIES$ona, SERIES$onb)], name = NULL) +
    expand_limits(y = 0) +
    labs(x = "Time step", y = "Proportion settled",
         title = if (is.null(curves)) "Observed settlement" else
           "Observed settlement and the fitted exact curves",
         subtitle = subtitle, caption = fit_caption(report)) +
    picture_theme() +
    theme(legend.position = "bottom", legend.text = element_text(margin = margin(r = 12)),
          plot.caption = element_text(hjust = 0))
  if (is.null(curves)) return(list(fit = fit, residuals = NULL))
  residuals <- fit_residuals(observed, expected)
  times <- range(c(observed$time, curves$time))
  fit <- fit + coord_cartesian(xlim = times) +
    theme(axis.title.x = element_blank(), axis.text.x = element_blank())
  lower <- ggplot(residuals, aes(x = time, y = residual, colour = series)) +
    geom_hline(yintercept = 0, colour = "grey50") +
    geom_line(linewidth = 0.3) +
    geom_point(size = 1.2) +
    scale_colour_manual(values = SERIES_COLOURS[c(SERIES$ona, SERIES$onb)], guide = "none") +
    coord_cartesian(xlim = times) +
    labs(x = "Time step", y = "Observed -\nexpected") +
    picture_theme()
  list(fit = fit, residuals = lower)
}

# One figure of the fit picture's parts.
compose_fit <- function(parts) {
  if (is.null(parts$residuals)) return(parts$fit)
  compose_stacked(parts$fit, parts$residuals, share = 2 / 3)
}

# A fit report (--fit-report), a table of one row.
read_report <- function(path) {
  report <- utils::read.delim(path, check.names = FALSE)
  if (nrow(report) != 1 || !("best_value" %in% names(report))) {
    stop(path, " is not a fit report: it must hold a header and one row with best_value",
         call. = FALSE)
  }
  report
}

PROFILE_COLUMNS <- c("parameter", "value", "objective")
STAND_IN_FOR_INFINITY <- 1e300

# The profile table, with each row's rise above the least objective of the whole table: the best
# value found anywhere, which the likelihood-ratio level is measured from.
read_profile <- function(path) {
  table <- utils::read.delim(path, check.names = FALSE)
  if (!all(PROFILE_COLUMNS %in% names(table))) {
    stop(path, " is not a profile file: its header must start with '",
         paste(PROFILE_COLUMNS, collapse = "\t"), "'", call. = FALSE)
  }
  # The program hands an infinite objective to its searches as 1e300, and a grid point where no
  # search found better is written with that value: it is infinite, not a rise to draw.
  table$objective[table$objective >= STAND_IN_FOR_INFINITY] <- Inf
  finite <- is.finite(table$objective)
  least <- if (any(finite)) min(table$objective[finite]) else NA
  table$rise <- table$objective - least
  known <- unique(c(FITTED_KEYS, table$parameter))
  table$parameter <- factor(table$parameter, levels = known[known %in% table$parameter])
  attr(table, "least") <- least
  table
}

# The fitted values of a fit report as a named vector, its objective as the attribute `objective`.
answer_of <- function(report) {
  keys <- FITTED_KEYS[FITTED_KEYS %in% names(report)]
  values <- stats::setNames(vapply(keys, function(k) as.numeric(report[[k]][[1]]), 0), keys)
  attr(values, "objective") <- as.numeric(report$best_value[[1]])
  values
}

# The ten fitted keys of a parameter file of lines `key value`, as a named vector.
read_truth <- function(path) {
  fields <- strsplit(trimws(readLines(path, warn = FALSE)), "[ \t]+")
  keys <- vapply(fields, function(f) if (length(f) >= 2) f[1] else "", "")
  values <- suppressWarnings(as.numeric(vapply(fields, function(f) if (length(f) >= 2) f[2] else "",
                                               "")))
  found <- keys %in% FITTED_KEYS & is.finite(values) & !duplicated(keys)
  stats::setNames(values[found], keys[found])
}

# The fit's scale of each key, as a coordinate for the x axis: probabilities through the logit,
# positive quantities through the logarithm. The panels of all keys share one x scale of a
# faceted plot, which cannot tell them apart, so the logarithms are shifted by LOG_SHIFT, far
# beyond any logit, and the axis's breaks and labels recognise the kind by it.
LOG_SHIFT <- 1000
to_fit_scale <- function(key, value) {
  probability <- rep_len(key %in% PROBABILITY_KEYS, length(value))
  x <- numeric(length(value))
  x[probability] <- suppressWarnings(stats::qlogis(value[probability]))
  x[!probability] <- suppressWarnings(log(value[!probability])) + LOG_SHIFT
  x
}
from_fit_scale <- function(x) {
  positive <- x > LOG_SHIFT / 2
  value <- stats::plogis(x)
  value[positive] <- exp(x[positive] - LOG_SHIFT)
  value
}

# Ticks in the parameter's own units, at round values spread over the panel: a round value is
# taken when it lies at least a third of the panel's width from every tick already taken, the
# roundest first, so neighbouring labels never collide.
PROBABILITY_TICKS <- list(c(0.5, 0.1, 0.9, 0.01, 0.99, 0.001, 0.999, 1e-4, 0.9999),
                          c(0.05, 0.95, 0.2, 0.8, 0.3, 0.7, 0.4, 0.6, 0.98, 0.02))
POSITIVE_TICKS <- list(10^(-4:4), c(2, 5) %o% 10^(-4:4), c(1.5, 3, 4, 6, 7, 8) %o% 10^(-4:4))
fit_scale_breaks <- function(limits) {
  if (any(!is.finite(limits)) || diff(limits) <= 0) return(numeric(0))
  positive <- mean(limits) > LOG_SHIFT / 2
  tiers <- if (positive) POSITIVE_TICKS else PROBABILITY_TICKS
  at <- function(values) if (positive) log(values) + LOG_SHIFT else stats::qlogis(values)
  taken <- numeric(0)
  for (tier in tiers) {
    for (x in at(as.vector(tier))) {
      if (x >= limits[[1]] && x <= limits[[2]] && all(abs(x - taken) >= diff(limits) / 3)) {
        taken <- c(taken, x)
      }
    }
  }
  sort(taken)
}
fit_scale_labels <- function(breaks) {
  vapply(from_fit_scale(breaks), function(v) {
    format(signif(v, 4), scientific = FALSE, drop0trailing = TRUE, trim = TRUE)
  }, "")
}

# The 95 % interval of `key` on the fit's scale: the values where its profile lies within the
# level, its own points and those of the other profiles counted alike, each end carried on to where
# the line to the next point of its own profile outside the level crosses the level; an end with
# no such point, or only an infinite one, stays at the last point within. NULL when no point lies
# within.
profile_interval <- function(profile, key) {
  own <- profile[as.character(profile$parameter) == key & is.finite(profile$rise), ]
  own <- data.frame(x = to_fit_scale(key, own$value), rise = own$rise)
  others <- profile[as.character(profile$parameter) != key & is.finite(profile$rise), ]
  within <- rbind(own[own$rise <= PROFILE_LEVEL, ],
                  if (key %in% names(others)) {
                    rows <- others[others$rise <= PROFILE_LEVEL, ]
                    data.frame(x = to_fit_scale(key, rows[[key]]), rise = rows$rise)
                  })
  within <- within[is.finite(within$x), ]
  if (nrow(within) == 0) return(NULL)
  outside <- profile[as.character(profile$parameter) == key & !(profile$rise <= PROFILE_LEVEL), ]
  outside <- data.frame(x = to_fit_scale(key, outside$value), rise = outside$rise)
  end_at <- function(inner, beyond) {
    inner_rise <- min(within$rise[within$x == inner])
    if (length(beyond) == 0) return(inner)
    nearest <- beyond[which.min(abs(beyond - inner))]
    rise <- outside$rise[outside$x == nearest][[1]]
    if (!is.finite(rise)) return(inner)
    inner + (nearest - inner) * (PROFILE_LEVEL - inner_rise) / (rise - inner_rise)
  }
  low <- min(within$x)
  high <- max(within$x)
  c(end_at(low, outside$x[outside$x < low]), end_at(high, outside$x[outside$x > high]))
}

# One panel per parameter, on the fit's scale with ticks in the parameter's units: the rise of the
# profile above the least objective, on a scale that keeps both the neighbourhood of the level and
# rises of hundreds in view; the 95 % interval shaded, the best point found (the answer) a diamond,
# the truth a line; infinite objectives are crosses on the panel's top edge.
# The points of the other profiles that lie within the level, at their value of each profiled
# parameter: each shows that the parameter's profile at that value lies within the level too.
points_of_others <- function(profile) {
  within <- profile[is.finite(profile$rise) & profile$rise <= PROFILE_LEVEL, ]
  shown <- levels(profile$parameter)
  pieces <- lapply(shown[shown %in% names(profile)], function(key) {
    rows <- within[as.character(within$parameter) != key, ]
    data.frame(parameter = factor(rep(key, nrow(rows)), levels = shown),
               x = to_fit_scale(key, rows[[key]]), rise = rows$rise)
  })
  do.call(rbind, c(list(data.frame(parameter = factor(character(0), levels = shown),
                                   x = numeric(0), rise = numeric(0))), pieces))
}

# Per profiled key, its value in a named vector (the truth, the answer).
marks_of <- function(profile, values) {
  shown <- intersect(names(values), levels(profile$parameter))
  data.frame(parameter = factor(shown, levels = levels(profile$parameter)),
             x = to_fit_scale(shown, unname(values[shown])))
}

# `truth` and `answer` are named vectors of fitted values (read_truth, answer_of); without an
# answer the diamond marks the best point of the table.
plot_profiles <- function(profile, truth = NULL, answer = NULL) {
  keyed <- function(rows) {
    rows$x <- to_fit_scale(as.character(rows$parameter), rows$value)
    rows
  }
  finite <- keyed(profile[is.finite(profile$rise), ])
  others <- points_of_others(profile)
  infinite <- keyed(profile[!is.finite(profile$objective), ])
  shown <- levels(profile$parameter)
  intervals <- do.call(rbind, c(list(data.frame(parameter = factor(character(0), levels = shown),
                                                xmin = numeric(0), xmax = numeric(0))),
                                lapply(shown, function(key) {
    ends <- profile_interval(profile, key)
    if (is.null(ends)) return(NULL)
    data.frame(parameter = factor(key, levels = shown), xmin = ends[[1]], xmax = ends[[2]])
  })))
  answer_rows <- NULL
  answer_said <- "the answer"
  least <- attr(profile, "least")
  if (length(answer) > 0) {
    answer_rows <- marks_of(profile, answer)
    rise <- attr(answer, "objective") - least
    answer_rows$rise <- if (length(rise) == 1 && is.finite(rise)) max(rise, 0) else 0
  } else if (nrow(finite) > 0) {
    best <- finite[which.min(finite$rise), ]
    keys <- intersect(shown, names(best))
    answer_rows <- marks_of(profile, stats::setNames(unlist(best[keys]), keys))
    answer_rows$rise <- rep(0, nrow(answer_rows))
    answer_said <- "the best point of the profiles"
  }
  truth_rows <- if (length(truth) > 0) marks_of(profile, truth) else NULL
  ggplot(finite, aes(x = x, y = rise)) +
    (if (nrow(intervals) > 0)
      geom_rect(data = intervals, aes(xmin = xmin, xmax = xmax, ymin = 0, ymax = PROFILE_LEVEL),
                inherit.aes = FALSE, fill = "#0072B2", alpha = 0.15)) +
    geom_hline(yintercept = PROFILE_LEVEL, colour = "#D55E00", linetype = "dashed") +
    (if (!is.null(truth_rows) && nrow(truth_rows) > 0)
      geom_vline(data = truth_rows, aes(xintercept = x), colour = TRUTH_COLOUR)) +
    geom_line(data = finite[ave(finite$x, finite$parameter, FUN = length) > 1, ],
              colour = "grey30") +
    geom_point(size = 0.9) +
    (if (nrow(infinite) > 0) geom_point(data = infinite, aes(x = x, y = Inf), shape = 4)) +
    (if (nrow(others) > 0) geom_point(data = others, colour = "grey60", size = 0.5, shape = 1)) +
    (if (!is.null(answer_rows) && nrow(answer_rows) > 0)
      geom_point(data = answer_rows, aes(x = x, y = rise), shape = 23, size = 2.2, fill = "white",
                 colour = "black")) +
    facet_wrap(~parameter, scales = "free_x", ncol = 5, drop = TRUE) +
    coord_cartesian(clip = "off") +
    scale_x_continuous(breaks = fit_scale_breaks, labels = fit_scale_labels,
                       expand = expansion(mult = 0.06)) +
    scale_y_continuous(trans = "log1p", breaks = c(0, PROFILE_LEVEL, 10, 100, 1000, 10000),
                       labels = c("0", "1.92", "10", "100", "1000", "10000")) +
    labs(x = "Value held (probabilities on the logit scale, the others on the log scale)",
         y = "Objective above its least value",
         title = "Profiles: the best objective with one parameter held",
         caption = paste0(
           "Shaded: the 95 % interval, where the profile lies within ", PROFILE_LEVEL,
           " of the least value (dashed line).\nDiamond: ", answer_said,
           if (!is.null(truth_rows)) "; blue line: the truth" else "",
           "; grey circles: points of the other profiles within the level",
           if (nrow(infinite) > 0) ";\n\u00d7 on the top edge: an infinite objective" else "",
           ".")) +
    picture_theme() +
    theme(panel.spacing.x = grid::unit(1.2, "lines"), plot.caption = element_text(hjust = 0))
}
