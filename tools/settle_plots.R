# Plotting functions for the outputs of settle, shared by plot_settle.R and plot_sweep.R.
suppressPackageStartupMessages(library(ggplot2))

WIDTH <- 8      # inches
HEIGHT <- 5.5
DPI <- 150

SERIES <- list(settled = "Total", ona = "Adult substrate", onb = "Biofilmed substrate")
SERIES_COLOURS <- c("Total" = "black", "Adult substrate" = "#D55E00",
                    "Biofilmed substrate" = "#009E73")

# One row per time step and count, from the columns of a statistics file; `keep` names further
# columns (a sweep's point label) carried along.
statistics_long <- function(stats, keep = character(0)) {
  rows <- lapply(names(SERIES), function(column) {
    data.frame(stats[keep], time = stats$time, n = stats$n, series = SERIES[[column]],
               mean = stats[[column]], se = stats[[paste0("var_", column)]])
  })
  long <- do.call(rbind, rows)
  long$series <- factor(long$series, levels = unlist(SERIES))
  long
}

read_statistics <- function(path) statistics_long(read.table(path, header = TRUE))

# The curves with their +-1 standard-error ribbons; a row reached by a single replicate has no
# standard error and so no ribbon.
settlement_layers <- function(curves) {
  list(
    geom_ribbon(data = curves[!is.na(curves$se), ],
                aes(x = time, ymin = mean - se, ymax = mean + se, fill = series), alpha = 0.25),
    geom_line(data = curves, aes(x = time, y = mean, colour = series), linewidth = 0.8),
    scale_colour_manual(values = SERIES_COLOURS, name = NULL),
    scale_fill_manual(values = SERIES_COLOURS, name = NULL))
}

plot_settlement <- function(long) {
  curves <- long
  curves$panel <- "Larvae settled"
  counts <- long[long$series == "Total", ]
  counts$panel <- "Replicates running"
  counts$mean <- counts$n
  counts$series <- "Replicates"
  panels <- c("Larvae settled", "Replicates running")
  curves$panel <- factor(curves$panel, levels = panels)
  counts$panel <- factor(counts$panel, levels = panels)
  ggplot() +
    settlement_layers(curves) +
    geom_step(data = counts, aes(x = time, y = mean), colour = "grey30") +
    geom_blank(data = transform(counts, mean = 0), aes(x = time, y = mean)) +
    facet_grid(panel ~ ., scales = "free_y", switch = "y") +
    labs(x = "Time step", y = NULL,
         title = "Cumulative settlement, mean \u00b1 1 standard error over replicates") +
    theme_bw() +
    theme(legend.position = "bottom", strip.placement = "outside",
          strip.background = element_blank())
}

CODES <- c(F = "stay in the plankton", E = "settle on either", A = "adult substrate only",
           B = "biofilm only", R = "reject both", D = "dead")
COLOURS <- c("stay in the plankton" = "#56B4E9", "settle on either" = "#E69F00",
             "adult substrate only" = "#D55E00", "biofilm only" = "#009E73",
             "reject both" = "#CC79A7", "dead" = "grey20")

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

save_both <- function(plot, folder, name, width = WIDTH, height = HEIGHT) {
  ggsave(file.path(folder, paste0(name, ".png")), plot, width = width, height = height, dpi = DPI)
  ggsave(file.path(folder, paste0(name, ".pdf")), plot, width = width, height = height)
}

