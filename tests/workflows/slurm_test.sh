#!/usr/bin/env bash
# The cluster path on a real one-node SLURM cluster:
#   slurm_test.sh REPOSITORY SETTLE_BINARY
# Runs a sweep of 1,500 points in chunks of 50 (more points than a default cluster takes array
# tasks) and the example's replicate fits on local cores with Snakemake, then brings a cluster up
# with workflows/slurm/local_cluster.sh and runs them again as job arrays (submit.sh) and through
# the Snakemake profile (with no USER in the environment). In each, one chunk is cancelled half
# way: the arrays' gather must fail naming its points, and submitting that chunk again must
# complete the sweep; the profile must submit it again by itself. Either way the points that were
# complete are not run again, and every result file must equal the local run's byte for byte,
# except the PDFs, whose bytes hold the time they were drawn. A fit array missing a task must end
# its gather with a message naming the task. The cluster goes down at the end, also when a check
# fails or the test is interrupted. Every wait has a deadline.
#
# Needs root and the Debian packages slurmctld, slurmd, slurm-client, munge, snakemake and
# r-base-core with r-cran-ggplot2; without them it says so and skips (exit 0), unless
# SETTLE_REQUIRE_SLURM=1 (as in CI), where a skip is a failure. Its folder is made under TMPDIR
# (/tmp), and its cluster takes the first free pair of ports from SETTLE_SLURM_PORT (16817) up.
set -euo pipefail

repo=$(cd "${1:?usage: slurm_test.sh REPOSITORY SETTLE_BINARY}" && pwd)
settle=$(realpath "${2:?usage: slurm_test.sh REPOSITORY SETTLE_BINARY}")
cluster_script="$repo/workflows/slurm/local_cluster.sh"
# The example's settings are what is tested: none may come from the caller's environment.
unset SETTLE BASE POINTS CHUNK CHUNKS PAGE_PANELS OUT BASE_SEED FIT_PARAMETERS FIT_OBSERVED
unset FIT_RESTARTS FIT_COUNT SLURM_CONF
POINT_COUNT=1500
CHUNK_SIZE=50
# The chunk cancelled half way, made slow by a wrapper of the program, and its points.
SLOW_CHUNK=7
SLOW_FIRST=$(((SLOW_CHUNK - 1) * CHUNK_SIZE + 1))
SLOW_LAST=$((SLOW_CHUNK * CHUNK_SIZE))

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

work=$(mktemp -d "${TMPDIR:-/tmp}/settle-slurm-test.XXXXXX")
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
  [ -z "${snakemake_pid:-}" ] || kill "$snakemake_pid" 2> /dev/null || true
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

# A pair of ports of its own, so a cluster already up on SLURM's usual ports is left alone.
port=$(SETTLE_SLURM_PORT=${SETTLE_SLURM_PORT:-16817} "$cluster_script" free-ports) ||
  fail "no free pair of ports"
export SETTLE_SLURM_PORT=$port

# The sweep's table: 15 x 10 x 10 values of three keys.
write_points() {
  local a p d
  printf 'lamda_ad\tadult_prop\tdelta\n'
  for a in $(seq 1 15); do
    for p in $(seq 1 10); do
      for d in $(seq 6 15); do
        printf '0.%02d\t0.%02d\t%d.%d\n' "$((3 * a))" "$((2 * p))" "$((d / 10))" "$((d % 10))"
      done
    done
  done
}

# A folder laid out as the repository's top folder, where the documented commands run, with the
# test's config (the example's, with the large sweep) and the slow wrapper of the program.
project_folder() {
  local folder="$work/$1" name
  mkdir -p "$folder/build"
  for name in workflows examples tools; do ln -s "$repo/$name" "$folder/$name"; done
  ln -s "$settle" "$folder/build/settle"
  cp "$work/points.tsv" "$folder/points.tsv"
  sed -e "s|^  points: [^ ]*|  points: points.tsv|" -e "s|^  chunk: [0-9]*|  chunk: $CHUNK_SIZE|" \
    "$repo/workflows/config.yaml" > "$folder/config.yaml"
  grep -q "^  chunk: $CHUNK_SIZE " "$folder/config.yaml" || fail "no chunk in the example config"
  cat > "$folder/slow_settle" << EOF
#!/bin/sh
case \$PWD in
  */sweep/point_*)
    point=\${PWD##*/point_}
    if [ "\$point" -ge $SLOW_FIRST ] && [ "\$point" -le $SLOW_LAST ]; then sleep 0.3; fi
    ;;
esac
exec "$settle" "\$@"
EOF
  chmod +x "$folder/slow_settle"
  echo "$folder"
}

# The stamps of the slow chunk's points that are complete.
slow_stamps() {
  local folder=$1 p
  for p in $(seq "$SLOW_FIRST" "$SLOW_LAST"); do
    [ ! -f "$folder/results/sweep/point_$p/stamp.txt" ] ||
      echo "$folder/results/sweep/point_$p/stamp.txt"
  done
}

# Once the slow chunk's job has made 10 of its points, cancels it and prints the stamps of the
# points it had completed, with their times.
cancel_slow_chunk() {
  local folder=$1 job=$2 deadline=$((SECONDS + 120)) stamps
  until [ "$(slow_stamps "$folder" | wc -l)" -ge 10 ]; do
    [ $SECONDS -lt $deadline ] || fail "the slow chunk did not make 10 points within 120 s"
    sleep 0.2
  done
  scancel "$job"
  sleep 1
  stamps=$(slow_stamps "$folder")
  [ "$(wc -l <<< "$stamps")" -lt "$CHUNK_SIZE" ] || fail "the slow chunk ended before its cancel"
  # shellcheck disable=SC2086
  stat -c '%n %.9Y' $stamps
}

# The points completed before the cancel keep their stamps, untouched.
check_not_rerun() {
  local what=$1 before=$2
  # shellcheck disable=SC2046
  [ "$(stat -c '%n %.9Y' $(cut -d' ' -f1 <<< "$before"))" = "$before" ] ||
    fail "$what: points completed before the cancel were run again"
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
# arrays' own folder (their output files and exit statuses) and Snakemake's logs are not results.
DATED_FILES=(sweep/sweep_summary.pdf sweep/settlement_pages.pdf)
result_files() {
  (cd "$1" && find . \( -path ./slurm -o -path ./logs \) -prune -o -type f -print | sort)
}
compare_results() {
  local reference=$1 other=$2 what=$3 listing_a listing_b file dated
  listing_a=$(result_files "$reference")
  listing_b=$(result_files "$other")
  [ "$listing_a" = "$listing_b" ] ||
    fail "$what: the result files differ from the local run's:
$(diff <(echo "$listing_a") <(echo "$listing_b"))"
  for file in sweep/statistics.tsv sweep/sweep_summary.png fits/summary.tsv; do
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

# A gather job that must fail and say why: expect_gather_failure WHAT JOB LOG MESSAGE... (every
# MESSAGE must stand in the log).
expect_gather_failure() {
  local what=$1 job=$2 log=$3 state message
  shift 3
  state=$(wait_for_job "$job" 300)
  [ "$state" = FAILED ] || fail "$what: gather job $job ended $state, not FAILED"
  for message in "not gathered" "$@"; do
    grep -qF "$message" "$log" || fail "$what: gather log $log does not say '$message':
$(head -c 2000 "$log")"
  done
}

snakemake_in() {
  local folder=$1 seconds=$2
  shift 2
  (cd "$folder" && timeout "$seconds" snakemake sweep fits -s workflows/Snakefile \
    --configfile config.yaml "$@" > snakemake.log 2>&1) ||
    fail "snakemake $* in $folder failed or took over $seconds s:
$(tail -n 30 "$folder/snakemake.log")"
}

write_points > "$work/points.tsv"
[ "$(wc -l < "$work/points.tsv")" -eq $((POINT_COUNT + 1)) ] ||
  fail "the table is not $POINT_COUNT rows"
local_run=$(project_folder local)
snakemake_in "$local_run" 300 --cores 4
ok "a sweep of $POINT_COUNT points and the fits on local cores"

conf_line=$("$cluster_script" up "$cluster")
eval "$conf_line"
[ "$(sinfo -h -o %T)" = idle ] || fail "the cluster's node is not idle"
ok "cluster up in $cluster, ports $SETTLE_SLURM_PORT and $((SETTLE_SLURM_PORT + 1))"

arrays=$(project_folder arrays)
cd "$arrays"
export POINTS=points.tsv CHUNK=$CHUNK_SIZE
sweep_jobs=$(SETTLE=slow_settle workflows/slurm/submit.sh sweep)
fits_jobs=$(workflows/slurm/submit.sh fits)
read -r array gather picture <<< "$sweep_jobs"
before=$(cancel_slow_chunk "$arrays" "${array}_$SLOW_CHUNK")
expect_gather_failure "a sweep with a cancelled chunk" "$gather" \
  "results/slurm/settle-sweep-gather-$gather.out" "points are not complete" \
  "point $SLOW_LAST (chunk $SLOW_CHUNK): not run" \
  "chunks to run again: $SLOW_CHUNK"
[ ! -e results/sweep/statistics.tsv ] || fail "a sweep with a cancelled chunk was gathered"
# The picture waits for a gather that succeeds: the controller marks it as never to run (and
# cancels it at its next scheduling pass, which may be a minute away).
deadline=$((SECONDS + 120))
never='JobState=CANCELLED|Reason=DependencyNeverSatisfied'
until scontrol show job -o "$picture" | grep -qE "$never"; do
  [ $SECONDS -lt $deadline ] ||
    fail "the picture of a failed gather is not cancelled: $(scontrol show job -o "$picture")"
  sleep 0.5
done
scancel "$picture"
ok "a chunk cancelled half way: the gather fails, naming its points and the chunk to run again"

sweep_jobs=$(CHUNKS=$SLOW_CHUNK workflows/slurm/submit.sh sweep)
for job in "${sweep_jobs##* }" "${fits_jobs##* }"; do
  state=$(wait_for_job "$job" 300)
  [ "$state" = COMPLETED ] || fail "job $job ended $state:
$(cat results/slurm/*-"$job".out)"
done
unset POINTS CHUNK
check_not_rerun "job arrays" "$before"
compare_results "$local_run/results" "$arrays/results" "job arrays"
ok "the cancelled chunk submitted again completes the sweep, the local run's files byte for byte"

# Through the profile: the slow chunk's job is cancelled half way, and Snakemake submits it
# again by itself.
profile=$(project_folder profile)
(
  unset USER
  snakemake_in "$profile" 600 --profile workflows/profiles/slurm --config settle=slow_settle
) &
snakemake_pid=$!
deadline=$((SECONDS + 300))
until job=$(squeue -h -t R -n "settle-sweep-chunk-$SLOW_CHUNK" -o %i) && [ -n "$job" ]; do
  [ $SECONDS -lt $deadline ] || fail "the slow chunk's job did not start within 300 s"
  sleep 0.2
done
before=$(cancel_slow_chunk "$profile" "$job")
wait "$snakemake_pid" || fail "the run through the profile failed"
snakemake_pid=
grep -qF "SLURM status is: 'CANCELLED'" "$profile/snakemake.log" ||
  fail "the profile's log does not show the cancelled job"
check_not_rerun "Snakemake profile" "$before"
ok "sweep and fits through the Snakemake profile, without USER, the cancelled chunk run again"
compare_results "$local_run/results" "$profile/results" "Snakemake profile"
ok "the profile gives the local run's files"

# Three fits submitted where the gather expects four.
cd "$arrays"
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
