#!/usr/bin/env bash
# Gathers a sweep made by the job array JOBID into one long table and draws its plot:
#   sbatch --dependency=afterany:JOBID workflows/slurm/sweep_gather.sbatch JOBID
# It runs once every task has ended, however it ended, and fails naming the tasks that did not
# succeed instead of gathering part of the sweep.
#SBATCH --job-name=settle-sweep-gather
#SBATCH --time=00:10:00
#SBATCH --mem=512M
#SBATCH --output=slurm-%x-%j.out
set -euo pipefail
array_job=${1:?usage: sweep_gather.sbatch ARRAY_JOB_ID}
points=${POINTS:-workflows/points.tsv}
out=${OUT:-results}
helper=workflows/scripts/settle_workflow.py
python3 "$helper" check-tasks "$out/slurm/status/$array_job" \
  "$(python3 "$helper" count-points "$points")" "sweep $array_job"
python3 "$helper" gather-sweep "$points" "$out/sweep" "$out/sweep/statistics.tsv"
if command -v Rscript > /dev/null; then
  Rscript tools/plot_sweep.R "$out/sweep/statistics.tsv" "$out/sweep"
fi
