#!/usr/bin/env bash
# Submits the sweep or the replicate fits as a job array and, after it, the gather job (and for
# the sweep its picture):
#   workflows/slurm/submit.sh sweep|fits [SBATCH_OPTION...]
# Run from the repository's top folder, with the settings of sweep_array.sbatch or fit_task.sh
# (and FIT_COUNT for the fits) exported. The options (an account or partition, say) go to every
# job. The jobs' output files land in $OUT/slurm/; prints the job ids, the last job's last.
# CHUNKS=3,7 submits only those chunks of the sweep (those a gather named), then the gather and
# the picture again: complete points are skipped, so this completes a sweep.
set -euo pipefail
kind=${1:-}
[ "$kind" = sweep ] || [ "$kind" = fits ] || {
  echo "usage: submit.sh sweep|fits [SBATCH_OPTION...]" >&2
  exit 2
}
shift
out=${OUT:-results}
mkdir -p "$out/slurm"

# The largest array the cluster accepts has MaxArraySize - 1 as its last index.
check_array_size() {
  local last=$1 limit
  limit=$(scontrol show config 2> /dev/null | awk '$1 == "MaxArraySize" {print $3}')
  if [[ $limit =~ ^[0-9]+$ ]] && [ "$last" -ge "$limit" ]; then
    echo "submit.sh: $last chunks, but this cluster takes array indices below $limit" \
      "(MaxArraySize); raise CHUNK" >&2
    exit 1
  fi
}

if [ "$kind" = sweep ]; then
  chunks=$(python3 workflows/scripts/settle_workflow.py count-chunks)
  check_array_size "$chunks"
  array=$(sbatch --parsable "$@" --array="${CHUNKS:-1-$chunks}" \
    --output="$out/slurm/%x-%A_%a.out" workflows/slurm/sweep_array.sbatch)
  array=${array%%;*}
  gather=$(sbatch --parsable "$@" --dependency="afterany:$array" \
    --output="$out/slurm/%x-%j.out" workflows/slurm/sweep_gather.sbatch) || {
    scancel "$array"
    exit 1
  }
  gather=${gather%%;*}
  plot=$(sbatch --parsable "$@" --dependency="afterok:$gather" --output="$out/slurm/%x-%j.out" \
    workflows/slurm/sweep_plot.sbatch) || {
    scancel "$array" "$gather"
    exit 1
  }
  echo "sweep: array job $array, gather job $gather, picture job ${plot%%;*}" >&2
  echo "$array $gather ${plot%%;*}"
  exit 0
fi

count=${FIT_COUNT:-4}
# The array is held until an exit status left by an earlier job of the same id (a cluster that
# started its numbering again) is cleared, so the gather sees only this array's tasks.
array=$(sbatch --parsable --hold "$@" --array="1-$count" --output="$out/slurm/%x-%A_%a.out" \
  workflows/slurm/fits_array.sbatch)
array=${array%%;*}
rm -rf "$out/slurm/status/$array"
gather=$(sbatch --parsable "$@" --dependency="afterany:$array" --output="$out/slurm/%x-%j.out" \
  workflows/slurm/fits_gather.sbatch "$array") || {
  scancel "$array"
  exit 1
}
scontrol release "$array"
echo "fits: array job ${array}, gather job ${gather%%;*}" >&2
echo "$array ${gather%%;*}"
