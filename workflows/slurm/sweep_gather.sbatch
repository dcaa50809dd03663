#!/usr/bin/env bash
# Gathers a sweep into one long table, $OUT/sweep/statistics.tsv:
#   sbatch --dependency=afterany:ARRAY_JOB_ID workflows/slurm/sweep_gather.sbatch
# It runs once every task has ended, however it ended, and checks every point (its outputs, and
# the stamp of its row): when one is not complete it writes nothing and fails, naming each such
# point and the chunks to run again. Settings as for sweep_array.sbatch.
#SBATCH --job-name=settle-sweep-gather
#SBATCH --time=00:10:00
#SBATCH --mem=1G
#SBATCH --output=slurm-%x-%j.out
set -euo pipefail
exec python3 workflows/scripts/settle_workflow.py gather-sweep
