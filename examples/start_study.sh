#!/usr/bin/env bash
# How often ONE start of a global search reaches the best value known, for several searches, on
# the recovery study's three datasets (examples/recovery.sh makes them) and on datasets of one
# simulated cohort scored by the multinomial (as the coverage study makes them). Every start is
# a fit with `--starts 1 --max-starts 1 --threads 1`, seed 1 to SEEDS; its value is the one that
# its start ended at, before the fit's final polish.
#   starts.tsv   dataset, search, seed, the start's value, seconds
#   summary.tsv  for each dataset and search: the share of starts within 0.05, 0.5 and 2 of the
#                dataset's best value over the whole study, the median gap, the mean seconds
# Usage: examples/start_study.sh [SETTLE_BINARY [RECOVERY_FOLDER [OUT_FOLDER]]]
# Environment: SEEDS (30), COHORTS (6), SEED (2323, of the cohorts), JOBS (the cores), SEARCHES
# (lines "name options...", the default below).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/study_functions.sh"

# One start: "dataset search seed options...", in the dataset's folder under $out/data.
start() {
  local dataset=$1 search=$2 seed=$3
  shift 3
  local likelihood=pseudo
  case $dataset in cohort*) likelihood=multinomial ;; esac
  local work
  work=$(mktemp -d "$out/work.XXXXXX")
  cp "$out/data/$dataset/observed.txt" "$out/data/$dataset/start.ini" "$work/"
  cd "$work"
  local began ended
  began=$(date +%s.%N)
  "$binary" --seed "$seed" --objective exact --likelihood "$likelihood" --optimizer global \
    --threads 1 --starts 1 --max-starts 1 "$@" start.ini < /dev/null > /dev/null 2> err.txt ||
    true
  ended=$(date +%s.%N)
  printf '%s\t%s\t%s\t%s\t%s\n' "$dataset" "$search" "$seed" \
    "$(awk '/^global: 1 starts, best/ { v = $5; sub(",", "", v); print v }' err.txt)" \
    "$(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')"
  cd "$out"
  rm -rf "$work"
}

if [ "${1:-}" = --job ]; then
  binary=$2 out=$3
  shift 3
  start "$@"
  exit 0
fi

binary=$(realpath "${1:-$here/../build/settle}")
recovery=$(realpath "${2:-recovery}")
mkdir -p "${3:-start-study}"
out=$(cd "${3:-start-study}" && pwd)
SEEDS=${SEEDS:-30}
COHORTS=${COHORTS:-6}
SEED=${SEED:-2323}
JOBS=${JOBS:-$(nproc)}
SEARCHES=${SEARCHES:-"crs2_20000
crs2_5000 --max-evaluations 5000
crs2_50000 --max-evaluations 50000
crs2_100000 --max-evaluations 100000
crs2_50000_pop110 --max-evaluations 50000 --population 110
isres_50000 --algorithm GN_ISRES --max-evaluations 50000
esch_20000 --algorithm GN_ESCH
mlsl_20000 --algorithm G_MLSL_LDS"}

rm -rf "$out/data" "$out"/work.*
for name in example high_energy low_energy; do
  mkdir -p "$out/data/$name"
  cp "$recovery/$name/observed.txt" "$recovery/$name/start.ini" "$out/data/$name/"
done
for d in $(seq 1 "$COHORTS"); do
  (cohort_dataset "$d")
  mv "$out/data/$d" "$out/data/cohort$d"
done
datasets="example high_energy low_energy $(seq -f 'cohort%g' 1 "$COHORTS" | tr '\n' ' ')"
printf 'dataset\tsearch\tseed\tvalue\tseconds\n' > "$out/starts.tsv"
for dataset in $datasets; do
  while read -r search options; do
    # no blank at the end of a line: xargs -L would join the next line to it
    for seed in $(seq 1 "$SEEDS"); do echo "$dataset $search $seed${options:+ $options}"; done
  done <<< "$SEARCHES"
done | xargs -P "$JOBS" -L 1 "$0" --job "$binary" "$out" | sort -k1,1 -k2,2 -k3,3n \
  >> "$out/starts.tsv"

# A start that left no value (its search could not run) counts as a miss.
awk -F '\t' 'NR > 1 { n++; d[n] = $1; s[n] = $2; v[n] = ($4 == "" ? 1e300 : $4); t[n] = $5
                      if (!($1 in best) || v[n] < best[$1]) best[$1] = v[n] }
  END {
    for (i = 1; i <= n; ++i) {
      k = d[i] "\t" s[i]; gap = v[i] - best[d[i]]
      count[k]++; seconds[k] += t[i]; gaps[k, count[k]] = gap
      a[k] += gap <= 0.05; b[k] += gap <= 0.5; c[k] += gap <= 2
    }
    for (k in count) {
      m = count[k]
      for (i = 1; i <= m; ++i) g[i] = gaps[k, i]
      for (i = 2; i <= m; ++i) for (j = i; j > 1 && g[j - 1] > g[j]; --j) {
        x = g[j]; g[j] = g[j - 1]; g[j - 1] = x
      }
      median = m % 2 ? g[(m + 1) / 2] : (g[m / 2] + g[m / 2 + 1]) / 2
      printf "%s\t%d\t%.2f\t%.2f\t%.2f\t%.3g\t%.3f\n", k, m, a[k] / m, b[k] / m, c[k] / m,
        median, seconds[k] / m
    }
  }' "$out/starts.tsv" | sort -k1,1 -k2,2 > "$out/summary.body"
{
  printf 'dataset\tsearch\tstarts\twithin_0.05\twithin_0.5\twithin_2\tmedian_gap\tseconds\n'
  cat "$out/summary.body"
} > "$out/summary.tsv"
rm -f "$out/summary.body"
column -t -s $'\t' "$out/summary.tsv"
