#!/usr/bin/env Rscript
# The settlement curves of every point of a parameter sweep.
#
#   Rscript tools/plot_sweep.R [--page-panels N] STATISTICS_TSV OUTPUT_FOLDER
#
# STATISTICS_TSV is the gathered long table of a sweep (point, the varied keys, seed, then the
# columns of the statistics file). A sweep of up to N points (36) gets one panel per point, in
# settlement_by_point.png and .pdf in OUTPUT_FOLDER. A larger one gets a summary,
# sweep_summary.png and .pdf (the final settlement and the time to half of it against each varied
# key, and the spread of the curves over all points), and the panels of all points in pages of N,
# settlement_pages.pdf. The pictures of the other kind, from an earlier sweep, are removed.
# The shared code lies beside the script's own file: Rscript hands over the script's path with each
# space written as "~+~", and a link to the script may stand in another folder.
script_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
script_path <- sub("^--file=", "", script_arg[[1]])
if (!file.exists(script_path)) script_path <- gsub("~+~", " ", script_path, fixed = TRUE)
source(file.path(dirname(normalizePath(script_path)), "settle_plots.R"))

usage <- "usage: plot_sweep.R [--page-panels N] STATISTICS_TSV OUTPUT_FOLDER"
args <- commandArgs(trailingOnly = TRUE)
page_panels <- 36
MAX_PAGE_PANELS <- 225
if (length(args) >= 2 && args[[1]] == "--page-panels") {
  page_panels <- suppressWarnings(as.integer(args[[2]]))
  # ggplot draws no page over 50 inches: 15 x 15 panels of 3 x 2.5 inches is the most that fits.
  if (is.na(page_panels) || page_panels < 1 || page_panels > MAX_PAGE_PANELS) {
    stop("--page-panels needs a whole number from 1 to ", MAX_PAGE_PANELS)
  }
  args <- args[-(1:2)]
}
if (length(args) != 2) stop(usage)
# Point ids are names, whatever they look like: read as numbers, "01" would be labelled 1 and
# merged with a point "1", and a point "NA" would have no name.
table <- read.delim(args[[1]], check.names = FALSE, colClasses = c(point = "character"),
                    na.strings = character(0))
folder <- args[[2]]
stat_columns <- c("time", "n", "settled", "var_settled", "ona", "var_ona", "onb", "var_onb")
varied <- setdiff(names(table), c("point", "seed", stat_columns))
# A sweep of one replicate a point has no standard errors, and so no ribbons to promise.
one_replicate <- !any(is.finite(table$var_settled))
# A panel is labelled with its point and the values that make it a point.
label_of <- function(row) {
  paste0("point ", row[["point"]], ": ",
         paste(varied, vapply(varied, function(k) format(row[[k]]), ""), sep = " = ",
               collapse = ", "))
}

# Panels of the curves of the points in `rows`, in columns x rows as square as they go.
panels_plot <- function(rows) {
  labels <- vapply(seq_len(nrow(rows)), function(i) label_of(rows[i, ]), "")
  rows$label <- factor(labels, levels = unique(labels))
  curves <- statistics_long(rows, keep = "label")
  ggplot() +
    settlement_layers(curves) +
    count_axis() +
    facet_wrap(~label) +
    labs(x = "Time step", y = "Larvae settled",
         title = "Cumulative settlement by point of the sweep",
         subtitle = if (one_replicate) "One replicate a point, so no standard errors" else
           "Mean \u00b1 1 standard error over replicates") +
    theme_bw() +
    theme(legend.position = "bottom")
}

page_size <- function(panels) {
  columns <- ceiling(sqrt(panels))
  c(width = 3 + 3 * columns, height = 2 + 2.5 * ceiling(panels / columns))
}

# Per point: its varied values, the mean number settled at its last time step, and the first time
# step by which half of that had settled (none when nothing settled).
point_measures <- function(table) {
  by_point <- split(table, factor(table$point, levels = unique(table$point)))
  rows <- lapply(by_point, function(curve) {
    final <- curve$settled[[nrow(curve)]]
    half <- if (final > 0) curve$time[which(curve$settled >= final / 2)[[1]]] else NA
    data.frame(curve[1, varied, drop = FALSE], final = final, half = half, check.names = FALSE)
  })
  do.call(rbind, rows)
}

MEASURES <- c(final = "Settled by the last step", half = "Time to half of that")

# Each measure against each varied key: one dot per point, the median over points at each value.
measures_plot <- function(measures) {
  long <- do.call(rbind, lapply(varied, function(key) {
    do.call(rbind, lapply(names(MEASURES), function(m) {
      data.frame(key = key, value = as.numeric(measures[[key]]),
                 measure = MEASURES[[m]], y = measures[[m]])
    }))
  }))
  long$key <- factor(long$key, levels = varied)
  long$measure <- factor(long$measure, levels = MEASURES)
  long <- long[!is.na(long$y), ]
  medians <- aggregate(y ~ key + measure + value, data = long, FUN = median)
  ggplot(long, aes(x = value, y = y)) +
    geom_point(alpha = 0.15, size = 0.6, colour = "grey30") +
    geom_line(data = medians, colour = "#D55E00", linewidth = 0.8) +
    geom_point(data = medians, colour = "#D55E00", size = 1.5) +
    facet_grid(measure ~ key, scales = "free", switch = "y") +
    labs(x = "Value of the varied key", y = NULL,
         title = sprintf("The sweep's %d points by each varied key", nrow(measures)),
         subtitle = "Grey: one dot per point; orange: the median over the points at each value") +
    theme_bw() +
    theme(strip.placement = "outside")
}

# The spread of each count's mean curve over all points: the median, the middle 90 % and the
# whole range at every time step.
spread_plot <- function(table) {
  curves <- statistics_long(table)
  quantile_of <- function(p) aggregate(mean ~ time + series, data = curves, FUN = quantile,
                                       probs = p, names = FALSE)
  spread <- quantile_of(0.5)
  names(spread)[[3]] <- "median"
  for (p in c(0, 0.05, 0.95, 1)) spread[[paste0("q", p)]] <- quantile_of(p)$mean
  ggplot(spread, aes(x = time)) +
    geom_ribbon(aes(ymin = q0, ymax = q1, fill = series), alpha = 0.15) +
    geom_ribbon(aes(ymin = q0.05, ymax = q0.95, fill = series), alpha = 0.35) +
    geom_line(aes(y = median, colour = series), linewidth = 0.8) +
    scale_colour_manual(values = SERIES_COLOURS, name = NULL, drop = FALSE) +
    scale_fill_manual(values = SERIES_COLOURS, name = NULL, drop = FALSE) +
    count_axis() +
    facet_wrap(~series, nrow = 1) +
    labs(x = "Time step", y = "Larvae settled (mean over replicates)",
         title = "Spread of the settlement curves over the points",
         subtitle = "Line: median; dark band: 5 to 95 %; light band: the whole range") +
    theme_bw() +
    theme(legend.position = "none")
}

# The pages are drawn with base graphics: a page of panels takes ggplot about a second, and a sweep
# of 10,000 points has hundreds of pages.
draw_pages <- function(table, path) {
  points <- unique(table$point)
  pages <- split(points, ceiling(seq_along(points) / page_panels))
  panels <- min(page_panels, length(points))
  columns <- ceiling(sqrt(panels))
  size <- page_size(panels)
  grDevices::pdf(path, width = size[["width"]], height = size[["height"]])
  on.exit(grDevices::dev.off())
  by_point <- split(table, factor(table$point, levels = points))
  top <- max(table$settled + ifelse(is.na(table$var_settled), 0, table$var_settled))
  for (page in seq_along(pages)) {
    graphics::par(mfrow = c(ceiling(panels / columns), columns), mar = c(3, 3, 2.5, 0.5),
                  oma = c(0, 0, 3, 0), mgp = c(1.8, 0.6, 0), cex = 0.8)
    for (point in pages[[page]]) draw_panel(by_point[[as.character(point)]], top)
    title <- "Cumulative settlement by point of the sweep, page %d of %d (%s)"
    means <- if (one_replicate) "one replicate a point" else "mean \u00b1 1 standard error"
    graphics::mtext(sprintf(title, page, length(pages), means), outer = TRUE, line = 1.5, font = 2)
    # The key: each count's name in its colour, under the title.
    for (i in seq_along(SERIES_COLOURS)) {
      graphics::mtext(names(SERIES_COLOURS)[[i]], outer = TRUE, line = 0.2, font = 2,
                      col = SERIES_COLOURS[[i]], adj = 0.5 + 0.15 * (i - 2))
    }
  }
}

draw_panel <- function(curve, top) {
  graphics::plot(NA, xlim = range(table$time), ylim = c(0, top), xlab = "Time step",
                 ylab = "Larvae settled", main = sub(": ", "\n", label_of(curve[1, ])),
                 cex.main = 0.75, font.main = 1)
  for (column in names(SERIES)) {
    colour <- SERIES_COLOURS[[SERIES[[column]]]]
    mean <- curve[[column]]
    se <- curve[[paste0("var_", column)]]
    known <- !is.na(se)
    if (any(known)) {
      graphics::polygon(c(curve$time[known], rev(curve$time[known])),
                        c(mean[known] - se[known], rev(mean[known] + se[known])),
                        col = grDevices::adjustcolor(colour, alpha.f = 0.25), border = NA)
    }
    graphics::lines(curve$time, mean, col = colour, lwd = 1.5)
  }
}


# The pictures of the other layout, left by an earlier sweep of this folder with more or fewer
# points, would show that sweep beside this one's.
PANEL_PICTURES <- c("settlement_by_point.png", "settlement_by_point.pdf")
SUMMARY_PICTURES <- c("sweep_summary.png", "sweep_summary.pdf", "settlement_pages.pdf")
points <- length(unique(table$point))
if (points <= page_panels) {
  size <- page_size(points)
  save_both(panels_plot(table), folder, "settlement_by_point", width = size[["width"]],
            height = size[["height"]])
  unlink(file.path(folder, SUMMARY_PICTURES))
} else {
  grDevices::pdf(NULL)
  summary <- gtable::gtable_col("summary",
                                list(ggplotGrob(measures_plot(point_measures(table))),
                                     ggplotGrob(spread_plot(table))),
                                width = grid::unit(1, "null"),
                                heights = grid::unit(c(2, 1.4), "null"))
  grDevices::dev.off()
  save_both(summary, folder, "sweep_summary", width = min(48, 3 + 3 * max(2, length(varied))),
            height = 10)
  draw_pages(table, file.path(folder, "settlement_pages.pdf"))
  unlink(file.path(folder, PANEL_PICTURES))
}
