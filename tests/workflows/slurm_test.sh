#!/usr/bin/env bash
# The cluster path on a real one-node SLURM cluster:
#   slurm_test.sh REPOSITORY SETTLE_BINARY
# Runs the example sweep and fits on local cores with Snakemake, then brings a cluster up with
# workflows/slurm/local_cluster.sh and runs them again as job arrays (submit.sh) and through the
# Snakemake profile (with no USER in the environment); every result file must equal the local
# run's byte for byte, except the sweep's PDF, whose bytes hold the time it was drawn. Then a
# sweep with a failing task and a fit array missing a task must end their gather jobs with a
# message naming the task. The cluster goes down at the end, also when a check fails or the test
# is interrupted. Every wait has a deadline.
#
# Needs root and the Debian packages slurmctld, slurmd, slurm-client, munge, snakemake and
# r-base-core with r-cran-ggplot2; without them it says so and skips (exit 0), unless
# SETTLE_REQUIRE_SLURM=1 (as in CI), where a skip is a failure.
set -euo pipefail

repo=$(cd "${1:?usage: slurm_test.sh REPOSITORY SETTLE_BINARY}" && pwd)
settle=$(realpath "${2:?usage: slurm_test.sh REPOSITORY SETTLE_BINARY}")
cluster_script="$repo/workflows/slurm/local_cluster.sh"
# A port of its own, so a cluster already up on SLURM's usual ports is left alone.
export SETTLE_SLURM_PORT=${SETTLE_SLURM_PORT:-16817}
# The example's settings are what is tested: none may come from the caller's environment.
unset SETTLE BASE POINTS OUT BASE_SEED FIT_PARAMETERS FIT_OBSERVED FIT_RESTARTS FIT_COUNT
unset SLURM_CONF

skip() {
  if [ "${SETTLE_REQUIRE_SLURM:-}" = 1 ]; then
    echo "slurm test: FAILED: cannot run: $*" >&2
    exit 1
  fi
  echo "slurm test: skipped: $*"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "needs root (slurmd starts the jobs as their user)"
for command in /usr/sbin/slurmctld /usr/sbin/slurmd /usr/sbin/munged sbatch scontrol snakemake \
  Rscript; do
  command -v "$command" > /dev/null ||
    skip "$command is missing (Debian: slurmctld slurmd slurm-client munge snakemake r-base-core)"
done

work=$(mktemp -d /tmp/settle-slurm-test.XXXXXX)
# The cluster's folder lies inside, and munged runs as its own user.
chmod 0755 "$work"
cluster="$work/cluster"
passed=0

fail() {
  echo "slurm test: FAILED: $*" >&2
  exit 1
}

ok() {
  passed=$((passed + 1))
  echo "ok: $*"
}

finish() {
  local status=$?
  trap - EXIT INT TERM
  if [ -f "$cluster/slurm.conf" ] && [ -z "${cluster_down:-}" ]; then
    "$cluster_script" down "$cluster" || status=1
  fi
  if [ "$status" -eq 0 ]; then
    rm -rf "$work"
  else
    echo "slurm test: the runs, their logs and the cluster's logs are kept in $work" >&2
  fi
  exit "$status"
}
trap finish EXIT
trap 'fail "interrupted"' INT TERM

# A folder laid out as the repository's top folder, where the documented commands run.
project_folder() {
  local folder="$work/$1" name
  mkdir -p "$folder/build"
  for name in workflows examples tools; do ln -s "$repo/$name" "$folder/$name"; done
  ln -s "$settle" "$folder/build/settle"
  echo "$folder"
}

# Waits for a job to end and prints its final state; a job still going at the deadline is
# cancelled and fails the test.
wait_for_job() {
  local job=$1 seconds=$2 deadline state
  deadline=$((SECONDS + seconds))
  while :; do
    state=$(scontrol show job -o "$job" 2> /dev/null | grep -o 'JobState=[A-Z_]*' | head -n 1 |
      cut -d= -f2) || state=
    case $state in
      COMPLETED | FAILED | CANCELLED | TIMEOUT | OUT_OF_MEMORY | NODE_FAIL | BOOT_FAIL | DEADLINE)
        echo "$state"
        return 0
        ;;
    esac
    if [ $SECONDS -ge $deadline ]; then
      scancel "$job" || true
      fail "job $job is still ${state:-unknown} after $seconds s"
    fi
    sleep 0.5
  done
}

# Every file of one results tree equals the other's, and both have the same files; the job
# arrays' own folder (their output files and exit statuses) is not a result.
DATED_FILES=(sweep/settlement_by_point.pdf)
compare_results() {
  local reference=$1 other=$2 what=$3 listing_a listing_b file dated
  listing_a=$(cd "$reference" && find . -path ./slurm -prune -o -type f -print | sort)
  listing_b=$(cd "$other" && find . -path ./slurm -prune -o -type f -print | sort)
  [ "$listing_a" = "$listing_b" ] ||
    fail "$what: the result files differ from the local run's:
$(diff <(echo "$listing_a") <(echo "$listing_b"))"
  for file in sweep/statistics.tsv sweep/settlement_by_point.png fits/summary.tsv; do
    grep -qxF "./$file" <<< "$listing_a" || fail "$what: no $file in $reference"
  done
  while read -r file; do
    for dated in "${DATED_FILES[@]}"; do
      [ "$file" != "./$dated" ] || continue 2
    done
    cmp -s "$reference/$file" "$other/$file" || fail "$what: $file differs from the local run's"
  done <<< "$listing_a"
  for dated in "${DATED_FILES[@]}"; do
    [ "$(head -c 5 "$other/$dated")" = "%PDF-" ] || fail "$what: $dated is not a PDF"
  done
}

# A gather job that must fail and say which tasks did not succeed: expect_gather_failure WHAT JOB
# LOG MESSAGE... (every MESSAGE must stand in the log).
expect_gather_failure() {
  local what=$1 job=$2 log=$3 state message
  shift 3
  state=$(wait_for_job "$job" 120)
  [ "$state" = FAILED ] || fail "$what: gather job $job ended $state, not FAILED"
  for message in "not gathered" "$@"; do
    grep -qF "$message" "$log" || fail "$what: gather log $log does not say '$message':
$(cat "$log")"
  done
}

snakemake_in() {
  local folder=$1 seconds=$2
  shift 2
  (cd "$folder" && timeout "$seconds" snakemake sweep fits -s workflows/Snakefile \
    --configfile workflows/config.yaml "$@" > snakemake.log 2>&1) ||
    fail "snakemake $* in $folder failed or took over $seconds s:
$(tail -n 30 "$folder/snakemake.log")"
}

local_run=$(project_folder local)
snakemake_in "$local_run" 120 --cores 4
ok "sweep and fits on local cores"

conf_line=$("$cluster_script" up "$cluster")
eval "$conf_line"
[ "$(sinfo -h -o %T)" = idle ] || fail "the cluster's node is not idle"
ok "cluster up in $cluster"

arrays=$(project_folder arrays)
cd "$arrays"
sweep_jobs=$(workflows/slurm/submit.sh sweep)
fits_jobs=$(workflows/slurm/submit.sh fits)
for job in "${sweep_jobs##* }" "${fits_jobs##* }"; do
  state=$(wait_for_job "$job" 180)
  [ "$state" = COMPLETED ] || fail "gather job $job ended $state:
$(cat results/slurm/*-"$job".out)"
done
compare_results "$local_run/results" "$arrays/results" "job arrays"
ok "sweep and fits as job arrays give the local run's files"

profile=$(project_folder profile)
(
  unset USER
  snakemake_in "$profile" 300 --profile workflows/profiles/slurm
)
ok "sweep and fits through the Snakemake profile, without USER"
compare_results "$local_run/results" "$profile/results" "Snakemake profile"
ok "the profile gives the local run's files"

# A sweep whose third point fails: the program refuses to run in that point's folder.
failing=$(project_folder failing)
cat > "$failing/settle_but_point_3" << EOF
#!/bin/sh
case \$PWD in */point_3) echo "point 3 fails on purpose" >&2; exit 3 ;; esac
exec "$settle" "\$@"
EOF
chmod +x "$failing/settle_but_point_3"
cd "$failing"
submitted=$(SETTLE=settle_but_point_3 workflows/slurm/submit.sh sweep)
job=${submitted##* }
expect_gather_failure "sweep with a failing task" "$job" \
  "results/slurm/settle-sweep-gather-$job.out" "1 of 6 tasks did not succeed" \
  "task 3: exit status 3"
[ ! -e results/sweep/statistics.tsv ] || fail "a sweep with a failing task was gathered"
ok "a failing sweep task ends the gather with a message naming it"

# Three fits submitted where the gather expects four.
array=$(sbatch --parsable --array=1-3 --output=results/slurm/%x-%A_%a.out \
  workflows/slurm/fits_array.sbatch)
job=$(sbatch --parsable --dependency="afterany:$array" --output=results/slurm/%x-%j.out \
  workflows/slurm/fits_gather.sbatch "$array")
expect_gather_failure "fits missing a task" "$job" "results/slurm/settle-fits-gather-$job.out" \
  "1 of 4 tasks did not succeed" "task 4: no exit status"
ok "a fit task that never ran ends the gather with a message naming it"

cd "$work"
pids=$(cat "$cluster"/*.pid)
"$cluster_script" down "$cluster"
cluster_down=1
for pid in $pids; do
  [ ! -d "/proc/$pid" ] || fail "daemon $pid is still running after down"
done
ok "cluster down, its daemons gone"

echo "slurm test: $passed passed, 0 failed"
