#!/usr/bin/env bash
# Replicate fits on a SLURM cluster without Snakemake: one array task per fit (fit_task.sh),
# then the gather job (fits_gather.sbatch). submit.sh fits submits both; by hand, from the
# repository's top folder, with N the number of fits (FIT_COUNT, 4 in the example):
#   jobid=$(sbatch --parsable --array=1-N workflows/slurm/fits_array.sbatch)
#   sbatch --dependency=afterany:$jobid workflows/slurm/fits_gather.sbatch $jobid
# Settings as in fit_task.sh (export them first).
#SBATCH --job-name=settle-fits
#SBATCH --time=00:30:00
#SBATCH --mem=256M
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%x-%A_%a.out
set -euo pipefail
bash workflows/slurm/array_task.sh workflows/slurm/fit_task.sh
