#!/usr/bin/env bash
# A sweep on a SLURM cluster without Snakemake: one array task per point, then the gather job.
#   sbatch --array=1-N workflows/slurm/sweep_array.sbatch      (N = rows of the points table)
#   sbatch --dependency=afterok:JOBID workflows/slurm/sweep_gather.sbatch
# Submit from the repository's top folder; settings as in sweep_task.sh (export them first).
#SBATCH --job-name=settle-sweep
#SBATCH --time=00:30:00
#SBATCH --mem=256M
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%x-%A_%a.out
set -euo pipefail
bash workflows/slurm/sweep_task.sh "${SLURM_ARRAY_TASK_ID:?submit with --array}"
