#!/usr/bin/env Rscript
# Pictures of a decision run: the settlement curves from the statistics file and the policy from
# larv_hab.txt (the horizon column from d_matrix.txt, which holds its cut-off).
#
#   Rscript tools/plot_settle.R [FOLDER [STATISTICS_FILE]]
#
# Writes settlement.png, settlement.pdf, policy.png and policy.pdf into FOLDER (default ".").
script_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(sub("^--file=", "", script_arg[[1]])), "settle_plots.R"))

args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) >= 1) args[[1]] else "."
stats_name <- if (length(args) >= 2) args[[2]] else "settle.txt"

save_both(plot_settlement(read_statistics(file.path(folder, stats_name))), folder, "settlement")
save_both(plot_policy(read_policy(file.path(folder, "larv_hab.txt"),
                                  file.path(folder, "d_matrix.txt"))), folder, "policy")
