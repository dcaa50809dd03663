# Plotting functions for the outputs of settle, shared by plot_settle.R, plot_fit.R and
# plot_sweep.R.
suppressPackageStartupMessages(library(ggplot2))

WIDTH <- 8      # inches
HEIGHT <- 5.5
DPI <- 150
COHORT <- 1000  # larvae in a cohort: the counts of the statistics and expected files out of this

SERIES <- list(settled = "Total", ona = "Adult substrate", onb = "Biofilmed substrate")
SERIES_COLOURS <- c("Total" = "black", "Adult substrate" = "#D55E00",
                    "Biofilmed substrate" = "#009E73")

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

read_statistics <- function(path) statistics_long(read.table(path, header = TRUE))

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

read_expected <- function(path) {
  table <- read.table(path, header = TRUE)
  if (!identical(names(table), EXPECTED_COLUMNS)) {
    stop(path, " is not an expected settlement file: its header must be '",
         paste(EXPECTED_COLUMNS, collapse = " "), "'", call. = FALSE)
  }
  expected_long(table)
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
  if (!is.null(expected)) {
    layers <- c(layers, list(geom_line(data = expected, aes(x = time, y = expected, colour = series),
                                       linewidth = 0.6)))
  }
  layers
}

# The settlement picture in two parts over one time axis: `settled`, the cumulative counts (NULL
# when there is neither a statistics row nor an exact curve), and `replicates`, the replicates
# behind each step (NULL without statistics rows).
plot_settlement <- function(long, expected = NULL) {
  if (!is.null(expected) && nrow(expected) == 0) expected <- NULL
  if (nrow(long) == 0 && is.null(expected)) return(list(settled = NULL, replicates = NULL))
  times <- range(c(long$time, expected$time))
  title <- if (is.null(expected)) {
    "Cumulative settlement, mean \u00b1 1 standard error over replicates"
  } else if (nrow(long) == 0) {
    "Cumulative settlement, exact expectation"
  } else {
    "Cumulative settlement, simulated and exact"
  }
  subtitle <- if (is.null(expected)) {
    NULL
  } else if (nrow(long) == 0) {
    "The statistics file holds no rows: no simulated means"
  } else {
    "Points: mean over replicates, ribbons \u00b1 1 standard error; lines: the exact expected curves"
  }
  settled <- ggplot() +
    settlement_layers(long, expected) +
    count_axis() +
    expand_limits(y = 0) +
    coord_cartesian(xlim = times) +
    labs(x = "Time step", y = "Larvae settled", title = title, subtitle = subtitle) +
    theme_bw() +
    theme(legend.position = "bottom", legend.text = element_text(margin = margin(r = 12)))
  if (nrow(long) == 0) return(list(settled = settled, replicates = NULL))
  settled <- settled + theme(axis.title.x = element_blank(), axis.text.x = element_blank())
  counts <- long[long$series == SERIES$settled, ]
  replicates <- ggplot(counts, aes(x = time, y = n)) +
    geom_step(colour = "grey30") +
    expand_limits(y = 0) +
    coord_cartesian(xlim = times) +
    labs(x = "Time step", y = "Replicates running") +
    theme_bw()
  list(settled = settled, replicates = replicates)
}

# One figure of the settlement picture's parts, stacked with their panels aligned and the legend
# of the counts at the foot; the counts take two thirds of the height.
compose_settlement <- function(parts) {
  if (is.null(parts$replicates)) return(parts$settled)
  # Building the parts needs a device; a null one leaves no Rplots.pdf behind.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  with_legend <- ggplotGrob(parts$settled)
  # Later ggplot2 versions name the box by its side.
  box <- match(c("guide-box-bottom", "guide-box"), with_legend$layout$name)
  legend <- with_legend$grobs[[box[!is.na(box)][[1]]]]
  top <- ggplotGrob(parts$settled + theme(legend.position = "none"))
  bottom <- ggplotGrob(parts$replicates)
  panel_row <- function(grob) grob$layout$t[grepl("^panel", grob$layout$name)]
  top$heights[panel_row(top)] <- grid::unit(2, "null")
  bottom$heights[panel_row(bottom)] <- grid::unit(1, "null")
  figure <- rbind(top, bottom, size = "max")
  figure <- gtable::gtable_add_rows(figure, sum(legend$heights))
  gtable::gtable_add_grob(figure, legend, t = nrow(figure), l = 1, r = ncol(figure),
                          name = "guide-box")
}

# Codes of the decision table and their colours: Okabe-Ito colours chosen so that every pair stays
# apart for readers with red-green or blue-yellow colour blindness too.
CODES <- c(F = "stay in the plankton", E = "settle on either", A = "adult substrate only",
           B = "biofilm only", R = "reject both", D = "dead")
COLOURS <- c("stay in the plankton" = "#56B4E9", "settle on either" = "#F0E442",
             "adult substrate only" = "#D55E00", "biofilm only" = "#009E73",
             "reject both" = "#0072B2", "dead" = "#000000")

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

plot_policy <- function(policy) {
  ggplot(policy, aes(x = t, y = x, fill = action)) +
    geom_tile(colour = "white", linewidth = 0.2) +
    scale_fill_manual(values = COLOURS, drop = FALSE, name = "Decision") +
    scale_x_continuous(breaks = seq(0, 60, 10), expand = c(0, 0)) +
    scale_y_continuous(breaks = seq(0, 20, 5), expand = c(0, 0)) +
    labs(x = "Time step", y = "Energy level", title = "Optimal decision by time and energy") +
    theme_minimal()
}

# `plot` is a ggplot or a composed grob.
save_both <- function(plot, folder, name, width = WIDTH, height = HEIGHT) {
  ggsave(file.path(folder, paste0(name, ".png")), plot, width = width, height = height, dpi = DPI)
  ggsave(file.path(folder, paste0(name, ".pdf")), plot, width = width, height = height)
}

# Pictures of a fit: the observations with the fitted exact curves, and the profiles.

FITTED_KEYS <- c("lamda_ad", "lamda_bio", "rho1", "rho2", "biofilmed", "delta", "gamma", "cost",
                 "phi", "meanx")
PROFILE_LEVEL <- 1.92  # half the 95 % point of chi-squared with one degree of freedom

# Observed proportions by substrate: line r holds the adult and biofilm proportions at step 2r;
# the first two numbers of each of the first 30 lines count.
read_observed <- function(path) {
  lines <- utils::head(readLines(path, warn = FALSE), 30)
  fields <- strsplit(trimws(lines), "[ \t]+")
  number <- function(i) suppressWarnings(as.numeric(vapply(fields, function(f) f[i], "")))
  time <- 2 * (seq_along(lines) - 1)
  long <- rbind(data.frame(time = time, series = SERIES$ona, proportion = number(1)),
                data.frame(time = time, series = SERIES$onb, proportion = number(2)))
  long$series <- factor(long$series, levels = unlist(SERIES))
  long[is.finite(long$proportion), ]
}

plot_fit <- function(observed, expected = NULL) {
  curves <- NULL
  if (!is.null(expected)) {
    curves <- expected[expected$series != SERIES$settled, ]
    curves$proportion <- curves$expected / COHORT
  }
  ggplot() +
    geom_point(data = observed, aes(x = time, y = proportion, colour = series), size = 1.6) +
    (if (!is.null(curves)) geom_line(data = curves, aes(x = time, y = proportion, colour = series),
                                     linewidth = 0.7)) +
    scale_colour_manual(values = SERIES_COLOURS[c(SERIES$ona, SERIES$onb)], name = NULL) +
    expand_limits(y = 0) +
    labs(x = "Time step", y = "Proportion settled",
         title = if (is.null(curves)) "Observed settlement" else
           "Observed settlement and the fitted exact curves",
         subtitle = if (is.null(curves)) NULL else "Points: observations; lines: fitted exact curves") +
    theme_bw() +
    theme(legend.position = "bottom")
}

PROFILE_COLUMNS <- c("parameter", "value", "objective")

# The profile table, with each row's rise above the least objective of the whole table: the best
# value found anywhere, which the likelihood-ratio level is measured from.
read_profile <- function(path) {
  table <- utils::read.delim(path, check.names = FALSE)
  if (!all(PROFILE_COLUMNS %in% names(table))) {
    stop(path, " is not a profile file: its header must start with '",
         paste(PROFILE_COLUMNS, collapse = "\t"), "'", call. = FALSE)
  }
  finite <- is.finite(table$objective)
  table$rise <- table$objective - if (any(finite)) min(table$objective[finite]) else NA
  known <- unique(c(FITTED_KEYS, table$parameter))
  table$parameter <- factor(table$parameter, levels = known[known %in% table$parameter])
  table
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

# One panel per parameter: the rise of the profile above the least objective, on a scale that
# keeps both the neighbourhood of the level and rises of hundreds in view; infinite objectives are
# crosses on the panel's top edge.
# The points of the other profiles that lie within the level, at their value of each profiled
# parameter: each shows that the parameter's profile at that value lies within the level too.
points_of_others <- function(profile) {
  within <- profile[is.finite(profile$rise) & profile$rise <= PROFILE_LEVEL, ]
  shown <- levels(profile$parameter)
  pieces <- lapply(shown[shown %in% names(profile)], function(key) {
    rows <- within[as.character(within$parameter) != key, ]
    data.frame(parameter = factor(rep(key, nrow(rows)), levels = shown),
               value = rows[[key]], rise = rows$rise)
  })
  do.call(rbind, c(list(data.frame(parameter = factor(character(0), levels = shown),
                                   value = numeric(0), rise = numeric(0))), pieces))
}

plot_profiles <- function(profile, truth = NULL) {
  finite <- profile[is.finite(profile$rise), ]
  others <- points_of_others(profile)
  infinite <- profile[!is.finite(profile$objective), ]
  truth_rows <- NULL
  if (length(truth) > 0) {
    shown <- intersect(names(truth), levels(profile$parameter))
    truth_rows <- data.frame(parameter = factor(shown, levels = levels(profile$parameter)),
                             value = unname(truth[shown]))
  }
  ggplot(finite, aes(x = value, y = rise)) +
    geom_hline(yintercept = PROFILE_LEVEL, colour = "#D55E00", linetype = "dashed") +
    (if (!is.null(truth_rows) && nrow(truth_rows) > 0)
      geom_vline(data = truth_rows, aes(xintercept = value), colour = "#0072B2")) +
    geom_line(data = finite[ave(finite$value, finite$parameter, FUN = length) > 1, ],
              colour = "grey30") +
    geom_point(size = 0.9) +
    (if (nrow(infinite) > 0) geom_point(data = infinite, aes(x = value, y = Inf), shape = 4)) +
    (if (nrow(others) > 0) geom_point(data = others, colour = "grey60", size = 0.5, shape = 1)) +
    facet_wrap(~parameter, scales = "free_x", ncol = 5, drop = TRUE) +
    coord_cartesian(clip = "off") +
    scale_y_continuous(trans = "log1p", breaks = c(0, PROFILE_LEVEL, 10, 100, 1000, 10000),
                       labels = c("0", "1.92", "10", "100", "1000", "10000")) +
    labs(x = "Value held", y = "Objective above its least value",
         title = "Profiles: the best objective with one parameter held",
         subtitle = paste0("Dashed: the 95 % level, ", PROFILE_LEVEL, " above the least value",
                           "; grey circles: points of the other profiles within it",
                           if (!is.null(truth_rows)) "; blue: the truth" else "")) +
    theme_bw()
}
