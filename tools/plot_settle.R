#!/usr/bin/env Rscript
# Pictures of a decision run: the settlement curves from the statistics file, with the exact
# expected curves when the folder holds them, and the policy from larv_hab.txt (the horizon column
# from d_matrix.txt, which holds its cut-off).
#
#   Rscript tools/plot_settle.R [FOLDER [STATISTICS_FILE [EXPECTED_FILE]]]
#
# Files are named relative to FOLDER (default "."); the statistics file is settle.txt unless
# named, the expected file expected.txt when it is there. Writes settlement.png, settlement.pdf,
# policy.png and policy.pdf into FOLDER. A statistics file without rows and no expected file leave
# nothing to draw in the settlement picture: the script says so, removes a settlement picture of an
# earlier run, draws the policy and ends with status 0.
script_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(sub("^--file=", "", script_arg[[1]])), "settle_plots.R"))

fail <- function(...) {
  message("plot_settle.R: ", ...)
  quit(save = "no", status = 1)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 3) fail("usage: plot_settle.R [FOLDER [STATISTICS_FILE [EXPECTED_FILE]]]")
folder <- if (length(args) >= 1) args[[1]] else "."
stats_path <- in_folder(folder, if (length(args) >= 2) args[[2]] else "settle.txt")
expected_path <- in_folder(folder, if (length(args) >= 3) args[[3]] else "expected.txt")
if (!dir.exists(folder)) fail("the folder ", folder, " does not exist")
if (!file.exists(stats_path)) fail("the statistics file ", stats_path, " does not exist")
# The default expected file is optional; one named on the command line must be there.
if (length(args) >= 3 && !file.exists(expected_path)) {
  fail("the expected file ", expected_path, " does not exist")
}

statistics <- read_statistics(stats_path)
# A file of another kind in the expected file's place ends the script with one line.
expected <- NULL
if (file.exists(expected_path)) {
  expected <- tryCatch(read_expected(expected_path), error = function(e) fail(conditionMessage(e)))
}
if (!is.null(expected) && nrow(expected) == 0) {
  message("plot_settle.R: ", expected_path, " holds no rows: the settlement picture has no exact ",
          "curve")
}
parts <- plot_settlement(statistics, expected)
if (is.null(parts$settled)) {
  message("plot_settle.R: ", stats_path, " holds no rows (no cohort was simulated): there is ",
          "nothing to draw in the settlement picture, so no settlement.png or settlement.pdf; ",
          "the policy picture is drawn")
  unlink(file.path(folder, c("settlement.png", "settlement.pdf")))
} else {
  if (nrow(statistics) == 0) {
    message("plot_settle.R: ", stats_path, " holds no rows (no cohort was simulated): the ",
            "settlement picture shows the exact curve alone")
  }
  save_both(compose_settlement(parts), folder, "settlement")
}
save_both(plot_policy(read_policy(file.path(folder, "larv_hab.txt"),
                                  file.path(folder, "d_matrix.txt"))), folder, "policy")
