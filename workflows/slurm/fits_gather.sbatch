#!/usr/bin/env bash
# Gathers the replicate fits made by the job array JOBID into estimates.tsv and summary.tsv:
#   sbatch --dependency=afterany:JOBID workflows/slurm/fits_gather.sbatch JOBID
# It runs once every task has ended, however it ended, and fails naming the tasks that did not
# succeed instead of gathering part of the fits. FIT_COUNT (4) and OUT (results) as for the tasks.
#SBATCH --job-name=settle-fits-gather
#SBATCH --time=00:10:00
#SBATCH --mem=256M
#SBATCH --output=slurm-%x-%j.out
set -euo pipefail
array_job=${1:?usage: fits_gather.sbatch ARRAY_JOB_ID}
count=${FIT_COUNT:-4}
out=${OUT:-results}
helper=workflows/scripts/settle_workflow.py
python3 "$helper" check-tasks "$out/slurm/status/$array_job" "$count" "fits $array_job"
python3 "$helper" gather-fits "$out/fits" "$count" "$out/fits/estimates.tsv" \
  "$out/fits/summary.tsv"
