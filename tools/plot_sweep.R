#!/usr/bin/env Rscript
# The settlement curves of every point of a parameter sweep, one panel per point.
#
#   Rscript tools/plot_sweep.R STATISTICS_TSV OUTPUT_FOLDER
#
# STATISTICS_TSV is the gathered long table of a sweep (point, the varied keys, seed, then the
# columns of the statistics file); writes settlement_by_point.png and .pdf into OUTPUT_FOLDER.
script_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(sub("^--file=", "", script_arg[[1]])), "settle_plots.R"))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: plot_sweep.R STATISTICS_TSV OUTPUT_FOLDER")
table <- read.delim(args[[1]], check.names = FALSE)
stat_columns <- c("time", "n", "settled", "var_settled", "ona", "var_ona", "onb", "var_onb")
varied <- setdiff(names(table), c("point", "seed", stat_columns))
# A panel is labelled with its point and the values that make it a point.
label_of <- function(row) {
  paste0("point ", row[["point"]], ": ",
         paste(varied, vapply(varied, function(k) format(row[[k]]), ""), sep = " = ",
               collapse = ", "))
}
labels <- vapply(seq_len(nrow(table)), function(i) label_of(table[i, ]), "")
table$label <- factor(labels, levels = unique(labels))
curves <- statistics_long(table, keep = "label")
panels <- length(levels(table$label))
plot <- ggplot() +
  settlement_layers(curves) +
  count_axis() +
  facet_wrap(~label) +
  labs(x = "Time step", y = "Larvae settled", title = "Cumulative settlement by point of the sweep",
       subtitle = "Mean \u00b1 1 standard error over replicates") +
  theme_bw() +
  theme(legend.position = "bottom")
columns <- ceiling(sqrt(panels))
save_both(plot, args[[2]], "settlement_by_point", width = 3 + 3 * columns,
          height = 2 + 2.5 * ceiling(panels / columns))
