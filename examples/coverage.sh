#!/usr/bin/env bash
# The coverage study of the profile intervals: do they hold the truth 95 % of the time?
# From the example's truth (default.ini, real_N 1000), K datasets, each the counts of ONE
# simulated cohort of 1000 larvae (simulate 1, seed SEED + d for dataset d) at steps 0, 2, ..., 58.
# Under each likelihood (multinomial, pseudo), for each dataset:
#   - the fit: the exact global search from the tutorial's start (examples/cohort.ini);
#   - for each fitted parameter k, the fit with k fixed at the truth's value, searched from two
#     starts (the fit's answer with k put in, and the truth), each a global search of one start
#     that holds its start among its points, the lower kept.
# W_k = 2 (fixed fit - free fit) decides whether the truth lies inside k's 95 % profile interval
# (W_k <= 3.84). Where a fixed fit scores below the free one, the free fit missed its optimum: the
# free value is then the lowest of all the dataset's fits, so that W_k >= 0, and such cases are
# counted. The first PROFILED datasets are also fitted with --profile, for the intervals' widths,
# how often each parameter is determined, and a comparison of the W_k decision with [low, high].
# tools/plot_coverage.R then writes the table and the picture of W_k against chi-square(1).
# Usage: examples/coverage.sh [SETTLE_BINARY [FOLDER]]   (default build/settle and coverage/)
# Environment: K (200), PROFILED (20), SEED (2323), JOBS (the cores), LIKELIHOODS ("multinomial
# pseudo"), FIXED (thorough: the fixed fits search as the free fit does; default one-start),
# ALGORITHM (the main phase of every search, e.g. DE; default the fit's own, GN_CRS2_LM).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

KEYS="lamda_ad lamda_bio rho1 rho2 delta gamma phi cost biofilmed meanx"
LIKELIHOODS=${LIKELIHOODS:-multinomial pseudo}
# A fixed fit: one global start from the start's point (a local search from the fit's answer with
# the truth's value put in stalls far above the optimum on this surface). FIXED=thorough runs
# the fit's own search instead, starts until two agree: several times the cost.
FIXED=${FIXED:-one-start}
if [ "$FIXED" = thorough ]; then
  FIXED_SEARCH="--optimizer global"
else
  FIXED_SEARCH="--optimizer global --starts 1 --max-starts 1"
fi
ALGORITHM=${ALGORITHM:-}
export FIXED LIKELIHOODS ALGORITHM

. "$here/study_functions.sh"

# One fit with the study's fixed options; the objective's value at the answer is the report's
# best_value.
fit() {
  local likelihood=$1 seed=$2
  shift 2
  local search=()
  [ -n "$ALGORITHM" ] && search=(--algorithm "$ALGORITHM")
  "$binary" --seed "$seed" --objective exact --likelihood "$likelihood" --threads 1 \
    "${search[@]}" "$@" < /dev/null > /dev/null 2>> fits.err || echo "failed: $*" >> failed.txt
}

# fits D LIKELIHOOD: the free fit and the fixed fits; one line per parameter in rows.tsv:
# likelihood dataset key truth fitted free fixed_from_answer fixed_from_truth
fits() {
  local d=$1 likelihood=$2 dir=$out/data/$1/$2 seed=$((SEED + $1))
  mkdir -p "$dir"
  cd "$dir"
  cp ../observed.txt ../truth.ini ../start.ini .
  fit "$likelihood" "$seed" --optimizer global --fit-report free.tsv --write-fitted free.ini \
    start.ini
  local free
  free=$(report_value free.tsv best_value)
  : > rows.tsv
  for key in $KEYS; do
    local truth
    truth=$(value_of truth.ini "$key")
    # a free fit that failed left no answer to start from: its row is the table's to count
    if [ -f free.ini ]; then
      cp free.ini "answer_$key.ini"
      set_keys "answer_$key.ini" "fitmodel 1" "$key $truth"
      fit "$likelihood" "$seed" $FIXED_SEARCH --fix "$key" --fit-report "from_answer_$key.tsv" \
        "answer_$key.ini"
    fi
    fit "$likelihood" "$seed" $FIXED_SEARCH --fix "$key" --fit-report "from_truth_$key.tsv" \
      truth.ini
    printf '%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n' "$likelihood" "$d" "$key" "$truth" \
      "$(report_value free.tsv "$key")" "$free" \
      "$(report_value "from_answer_$key.tsv" best_value)" \
      "$(report_value "from_truth_$key.tsv" best_value)" >> rows.tsv
  done
}

# profiled D LIKELIHOOD: the fit with the profiles; one line per parameter in profiled_rows.tsv:
# likelihood dataset key truth low high identified profiled_value
profiled() {
  local d=$1 likelihood=$2 dir=$out/data/$1/$2/profiled seed=$((SEED + $1))
  mkdir -p "$dir"
  cd "$dir"
  cp ../../observed.txt ../../truth.ini ../../start.ini .
  fit "$likelihood" "$seed" --optimizer global --profile profile.tsv --fit-report profiled.tsv \
    start.ini
  : > profiled_rows.tsv
  for key in $KEYS; do
    printf '%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n' "$likelihood" "$d" "$key" \
      "$(value_of truth.ini "$key")" "$(report_value profiled.tsv "${key}_low")" \
      "$(report_value profiled.tsv "${key}_high")" \
      "$(report_value profiled.tsv "${key}_identified")" \
      "$(report_value profiled.tsv best_value)" >> profiled_rows.tsv
  done
}

# One job of the pool: "data D", "fits D LIKELIHOOD" or "profiled D LIKELIHOOD".
if [ "${1:-}" = --job ]; then
  binary=$2 out=$3
  shift 3
  "$@"
  exit 0
fi

binary=$(realpath "${1:-$here/../build/settle}")
mkdir -p "${2:-coverage}"
out=$(cd "${2:-coverage}" && pwd)
K=${K:-200}
PROFILED=${PROFILED:-20}
[ "$PROFILED" -gt "$K" ] && PROFILED=$K
SEED=${SEED:-2323}
JOBS=${JOBS:-$(nproc)}
export SEED

rm -rf "$out/data"
# the machine's load when the study starts: its time is the idle figure only on a quiet machine
load=$(cut -d ' ' -f 1 /proc/loadavg 2> /dev/null || echo nan)
started=$(date +%s.%N)
pool() { xargs -P "$JOBS" -L 1 "$0" --job "$binary" "$out"; }
seq 1 "$K" | sed 's/^/cohort_dataset /' | pool
# the profiled fits first: they are the longest jobs, and should not be the last to start
{
  for d in $(seq 1 "$PROFILED"); do
    for likelihood in $LIKELIHOODS; do echo "profiled $d $likelihood"; done
  done
  for d in $(seq 1 "$K"); do
    for likelihood in $LIKELIHOODS; do echo "fits $d $likelihood"; done
  done
} | pool
ended=$(date +%s.%N)

printf 'likelihood\tdataset\tkey\ttruth\tfitted\tfree\tfixed_from_answer\tfixed_from_truth\n' \
  > "$out/fits.tsv"
cat "$out"/data/*/*/rows.tsv | sort -k1,1 -k2,2n >> "$out/fits.tsv"
printf 'likelihood\tdataset\tkey\ttruth\tlow\thigh\tidentified\tprofiled_value\n' \
  > "$out/profiled.tsv"
if [ "$PROFILED" -gt 0 ]; then
  cat "$out"/data/*/*/profiled/profiled_rows.tsv | sort -k1,1 -k2,2n >> "$out/profiled.tsv"
fi
seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.0f", b - a }')
# the processor time of every fit (the shell's children and theirs, user and system): what the
# study costs whatever else the machine runs (`times` in this shell: in a command substitution it
# would count only that subshell's children)
times > "$out/times.txt"
cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= NF; ++i) { split($i, a, "m"); t += 60 * a[1] + a[2] }
                     printf "%.0f", t }' "$out/times.txt")
rm -f "$out/times.txt"
printf 'K\t%s\nprofiled\t%s\nseed\t%s\njobs\t%s\nseconds\t%s\ncpu_seconds\t%s\nload\t%s\nfixed\t%s\nalgorithm\t%s\ncommit\t%s\n' \
  "$K" "$PROFILED" "$SEED" "$JOBS" "$seconds" "$cpu" "$load" "$FIXED" "${ALGORITHM:-GN_CRS2_LM}" \
  "$("$binary" --version)" \
  > "$out/study.tsv"
Rscript "$here/../tools/plot_coverage.R" "$out"
