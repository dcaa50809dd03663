#!/usr/bin/env bash
# A sweep on a SLURM cluster without Snakemake: one array task per chunk of points, then the
# gather job (sweep_gather.sbatch) and the picture (sweep_plot.sbatch). submit.sh sweep submits
# all three; by hand, from the repository's top folder, with N the number of chunks
# (python3 workflows/scripts/settle_workflow.py count-chunks):
#   jobid=$(sbatch --parsable --array=1-N workflows/slurm/sweep_array.sbatch)
#   sbatch --dependency=afterany:$jobid workflows/slurm/sweep_gather.sbatch
# Task K runs the points of rows (K-1)*CHUNK+1 to K*CHUNK of the table, skipping those already
# complete, so `sbatch --array=K,...` runs failed or cancelled chunks again. Settings come from
# the environment, with the example's values as defaults (export them first): SETTLE
# (build/settle), BASE (examples/default.ini), POINTS (workflows/points.tsv), CHUNK (100), OUT
# (results), BASE_SEED (20261222).
#SBATCH --job-name=settle-sweep
#SBATCH --time=00:10:00
#SBATCH --mem=200M
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%x-%A_%a.out
set -euo pipefail
chunk=${SLURM_ARRAY_TASK_ID:?submit with --array}
exec python3 workflows/scripts/settle_workflow.py run-chunk "$chunk"
