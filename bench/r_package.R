# The R package against its targets: settle_expected() on the example, per call over 1000 calls,
# and settle_fit(..., profile = TRUE) against the program's same fit, wall clock, alternating.
# Usage: Rscript bench/r_package.R PROGRAM [ROUNDS] [all]   (make r-bench runs it)
# With `all` the fit frees all ten parameters (minutes on a few cores); without, the tutorial's
# five.
arguments <- commandArgs(trailingOnly = TRUE)
program <- normalizePath(arguments[1])
rounds <- if (length(arguments) >= 2) as.integer(arguments[2]) else 3
all_free <- length(arguments) >= 3 && arguments[3] == "all"
library(settle)

p <- settle_parameters(settle_example("default.ini"))
per_call <- vapply(seq_len(5), function(i) {
  unname(system.time(for (k in 1:1000) settle_expected(p))["elapsed"]) / 1000
}, 0)
cat(sprintf("settle_expected: %.1f us a call (median of 5 x 1000 calls; fastest %.1f us)\n",
            1e6 * stats::median(per_call), 1e6 * min(per_call)))

fixed <- if (all_free) character(0) else c("rho2", "gamma", "phi", "cost", "biofilmed")
start <- settle_parameters(settle_example("fit.ini"))
observed <- settle_example("observed.txt")
folder <- tempfile("settle-bench-")
dir.create(folder)
invisible(file.copy(c(settle_example("fit.ini"), observed), folder))
options <- c("--seed", "1", "--objective", "exact", "--optimizer", "global", "--profile",
             "profile.tsv", "--expected", "e.txt", "--fit-report", "r.tsv", "--write-fitted",
             "f.ini", if (length(fixed) > 0) c("--fix", paste(fixed, collapse = ",")), "fit.ini")
# Wall clock, and the CPU time of all threads, which a busy machine disturbs less.
times <- matrix(NA_real_, rounds, 4,
                dimnames = list(NULL, c("R wall", "program wall", "R cpu", "program cpu")))
for (round in seq_len(rounds)) {
  r <- system.time(settle_fit(start, observed, profile = TRUE, seed = 1,
                              fix = if (length(fixed) > 0) fixed))
  program_time <- system.time(
    withr::with_dir(folder, system2(program, options, stdin = "/dev/null", stdout = FALSE,
                                    stderr = FALSE)))
  times[round, ] <- c(r[["elapsed"]], program_time[["elapsed"]],
                      r[["user.self"]] + r[["sys.self"]],
                      program_time[["user.child"]] + program_time[["sys.child"]])
}
print(times)
medians <- apply(times, 2, stats::median)
cat(sprintf(paste0("settle_fit with profiles (medians of %d): wall R %.2f s, program %.2f s, ",
                   "R / program %.3f; cpu R %.2f s, program %.2f s, R / program %.3f\n"),
            rounds, medians[1], medians[2], medians[1] / medians[2], medians[3], medians[4],
            medians[3] / medians[4]))
unlink(folder, recursive = TRUE)
