#!/usr/bin/env Rscript
# The table and the picture of the coverage study (examples/coverage.sh), from FOLDER's fits.tsv,
# profiled.tsv and study.tsv:
#   coverage.tsv, coverage.md  per likelihood and parameter: coverage of the 95 % interval (W_k <=
#                              3.84 over all datasets) with its binomial band, the fixed fits that
#                              beat the free one, the standard deviation of the fitted values, and
#                              from the profiled subset how often the parameter is determined, the
#                              median interval width and the disagreements of W_k with [low, high];
#                              and the 0.95 quantile of W_k, the level that would hold 95 %;
#   w_quantiles.png, .pdf      each parameter's W_k quantiles against chi-square(1) quantiles.
#
#   Rscript tools/plot_coverage.R FOLDER
suppressPackageStartupMessages(library(ggplot2))

fail <- function(...) {
  message("plot_coverage.R: ", ...)
  quit(save = "no", status = 1)
}
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) fail("usage: plot_coverage.R FOLDER")
folder <- args[[1]]
path <- function(name) file.path(folder, name)
for (name in c("fits.tsv", "profiled.tsv", "study.tsv")) {
  if (!file.exists(path(name))) fail("no ", path(name))
}

KEYS <- c("lamda_ad", "lamda_bio", "rho1", "rho2", "delta", "gamma", "phi", "cost", "biofilmed",
          "meanx")
CHI2_95 <- qchisq(0.95, 1)  # 3.84
LEVEL <- 0.05 / length(KEYS)  # Bonferroni over the ten parameters

fits <- read.delim(path("fits.tsv"), stringsAsFactors = FALSE)
profiled <- read.delim(path("profiled.tsv"), stringsAsFactors = FALSE)
study <- read.delim(path("study.tsv"), header = FALSE, stringsAsFactors = FALSE)
study <- setNames(study$V2, study$V1)

# A fit that failed left no report, and its value reads nan (examples/study_functions.sh); the
# study goes on without it, and the table says how many are missing, so that a coverage over fewer
# datasets, or a fixed fit searched from one start instead of two, does not pass for the whole.
failed <- lapply(setNames(nm = unique(fits$likelihood)), function(likelihood) {
  f <- fits[fits$likelihood == likelihood, ]
  p <- profiled[profiled$likelihood == likelihood, ]
  # without a free answer the fixed fits from it were not run
  c(fixed = sum(is.na(f$fixed_from_answer) & !is.na(f$free)) + sum(is.na(f$fixed_from_truth)),
    free = sum(!duplicated(f$dataset[is.na(f$free)])),
    profiled = sum(!duplicated(p$dataset[is.na(p$profiled_value)])), cases = nrow(f))
})
fits$fixed <- pmin(fits$fixed_from_answer, fits$fixed_from_truth, na.rm = TRUE)
# The free fit's value: the lowest of the dataset's fits, since a fixed fit below the free one
# shows that the free search missed its optimum.
lowest <- aggregate(cbind(lowest = pmin(fixed, free, na.rm = TRUE)) ~ likelihood + dataset,
                    data = fits, FUN = min)
fits <- merge(fits, lowest, all.x = TRUE)
fits$W <- 2 * (fits$fixed - fits$lowest)
# Without its free fit a dataset's lowest is only that of its fixed fits: no W_k to measure.
fits$W[is.na(fits$free)] <- NA
# A fixed fit that beats the free one by less than this is the searches' own tolerance.
MISSED_BY <- 0.01
fits$beats_free <- fits$fixed < fits$free - MISSED_BY
fits$inside <- fits$W <= CHI2_95

K <- length(unique(fits$dataset))
band <- qbinom(c(LEVEL / 2, 1 - LEVEL / 2), K, 0.95) / K

rows <- list()
for (likelihood in unique(fits$likelihood)) {
  for (key in KEYS) {
    f <- fits[fits$likelihood == likelihood & fits$key == key, ]
    p <- profiled[profiled$likelihood == likelihood & profiled$key == key, ]
    p <- merge(p, f[, c("dataset", "W", "inside")], by = "dataset")
    in_interval <- p$low <= p$truth & p$truth <= p$high
    coverage <- mean(f$inside, na.rm = TRUE)
    rows[[length(rows) + 1]] <- data.frame(
      likelihood = likelihood, key = key, datasets = sum(!is.na(f$W)),
      coverage = coverage, band_low = band[1], band_high = band[2],
      in_band = coverage >= band[1] & coverage <= band[2],
      fixed_beats_free = sum(f$beats_free, na.rm = TRUE),
      sd_fitted = sd(f$fitted, na.rm = TRUE),
      profiled = nrow(p),
      determined = if (nrow(p) > 0) mean(p$identified == 1, na.rm = TRUE) else NA,
      median_width = if (nrow(p) > 0) median(p$high - p$low, na.rm = TRUE) else NA,
      interval_coverage = if (nrow(p) > 0) mean(in_interval, na.rm = TRUE) else NA,
      # the rise that 95 % of the datasets' W_k stay below: what the level 3.84 would have to be
      w_95 = if (any(!is.na(f$W))) unname(quantile(f$W, 0.95, na.rm = TRUE, type = 7)) else NA,
      disagree = sum(in_interval != p$inside, na.rm = TRUE),
      disagree_datasets = paste(p$dataset[which(in_interval != p$inside)], collapse = ","))
  }
}
table <- do.call(rbind, rows)
write.table(table, path("coverage.tsv"), sep = "\t", quote = FALSE, row.names = FALSE)

meanx <- table[table$key == "meanx", ]
meanx$width_limit <- 1.3 * 3.92 * meanx$sd_fitted

f3 <- function(x) ifelse(is.na(x), "", formatC(x, digits = 3, format = "g", flag = "#"))
pct <- function(x) ifelse(is.na(x), "", sprintf("%.3f", x))
lines <- c(
  sprintf("K = %s datasets (one simulated cohort of 1000 larvae each, seeds %d to %d from the study's seed %s), %s of them profiled; %s fits in %s s on %s jobs%s; fixed fits: %s%s.",
          study[["K"]], as.integer(study[["seed"]]) + 1,
          as.integer(study[["seed"]]) + as.integer(study[["K"]]), study[["seed"]],
          study[["profiled"]],
          length(unique(fits$likelihood)) * as.integer(study[["K"]]) * (1 + length(KEYS)),
          study[["seconds"]], study[["jobs"]],
          if ("cpu_seconds" %in% names(study))
            sprintf(" (processor time %s s; load average %s at the start)", study[["cpu_seconds"]],
                    study[["load"]]) else "",
          if ("fixed" %in% names(study)) study[["fixed"]] else "one-start",
          if ("algorithm" %in% names(study)) sprintf("; search: %s", study[["algorithm"]]) else ""),
  sprintf("Binomial band of the coverage around 0.95 at level 1 - 0.05/10: %.3f to %.3f.",
          band[1], band[2]),
  sprintf("Built from %s.", study[["commit"]]),
  "",
  paste("| likelihood | parameter | coverage | in band | W 0.95 quantile | fixed beat free |",
        "sd of fitted | determined | median width | truth in [low, high] |",
        "W and interval disagree |"),
  "|---|---|---|---|---|---|---|---|---|---|---|")
for (i in seq_len(nrow(table))) {
  r <- table[i, ]
  lines <- c(lines, sprintf(
    "| %s | `%s` | %s | %s | %s | %d | %s | %s | %s | %s | %s |", r$likelihood, r$key,
    pct(r$coverage), if (is.na(r$in_band)) "" else if (r$in_band) "yes" else "**no**",
    f3(r$w_95), r$fixed_beats_free,
    f3(r$sd_fitted),
    pct(r$determined), f3(r$median_width), pct(r$interval_coverage),
    if (r$disagree == 0) "0" else sprintf("%d (datasets %s)", r$disagree, r$disagree_datasets)))
}
lines <- c(lines, "", sprintf(
  "`meanx` (%s): median interval width %s against 1.3 x 3.92 x sd = %s: %s.", meanx$likelihood,
  f3(meanx$median_width), f3(meanx$width_limit),
  ifelse(meanx$median_width <= meanx$width_limit, "met", "not met")))
# How far the free fits missed their optimum: the free value less the dataset's lowest.
gaps <- if (any(!is.na(fits$free - fits$lowest)))
  aggregate(cbind(gap = free - lowest) ~ likelihood + dataset, data = fits, FUN = max) else
  data.frame(likelihood = character(0), gap = numeric(0))
for (likelihood in unique(gaps$likelihood)) {
  gap <- gaps$gap[gaps$likelihood == likelihood]
  lines <- c(lines, sprintf(
    "%s: in %d of %d datasets a fixed fit scored more than %g below the free fit (by more than 0.1 in %d, more than 1 in %d, more than 1.92 in %d).",
    likelihood, sum(gap > MISSED_BY), length(gap), MISSED_BY, sum(gap > 0.1), sum(gap > 1),
    sum(gap > 1.92)))
}
if (nrow(profiled) > 0) {
  below <- merge(profiled[!duplicated(profiled[, c("likelihood", "dataset")]), ], lowest)
  for (likelihood in unique(below$likelihood)) {
    b <- below[below$likelihood == likelihood, ]
    lines <- c(lines, sprintf(
      "%s: on the profiled subset the fit with profiles scored below the dataset's lowest in %d of %d datasets (median by %.2f).",
      likelihood, sum(b$profiled_value < b$lowest - MISSED_BY), nrow(b),
      median(b$lowest - b$profiled_value)))
  }
}
any_failed <- FALSE
for (likelihood in names(failed)) {
  n <- failed[[likelihood]]
  if (n[["fixed"]] + n[["free"]] + n[["profiled"]] == 0) next
  any_failed <- TRUE
  f <- fits[fits$likelihood == likelihood, ]
  lines <- c(lines, sprintf(
    "%s: fits failed (data/*/%s/failed.txt): %d fixed, %d free, %d profiled; W_k is missing in %d of %d cases, and each coverage is over the datasets that have it (coverage.tsv, column datasets).",
    likelihood, likelihood, n[["fixed"]], n[["free"]], n[["profiled"]],
    n[["cases"]] - sum(!is.na(f$W)), n[["cases"]]))
}
writeLines(lines, path("coverage.md"))
writeLines(lines)

# The picture: sorted W_k against the chi-square(1) quantiles at the same probabilities.
qq <- do.call(rbind, lapply(split(fits, list(fits$likelihood, fits$key)), function(f) {
  w <- sort(f$W[!is.na(f$W)])
  if (length(w) == 0) return(NULL)
  data.frame(likelihood = f$likelihood[1], key = f$key[1], W = w,
             chi2 = qchisq(ppoints(length(w)), 1))
}))
if (is.null(qq)) fail("no W_k was measured: the fits it needs failed (", path("coverage.md"), ")")
qq$key <- factor(qq$key, levels = KEYS)
picture <- ggplot(qq, aes(chi2, W, colour = likelihood)) +
  geom_abline(slope = 1, intercept = 0, colour = "grey50") +
  geom_hline(yintercept = CHI2_95, linetype = "dashed", colour = "grey60") +
  geom_vline(xintercept = CHI2_95, linetype = "dashed", colour = "grey60") +
  geom_point(size = 0.8) +
  facet_wrap(~key, ncol = 5) +
  scale_x_sqrt(breaks = c(0, 1, 4, 9)) + scale_y_sqrt(breaks = c(0, 1, 4, 9, 16, 25)) +
  coord_cartesian(ylim = c(0, 30)) +
  labs(x = "chi-square(1) quantile", y = "W_k quantile (2 x rise of the profile at the truth)",
       colour = "likelihood",
       title = sprintf("Coverage study: W_k at the truth against chi-square(1), K = %s", study[["K"]])) +
  theme_bw() + theme(legend.position = "bottom")
ggsave(path("w_quantiles.png"), picture, width = 10, height = 5, dpi = 100)
ggsave(path("w_quantiles.pdf"), picture, width = 10, height = 5)
# Everything the study measured is written; the status says that it is not all it asked for.
if (any_failed) fail("some fits failed: the table leaves them out (", path("coverage.md"), ")")
