#!/usr/bin/env Rscript
# Pictures of a fit: the observed proportions with the fitted exact curves and the misfit, and the
# profile of each fitted parameter.
#
#   Rscript tools/plot_fit.R [--truth PARAMETER_FILE] [--truth-curve EXPECTED_FILE]
#                            [FOLDER [OBSERVED [EXPECTED [PROFILE]]]]
#
# Files are named relative to FOLDER (default ".") unless their names are absolute: the
# observations (observed.txt), the exact curve at the answer (expected.txt), the profile table
# (profile.tsv) and the fit report (report.tsv, for the caption). The observations must be there;
# the others are drawn when they are there, and must be there when named. Writes fit.png and
# fit.pdf, and profiles.png and profiles.pdf when there is a profile, into FOLDER. With --truth,
# the profiles mark the values of that parameter file; --truth-curve draws the exact curve of the
# truth (settle --expected in a decision run on it) beside the fitted one.
# The shared code lies beside the script's own file: Rscript hands over the script's path with each
# space written as "~+~", and a link to the script may stand in another folder.
script_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
script_path <- sub("^--file=", "", script_arg[[1]])
if (!file.exists(script_path)) script_path <- gsub("~+~", " ", script_path, fixed = TRUE)
source(file.path(dirname(normalizePath(script_path)), "settle_plots.R"))

USAGE <- paste("usage: plot_fit.R [--truth PARAMETER_FILE] [--truth-curve EXPECTED_FILE]",
               "[FOLDER [OBSERVED [EXPECTED [PROFILE]]]]")
fail <- function(...) {
  message("plot_fit.R: ", ...)
  quit(save = "no", status = 1)
}

args <- commandArgs(trailingOnly = TRUE)
option <- function(name) {
  taken <- take_option(args, name, function() fail(USAGE))
  args <<- taken$args
  taken$value
}
truth_name <- option("--truth")
truth_curve_name <- option("--truth-curve")
if (length(args) > 4 || any(startsWith(args, "--"))) fail(USAGE)
folder <- if (length(args) >= 1) args[[1]] else "."
if (!dir.exists(folder)) fail("the folder ", folder, " does not exist")
named <- function(i, default) in_folder(folder, if (length(args) >= i) args[[i]] else default)
observed_path <- named(2, "observed.txt")
expected_path <- named(3, "expected.txt")
profile_path <- named(4, "profile.tsv")
report_path <- in_folder(folder, "report.tsv")
if (!file.exists(observed_path)) fail("the observations ", observed_path, " do not exist")
if (length(args) >= 3 && !file.exists(expected_path)) {
  fail("the expected file ", expected_path, " does not exist")
}
if (length(args) >= 4 && !file.exists(profile_path)) {
  fail("the profile file ", profile_path, " does not exist")
}
truth <- NULL
if (!is.null(truth_name)) {
  truth_path <- in_folder(folder, truth_name)
  if (!file.exists(truth_path)) fail("the parameter file ", truth_path, " does not exist")
  truth <- read_truth(truth_path)
}
truth_curve_path <- if (is.null(truth_curve_name)) NULL else in_folder(folder, truth_curve_name)
if (!is.null(truth_curve_path) && !file.exists(truth_curve_path)) {
  fail("the truth's expected file ", truth_curve_path, " does not exist")
}

# A file of another kind in an input's place ends the script with one line, as a missing one does.
read_if_there <- function(read, path) {
  if (!is.null(path) && file.exists(path)) read_or_fail(read, path, fail) else NULL
}
expected <- read_if_there(read_expected, expected_path)
truth_curve <- read_if_there(read_expected, truth_curve_path)
profile <- read_if_there(read_profile, profile_path)
report <- read_if_there(read_report, report_path)
# numbers settled by step are proportions of the fit's real_N, which its report holds
observed <- read_or_fail(function(path) read_observed(path, report$real_N), observed_path, fail)
save_both(compose_fit(plot_fit(observed, expected, truth_curve, report)), folder, "fit")
if (is.null(profile) || nrow(profile) == 0) {
  message("plot_fit.R: no profile in ", profile_path, ": no profiles.png or profiles.pdf")
  unlink(file.path(folder, c("profiles.png", "profiles.pdf")))
} else {
  answer <- if (is.null(report)) NULL else answer_of(report)
  save_both(plot_profiles(profile, truth, answer), folder, "profiles", height = PROFILE_HEIGHT)
}
