#!/usr/bin/env bash
# Draws the pictures of a gathered sweep (tools/plot_sweep.R) into $OUT/sweep:
#   sbatch --dependency=afterok:GATHER_JOB_ID workflows/slurm/sweep_plot.sbatch
# A job of its own, so a picture that cannot be drawn never fails the table. PAGE_PANELS (36):
# up to this many points, one panel each; past it, a summary and pages of this many panels.
#SBATCH --job-name=settle-sweep-plot
#SBATCH --time=00:30:00
#SBATCH --mem=2G
#SBATCH --output=slurm-%x-%j.out
set -euo pipefail
out=${OUT:-results}
exec Rscript tools/plot_sweep.R --page-panels "${PAGE_PANELS:-36}" "$out/sweep/statistics.tsv" \
  "$out/sweep"
