#!/usr/bin/env bash
# One point of a sweep, as one task of a job array runs it, without Snakemake:
#   sweep_task.sh TASK_INDEX
# TASK_INDEX is the row of the points table (1 for the first point). Settings come from the
# environment, with the example's values as defaults (run from the repository's top folder):
#   SETTLE (build/settle), BASE (examples/default.ini), POINTS (workflows/points.tsv),
#   OUT (results), BASE_SEED (20261222).
# The point's folder, parameter file, seed and outputs are exactly those the Snakefile makes.
set -euo pipefail
task=${1:?usage: sweep_task.sh TASK_INDEX}
here=$(cd "$(dirname "$0")/.." && pwd)
settle=$(realpath "${SETTLE:-build/settle}")
base=${BASE:-examples/default.ini}
points=${POINTS:-workflows/points.tsv}
out=${OUT:-results}
base_seed=${BASE_SEED:-20261222}
helper="$here/scripts/settle_workflow.py"

point=$(python3 "$helper" point-of-task "$points" "$task")
folder="$out/sweep/point_$point"
python3 "$helper" point-parameters "$base" "$points" "$point" "$folder/params.ini"
seed=$(python3 "$helper" seed "$base_seed" sweep "$point")
bash "$here/scripts/run_point.sh" "$folder" "$seed" "$settle"
