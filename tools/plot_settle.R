#!/usr/bin/env Rscript
# Pictures of a decision run: the settlement curves from the statistics file and the policy from
# larv_hab.txt (the horizon column from d_matrix.txt, which holds its cut-off).
#
#   Rscript tools/plot_settle.R [FOLDER [STATISTICS_FILE]]
#
# Writes settlement.png, settlement.pdf, policy.png and policy.pdf into FOLDER (default ".").
suppressPackageStartupMessages(library(ggplot2))

args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) >= 1) args[[1]] else "."
stats_name <- if (length(args) >= 2) args[[2]] else "settle.txt"
in_folder <- function(name) file.path(folder, name)

WIDTH <- 8      # inches
HEIGHT <- 5.5
DPI <- 150

read_statistics <- function(path) {
  stats <- read.table(path, header = TRUE)
  series <- list(settled = "Total", ona = "Adult substrate", onb = "Biofilmed substrate")
  rows <- lapply(names(series), function(column) {
    data.frame(time = stats$time, n = stats$n, series = series[[column]],
               mean = stats[[column]], se = stats[[paste0("var_", column)]])
  })
  long <- do.call(rbind, rows)
  long$series <- factor(long$series, levels = unlist(series))
  long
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
  # A row reached by a single replicate has no standard error: no ribbon there.
  ribbons <- curves[!is.na(curves$se), ]
  ggplot() +
    geom_ribbon(data = ribbons, aes(x = time, ymin = mean - se, ymax = mean + se, fill = series),
                alpha = 0.25) +
    geom_line(data = curves, aes(x = time, y = mean, colour = series), linewidth = 0.8) +
    geom_step(data = counts, aes(x = time, y = mean), colour = "grey30") +
    geom_blank(data = transform(counts, mean = 0), aes(x = time, y = mean)) +
    facet_grid(panel ~ ., scales = "free_y", switch = "y") +
    scale_colour_manual(values = c("Total" = "black", "Adult substrate" = "#D55E00",
                                   "Biofilmed substrate" = "#009E73"), name = NULL) +
    scale_fill_manual(values = c("Total" = "black", "Adult substrate" = "#D55E00",
                                 "Biofilmed substrate" = "#009E73"), name = NULL) +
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

save_both <- function(plot, name) {
  ggsave(in_folder(paste0(name, ".png")), plot, width = WIDTH, height = HEIGHT, dpi = DPI)
  ggsave(in_folder(paste0(name, ".pdf")), plot, width = WIDTH, height = HEIGHT)
}

save_both(plot_settlement(read_statistics(in_folder(stats_name))), "settlement")
save_both(plot_policy(read_policy(in_folder("larv_hab.txt"), in_folder("d_matrix.txt"))), "policy")
