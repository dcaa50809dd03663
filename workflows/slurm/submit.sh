#!/usr/bin/env bash
# Submits the sweep or the replicate fits as a job array and, after it, the gather job:
#   workflows/slurm/submit.sh sweep|fits [SBATCH_OPTION...]
# Run from the repository's top folder, with the settings of sweep_task.sh or fit_task.sh (and
# FIT_COUNT for the fits) exported. The options (an account or partition, say) go to both jobs.
# The jobs' output files land in $OUT/slurm/; prints the two job ids, the gather's last.
set -euo pipefail
kind=${1:-}
[ "$kind" = sweep ] || [ "$kind" = fits ] || {
  echo "usage: submit.sh sweep|fits [SBATCH_OPTION...]" >&2
  exit 2
}
shift
out=${OUT:-results}
if [ "$kind" = sweep ]; then
  count=$(python3 workflows/scripts/settle_workflow.py count-points \
    "${POINTS:-workflows/points.tsv}")
else
  count=${FIT_COUNT:-4}
fi
mkdir -p "$out/slurm"
# The array is held until an exit status left by an earlier job of the same id (a cluster that
# started its numbering again) is cleared, so the gather sees only this array's tasks.
array=$(sbatch --parsable --hold "$@" --array="1-$count" --output="$out/slurm/%x-%A_%a.out" \
  "workflows/slurm/${kind}_array.sbatch")
array=${array%%;*}
rm -rf "$out/slurm/status/$array"
gather=$(sbatch --parsable "$@" --dependency="afterany:$array" --output="$out/slurm/%x-%j.out" \
  "workflows/slurm/${kind}_gather.sbatch" "$array") || {
  scancel "$array"
  exit 1
}
scontrol release "$array"
echo "${kind}: array job ${array}, gather job ${gather%%;*}" >&2
echo "$array ${gather%%;*}"
