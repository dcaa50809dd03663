#!/usr/bin/env bash
# Gathers a sweep made by sweep_array.sbatch into one long table and draws its plot.
#   sbatch --dependency=afterok:JOBID workflows/slurm/sweep_gather.sbatch
#SBATCH --job-name=settle-sweep-gather
#SBATCH --time=00:10:00
#SBATCH --mem=512M
#SBATCH --output=slurm-%x-%j.out
set -euo pipefail
points=${POINTS:-workflows/points.tsv}
out=${OUT:-results}
python3 workflows/scripts/settle_workflow.py gather-sweep "$points" "$out/sweep" \
  "$out/sweep/statistics.tsv"
if command -v Rscript > /dev/null; then
  Rscript tools/plot_sweep.R "$out/sweep/statistics.tsv" "$out/sweep"
fi
