#!/usr/bin/env bash
# One replicate fit, as one task of a job array runs it, without Snakemake:
#   fit_task.sh TASK_INDEX
# TASK_INDEX is the fit's number (1 for the first fit). Settings come from the environment, with
# the example's values as defaults (run from the repository's top folder):
#   SETTLE (build/settle), FIT_PARAMETERS (examples/fit.ini), FIT_OBSERVED
#   (examples/observed.txt), FIT_RESTARTS (0), OUT (results), BASE_SEED (20261222).
# The fit's folder, seed and outputs are exactly those the Snakefile makes.
set -euo pipefail
task=${1:?usage: fit_task.sh TASK_INDEX}
if ! [[ $task =~ ^[1-9][0-9]*$ ]]; then
  echo "fit_task.sh: task index $task is not a number from 1 up" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
settle=$(realpath "${SETTLE:-build/settle}")
parameters=${FIT_PARAMETERS:-examples/fit.ini}
observed=${FIT_OBSERVED:-examples/observed.txt}
restarts=${FIT_RESTARTS:-0}
out=${OUT:-results}
base_seed=${BASE_SEED:-20261222}

seed=$(python3 "$here/scripts/settle_workflow.py" seed "$base_seed" fit "$task")
bash "$here/scripts/run_fit.sh" "$out/fits/fit_$task" "$seed" "$settle" "$parameters" "$observed" \
  "$restarts"
