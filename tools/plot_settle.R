#!/usr/bin/env Rscript
# Pictures of a decision run: the settlement curves from the statistics file, with the exact
# expected curves when the folder holds them, and the policy from larv_hab.txt (the horizon column
# from d_matrix.txt, which holds its cut-off); or the curves of several runs in one picture.
#
#   Rscript tools/plot_settle.R [--params NAME] [--seed N] [FOLDER [STATISTICS_FILE [EXPECTED_FILE]]]
#   Rscript tools/plot_settle.R [--out FOLDER] RUN_FOLDER RUN_FOLDER...
#
# Files are named relative to FOLDER (default ".") unless their names are absolute; the statistics
# file is settle.txt unless named, the expected file expected.txt when it is there. Writes
# settlement.png, settlement.pdf, policy.png and policy.pdf into FOLDER; --params and --seed name
# the run's parameter file and seed in the caption. A statistics file without rows and no expected
# file leave nothing to draw in the settlement picture: the script says so, removes a settlement
# picture of an earlier run, draws the policy and ends with status 0.
#
# With two to six run folders, it draws the settle.txt of each into compare.png and compare.pdf in
# the --out folder (default "."), each run labelled by its folder as given; when none of the files
# holds a row, it says so, removes the pictures of an earlier comparison and ends with status 0.
# The shared code lies beside the script's own file: Rscript hands over the script's path with each
# space written as "~+~", and a link to the script may stand in another folder.
script_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
script_path <- sub("^--file=", "", script_arg[[1]])
if (!file.exists(script_path)) script_path <- gsub("~+~", " ", script_path, fixed = TRUE)
source(file.path(dirname(normalizePath(script_path)), "settle_plots.R"))

fail <- function(...) {
  message("plot_settle.R: ", ...)
  quit(save = "no", status = 1)
}

USAGE <- paste("usage: plot_settle.R [--params NAME] [--seed N] [FOLDER [STATISTICS_FILE",
               "[EXPECTED_FILE]]] or plot_settle.R [--out FOLDER] RUN_FOLDER RUN_FOLDER...")
args <- commandArgs(trailingOnly = TRUE)
option <- function(name) {
  taken <- take_option(args, name, function() fail(USAGE))
  args <<- taken$args
  taken$value
}
params_name <- option("--params")
seed <- option("--seed")
out <- option("--out")
if (any(startsWith(args, "--"))) fail(USAGE)

if (length(args) >= 2 && dir.exists(args[[2]])) {
  if (!is.null(params_name) || !is.null(seed)) fail(USAGE)
  if (length(args) > length(RUN_COLOURS)) {
    fail("at most ", length(RUN_COLOURS), " runs in one picture, not ", length(args))
  }
  twice <- anyDuplicated(args)
  if (twice > 0) fail("the run folder ", args[[twice]], " is named twice")
  for (run in args) {
    if (!file.exists(file.path(run, "settle.txt"))) {
      fail("the statistics file ", file.path(run, "settle.txt"), " does not exist")
    }
  }
  out <- if (is.null(out)) "." else out
  if (!dir.exists(out)) fail("the folder ", out, " does not exist")
  runs <- stats::setNames(lapply(file.path(args, "settle.txt"), read_or_fail,
                                 read = read_statistics, fail = fail), args)
  if (all(vapply(runs, nrow, 0L) == 0)) {
    message("plot_settle.R: the statistics files of the runs hold no rows (no cohort was ",
            "simulated): there is nothing to draw, so no compare.png or compare.pdf")
    unlink(file.path(out, c("compare.png", "compare.pdf")))
    quit(save = "no", status = 0)
  }
  save_both(plot_compare(runs), out, "compare")
  quit(save = "no", status = 0)
}
if (!is.null(out) || length(args) > 3) fail(USAGE)
folder <- if (length(args) >= 1) args[[1]] else "."
stats_path <- in_folder(folder, if (length(args) >= 2) args[[2]] else "settle.txt")
expected_path <- in_folder(folder, if (length(args) >= 3) args[[3]] else "expected.txt")
if (!dir.exists(folder)) fail("the folder ", folder, " does not exist")
if (!file.exists(stats_path)) fail("the statistics file ", stats_path, " does not exist")
policy_path <- file.path(folder, "larv_hab.txt")
if (!file.exists(policy_path)) fail("the decision table ", policy_path, " does not exist")
# The default expected file is optional; one named on the command line must be there.
if (length(args) >= 3 && !file.exists(expected_path)) {
  fail("the expected file ", expected_path, " does not exist")
}

statistics <- read_or_fail(read_statistics, stats_path, fail)
expected <- NULL
if (file.exists(expected_path)) expected <- read_or_fail(read_expected, expected_path, fail)
if (!is.null(expected) && nrow(expected) == 0) {
  message("plot_settle.R: ", expected_path, " holds no rows: the settlement picture has no exact ",
          "curve")
}
source_said <- paste(c(params_name, if (!is.null(seed)) paste("seed", seed)), collapse = ", ")
parts <- plot_settlement(statistics, expected, if (nzchar(source_said)) source_said else NULL)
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
save_both(plot_policy(read_policy(policy_path, file.path(folder, "d_matrix.txt"))), folder,
          "policy")
