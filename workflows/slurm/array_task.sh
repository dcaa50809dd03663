#!/usr/bin/env bash
# The body of a job-array task: array_task.sh TASK_SCRIPT
# Runs TASK_SCRIPT with the task's index and records its exit status in
# $OUT/slurm/status/ARRAY_JOB_ID/task_INDEX, where the gather job checks every task before it
# gathers anything.
set -euo pipefail
script=${1:?usage: array_task.sh TASK_SCRIPT}
task=${SLURM_ARRAY_TASK_ID:?submit with --array}
status_folder="${OUT:-results}/slurm/status/${SLURM_ARRAY_JOB_ID:?submit with --array}"
mkdir -p "$status_folder"
status=0
bash "$script" "$task" || status=$?
echo "$status" > "$status_folder/task_$task"
exit "$status"
