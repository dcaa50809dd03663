#!/usr/bin/env bash
# A sweep on a SLURM cluster without Snakemake: one array task per point (sweep_task.sh), then
# the gather job (sweep_gather.sbatch). submit.sh sweep submits both; by hand, from the
# repository's top folder, with N the rows of the points table:
#   jobid=$(sbatch --parsable --array=1-N workflows/slurm/sweep_array.sbatch)
#   sbatch --dependency=afterany:$jobid workflows/slurm/sweep_gather.sbatch $jobid
# Settings as in sweep_task.sh (export them first).
#SBATCH --job-name=settle-sweep
#SBATCH --time=00:30:00
#SBATCH --mem=256M
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%x-%A_%a.out
set -euo pipefail
bash workflows/slurm/array_task.sh workflows/slurm/sweep_task.sh
