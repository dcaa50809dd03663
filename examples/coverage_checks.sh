#!/usr/bin/env bash
# Two checks behind the coverage study's W_k (examples/coverage.sh), on the same datasets (one
# simulated cohort of 1000 larvae from default.ini, seed SEED + d for dataset d), under the
# multinomial likelihood:
#   slices D...       for each fitted parameter k, W_k with the nine others held at the truth: k
#                     alone is free, so a grid of 1001 values across its bounds finds its optimum;
#                     one line "dataset key W" per pair in slices.tsv
#   searches KEY D... the study's own free fit and fixed-at-truth fits, then SEARCHES times over
#                     (a seed of its own each) a free fit of 64 starts from the tutorial's start
#                     and one from the truth, and a fit with KEY fixed at the truth of 64 starts
#                     from the truth and one from that search's answer with the truth's KEY put in;
#                     one line per search in searches.tsv:
#                     dataset search free free_from_truth fixed_from_truth fixed_from_answer
#                     (search 0: the study's own, with the free fit in both free columns)
#   grids D...        W_meanx (and W of the other free keys) with one, two or three parameters
#                     free and the others held at the truth, every point of an exhaustive grid
#                     scored (build/settle_profile_grid): meanx alone; meanx and lamda_ad; meanx
#                     and delta; meanx, lamda_ad and rho1 on a coarser grid. One line
#                     "dataset keys points lowest W..." per grid in grids.tsv
#   gather            the rows of every dataset done so far into FOLDER/slices.tsv,
#                     FOLDER/searches.tsv and FOLDER/grids.tsv
# Usage: examples/coverage_checks.sh slices|searches|grids|gather ... (SETTLE_BINARY, SETTLE_GRID,
# FOLDER, SEED, SEARCHES from the environment: build/settle, build/settle_profile_grid,
# coverage_checks/, 2323, 4). Each dataset is one
# job; run several at once with xargs, then gather, e.g.
#   seq 1 200 | xargs -P 8 -n 1 examples/coverage_checks.sh slices
#   seq 1 30 | xargs -P 8 -n 1 examples/coverage_checks.sh searches meanx
#   examples/coverage_checks.sh gather
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/study_functions.sh"
binary=$(realpath "${SETTLE_BINARY:-$here/../build/settle}")
grid_binary=$(realpath "${SETTLE_GRID:-$here/../build/settle_profile_grid}")
mkdir -p "${FOLDER:-coverage_checks}"
out=$(cd "${FOLDER:-coverage_checks}" && pwd)
SEED=${SEED:-2323}
SEARCHES=${SEARCHES:-4}
KEYS="lamda_ad lamda_bio rho1 rho2 delta gamma phi cost biofilmed meanx"

fit() {
  local seed=$1
  shift
  "$binary" --seed "$seed" --objective exact --likelihood multinomial --threads 1 "$@" \
    < /dev/null > /dev/null 2>> fits.err || echo "failed: $*" >> failed.txt
}

# dataset D: the folder of dataset D, made once, as the working folder.
dataset() {
  if [ -f "$out/data/$1/observed.txt" ]; then cd "$out/data/$1"; else cohort_dataset "$1"; fi
}

slices() {
  local d=$1 all
  dataset "$d"
  all=$(echo "$KEYS" | tr ' ' ,)
  fit 1 --fix "$all" --fit-report at_truth.tsv truth.ini
  local at_truth
  at_truth=$(report_value at_truth.tsv best_value)
  for key in $KEYS; do
    local others lowest
    others=$(echo "$KEYS" | tr ' ' '\n' | grep -vx "$key" | paste -sd ,)
    fit 1 --optimizer local --fix "$others" --profile-points 1001 --profile "slice_$key.tsv" \
      --fit-report "slice_$key.report.tsv" truth.ini
    lowest=$(awk -F '\t' -v fitted="$(report_value "slice_$key.report.tsv" best_value)" \
      'BEGIN { m = fitted + 0 } NR > 1 && $3 + 0 < m { m = $3 + 0 } END { printf "%.17g", m }' \
      "slice_$key.tsv")
    awk -v d="$d" -v k="$key" -v t="$at_truth" -v m="$lowest" \
      'BEGIN { w = 2 * (t - m); printf "%d\t%s\t%.9g\n", d, k, w < 0 ? 0 : w }' >> slices.rows
  done
  mv slices.rows "slices_row.tsv"
}

searches() {
  local key=$1 d=$2 seed=$((SEED + $2)) truth
  dataset "$d"
  mkdir -p "$key"
  cd "$key"
  cp ../observed.txt ../truth.ini ../start.ini .
  truth=$(value_of truth.ini "$key")
  local thorough="--optimizer global --starts 64 --max-starts 64"
  fit "$seed" --optimizer global --fit-report free_0.tsv --write-fitted free_0.ini start.ini
  cp free_0.ini answer_0.ini
  set_keys answer_0.ini "fitmodel 1" "$key $truth"
  fit "$seed" --optimizer global --starts 1 --max-starts 1 --fix "$key" \
    --fit-report fixed_answer_0.tsv answer_0.ini
  fit "$seed" --optimizer global --starts 1 --max-starts 1 --fix "$key" \
    --fit-report fixed_truth_0.tsv truth.ini
  printf '%d\t0\t%s\t%s\t%s\t%s\n' "$d" "$(report_value free_0.tsv best_value)" \
    "$(report_value free_0.tsv best_value)" "$(report_value fixed_truth_0.tsv best_value)" \
    "$(report_value fixed_answer_0.tsv best_value)" > searches.rows
  for s in $(seq 1 "$SEARCHES"); do
    local search_seed=$((1000 * d + s))
    # shellcheck disable=SC2086
    {
      fit "$search_seed" $thorough --fit-report "free_$s.tsv" --write-fitted "free_$s.ini" start.ini
      fit "$search_seed" $thorough --fit-report "free_truth_$s.tsv" truth.ini
      fit "$search_seed" $thorough --fix "$key" --fit-report "fixed_truth_$s.tsv" truth.ini
      cp "free_$s.ini" "answer_$s.ini"
      set_keys "answer_$s.ini" "fitmodel 1" "$key $truth"
      fit "$search_seed" $thorough --fix "$key" --fit-report "fixed_answer_$s.tsv" "answer_$s.ini"
    }
    printf '%d\t%d\t%s\t%s\t%s\t%s\n' "$d" "$s" "$(report_value "free_$s.tsv" best_value)" \
      "$(report_value "free_truth_$s.tsv" best_value)" \
      "$(report_value "fixed_truth_$s.tsv" best_value)" \
      "$(report_value "fixed_answer_$s.tsv" best_value)" >> searches.rows
  done
  mv searches.rows searches_row.tsv
}

# The grids' spacings on the fit scale: 0.005 in log meanx, 0.1 in the logit of lamda_ad, 0.01 in
# log delta; twice those, and 0.5 for rho1's logit, with three keys free.
grids() {
  local d=$1
  dataset "$d"
  : > grids.rows
  for grid in "meanx 0.005" "meanx,lamda_ad 0.005,0.1" "meanx,delta 0.005,0.01" \
    "meanx,lamda_ad,rho1 0.01,0.2,0.5"; do
    # shellcheck disable=SC2086
    "$grid_binary" . $grid | awk -v d="$d" -v k="${grid%% *}" \
      'BEGIN { FS = OFS = "\t" } { $1 = d "\t" k; print }' >> grids.rows
  done
  mv grids.rows grids_row.tsv
}

# The rows of every dataset done so far, in one file each.
gather() {
  printf 'dataset\tkey\tW\n' > "$out/slices.tsv"
  cat "$out"/data/*/slices_row.tsv 2> /dev/null | sort -k1,1n -k2,2 >> "$out/slices.tsv" || true
  printf 'dataset\tsearch\tfree\tfree_from_truth\tfixed_from_truth\tfixed_from_answer\n' \
    > "$out/searches.tsv"
  cat "$out"/data/*/*/searches_row.tsv 2> /dev/null | sort -k1,1n -k2,2n >> "$out/searches.tsv" ||
    true
  printf 'dataset\tkeys\tpoints\tlowest\tW...\n' > "$out/grids.tsv"
  cat "$out"/data/*/grids_row.tsv 2> /dev/null | sort -k1,1n -k2,2 >> "$out/grids.tsv" || true
}

case "${1:-}" in
  slices)
    shift
    for d in "$@"; do (slices "$d"); done
    ;;
  searches)
    key=$2
    shift 2
    for d in "$@"; do (searches "$key" "$d"); done
    ;;
  grids)
    shift
    for d in "$@"; do (grids "$d"); done
    ;;
  gather) gather ;;
  *)
    echo "usage: $0 slices D... | searches KEY D... | grids D... | gather" >&2
    exit 2
    ;;
esac
