#!/usr/bin/env bash
# How a large sweep fares: sweep_study.sh REPOSITORY SETTLE_BINARY [FOLDER]
# A sweep of 10,000 points (10 values each of lamda_ad, adult_prop, delta and meanx) on a one-node
# SLURM cluster brought up for it (local_cluster.sh), through the Snakemake profile and as job
# arrays, and the first 2,000 of its points on local cores. For each it measures the wall time
# and counts the jobs, checks that the cluster's two runs give the same table and summary
# picture, and writes the figures to FOLDER/study.tsv (FOLDER defaults to sweep-study) with the
# summary picture. Needs root and the packages of the cluster test (tests/workflows/slurm_test.sh).
set -euo pipefail

repo=$(cd "${1:?usage: sweep_study.sh REPOSITORY SETTLE_BINARY [FOLDER]}" && pwd)
settle=$(realpath "${2:?usage: sweep_study.sh REPOSITORY SETTLE_BINARY [FOLDER]}")
mkdir -p "${3:-sweep-study}"
study=$(cd "${3:-sweep-study}" && pwd)
cluster_script="$repo/workflows/slurm/local_cluster.sh"
unset SETTLE BASE POINTS CHUNK CHUNKS PAGE_PANELS OUT BASE_SEED SLURM_CONF
cores=$(nproc)

fail() {
  echo "sweep study: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root, for the cluster's daemons"
work=$(mktemp -d "${TMPDIR:-/tmp}/settle-sweep-study.XXXXXX")
chmod 0755 "$work"
cluster="$work/cluster"
finish() {
  local status=$?
  trap - EXIT INT TERM
  [ ! -f "$cluster/slurm.conf" ] || "$cluster_script" down "$cluster" || status=1
  [ "$status" -ne 0 ] || rm -rf "$work"
  [ "$status" -eq 0 ] || echo "sweep study: the runs and their logs are kept in $work" >&2
  exit "$status"
}
trap finish EXIT
trap 'fail "interrupted"' INT TERM

port=$(SETTLE_SLURM_PORT=${SETTLE_SLURM_PORT:-18817} "$cluster_script" free-ports) ||
  fail "no free pair of ports"
export SETTLE_SLURM_PORT=$port

write_points() {
  local a p d m
  printf 'lamda_ad\tadult_prop\tdelta\tmeanx\n'
  for a in $(seq 1 10); do
    for p in $(seq 1 10); do
      for d in $(seq 6 15); do
        for m in $(seq 4 13); do
          printf '0.%02d\t0.%02d\t%d.%d\t%d\n' "$((5 * a))" "$((2 * p))" "$((d / 10))" \
            "$((d % 10))" "$m"
        done
      done
    done
  done
}

# A folder laid out as the repository's top folder, with the example's config on a table of
# POINTS rows.
project_folder() {
  local folder="$work/$1" points=$2 name
  mkdir -p "$folder/build"
  for name in workflows examples tools; do ln -s "$repo/$name" "$folder/$name"; done
  ln -s "$settle" "$folder/build/settle"
  head -n $((points + 1)) "$work/points.tsv" > "$folder/points.tsv"
  sed -e "s|^  points: [^ ]*|  points: points.tsv|" "$repo/workflows/config.yaml" \
    > "$folder/config.yaml"
  echo "$folder"
}

wait_for_job() {
  local job=$1 state
  while :; do
    state=$(scontrol show job -o "$job" | grep -o 'JobState=[A-Z_]*' | cut -d= -f2)
    case $state in
      PENDING | RUNNING | CONFIGURING | COMPLETING) sleep 0.5 ;;
      *)
        echo "$state"
        return 0
        ;;
    esac
  done
}

# The last job id the cluster gave, from a job that does nothing.
last_job_id() {
  sbatch --parsable --wrap=true --output=/dev/null
}

rows=()
record() { # WHAT POINTS JOBS SECONDS
  rows+=("$(printf '%s\t%s\t%s\t%s\t%s' "$1" "$2" "$3" "$4" "$cores")")
  echo "sweep study: $1: $2 points, $3 jobs, $4 s" >&2
}

write_points > "$work/points.tsv"

local_run=$(project_folder local 2000)
start=$SECONDS
(cd "$local_run" && snakemake sweep -s workflows/Snakefile --configfile config.yaml \
  --cores "$cores" > snakemake.log 2>&1) || fail "the local sweep failed; see $local_run"
jobs=$(grep -o '[0-9]* of [0-9]* steps (100%) done' "$local_run/snakemake.log" | cut -d' ' -f3)
record "local cores (Snakemake)" 2000 "$jobs" $((SECONDS - start))

eval "$("$cluster_script" up "$cluster")"

profile=$(project_folder profile 10000)
first=$(last_job_id)
start=$SECONDS
(cd "$profile" && snakemake sweep -s workflows/Snakefile --configfile config.yaml \
  --profile workflows/profiles/slurm > snakemake.log 2>&1) || fail "the profile's sweep failed"
seconds=$((SECONDS - start))
record "Snakemake profile" 10000 $(($(last_job_id) - first - 1)) "$seconds"

arrays=$(project_folder arrays 10000)
first=$(last_job_id)
start=$SECONDS
jobs=$(cd "$arrays" && POINTS=points.tsv workflows/slurm/submit.sh sweep)
[ "$(wait_for_job "${jobs##* }")" = COMPLETED ] || fail "the arrays' sweep failed; see $arrays"
seconds=$((SECONDS - start))
tasks=$(cd "$arrays" && POINTS=points.tsv python3 workflows/scripts/settle_workflow.py count-chunks)
record "job arrays" 10000 $((tasks + 2)) "$seconds"

for file in statistics.tsv sweep_summary.png; do
  cmp -s "$profile/results/sweep/$file" "$arrays/results/sweep/$file" ||
    fail "the profile's and the arrays' $file differ"
done
cp "$arrays/results/sweep/sweep_summary.png" "$study/sweep_summary.png"
{
  printf 'run\tpoints\tjobs\tseconds\tcores\n'
  printf '%s\n' "${rows[@]}"
} > "$study/study.tsv"
cat "$study/study.tsv"
