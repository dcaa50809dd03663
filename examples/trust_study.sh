#!/usr/bin/env bash
# What the exact global fit gives on the recovery study's data (examples/recovery.sh makes it),
# seed by seed, and an independent check of its profiles:
#   fits.tsv       the fit alone with seeds 1-5: gap to the truth's objective, starts, seconds
#   intervals.tsv  the fit with profiles with seeds 1-5: its time, how busy the profiles kept the
#                  threads, every interval end and identified flag
#   check.tsv      at 10 profile rows of seed 1 (spread over the parameters and the level), the
#                  global search with that parameter fixed at the row's value, from the truth, the
#                  tutorial-like start and the fit's answer (each with the value put in): by how
#                  much it beats the profile (a positive number: the profile is too high)
# Usage: examples/trust_study.sh [SETTLE_BINARY [RECOVERY_FOLDER [OUT_FOLDER]]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/settle}")
recovery=$(realpath "${2:-recovery}")
mkdir -p "${3:-trust-study}"
out=$(cd "${3:-trust-study}" && pwd)
SEEDS=${SEEDS:-1 2 3 4 5}
KEYS="lamda_ad lamda_bio rho1 rho2 delta gamma phi cost biofilmed meanx"
. "$here/study_functions.sh"
set_key() { awk -v k="$2" -v line="$2 $3" '$1 == k { print line; next } { print }' "$1"; }

echo "truth	seed	gap	starts	agreed	seconds" > "$out/fits.tsv"
header="truth	seed	best_value	profile_seconds	profile_busy"
for key in $KEYS; do header+="	${key}_low	${key}_high	${key}_identified"; done
echo "$header" > "$out/intervals.tsv"
echo "truth	parameter	value	profile	from_truth	from_start	from_answer	beaten_by" \
  > "$out/check.tsv"
for name in example high_energy low_energy; do
  data="$recovery/$name"
  dir="$out/$name"
  mkdir -p "$dir"
  cp "$data/observed.txt" "$data/start.ini" "$data/truth_fit.ini" "$dir/"
  cd "$dir"
  truth=$(report_value "$data/truth_report.tsv" best_value)
  for seed in $SEEDS; do
    "$binary" --seed "$seed" --objective exact --optimizer global --fit-report "fit$seed.tsv" \
      start.ini < /dev/null > "fit$seed.out" 2> "fit$seed.err"
    printf '%s\t%s\t%.3f\t%s\t%s\t%s\n' "$name" "$seed" \
      "$(awk -v a="$(report_value "fit$seed.tsv" best_value)" -v b="$truth" 'BEGIN { print a - b }')" \
      "$(report_value "fit$seed.tsv" starts)" "$(report_value "fit$seed.tsv" agreed)" \
      "$(report_value "fit$seed.tsv" seconds)" >> "$out/fits.tsv"
    start=$(date +%s.%N)
    "$binary" --seed "$seed" --objective exact --optimizer global --fit-report "prof$seed.tsv" \
      --profile "profile$seed.tsv" --write-fitted "answer$seed.ini" start.ini \
      < /dev/null > "prof$seed.out" 2> "prof$seed.err"
    row="$name	$seed	$(report_value "prof$seed.tsv" best_value)"
    row+="	$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
    row+="	$(profile_busy "prof$seed.err")"
    for key in $KEYS; do
      row+="	$(report_value "prof$seed.tsv" "${key}_low")	$(report_value "prof$seed.tsv" "${key}_high")"
      row+="	$(report_value "prof$seed.tsv" "${key}_identified")"
    done
    echo "$row" >> "$out/intervals.tsv"
  done
  # Ten rows of seed 1's profiles within 2 x 1.92 of its best: every n-th of them.
  first=${SEEDS%% *}
  best=$(report_value "prof$first.tsv" best_value)
  awk -F '\t' -v best="$best" 'NR > 1 && $3 <= best + 3.84 { print $1 "\t" $2 "\t" $3 }' \
    "profile$first.tsv" > candidates.tsv
  total=$(wc -l < candidates.tsv)
  awk -v n="$total" 'BEGIN { srand(1) } { if (int((NR - 1) * 10 / n) != int(NR * 10 / n)) print }' \
    candidates.tsv > chosen.tsv
  while IFS=$'\t' read -r key value profile; do
    results=()
    for from in truth_fit.ini start.ini "answer$first.ini"; do
      set_key "$from" "$key" "$value" > held.ini
      # the answer's file is a decision run's: the fit needs fitmodel back
      set_key held.ini fitmodel 20 > held_fit.ini
      "$binary" --seed 7 --objective exact --optimizer global --fix "$key" \
        --fit-report held.tsv held_fit.ini < /dev/null > /dev/null 2> /dev/null
      results+=("$(report_value held.tsv best_value)")
    done
    beaten=$(printf '%s\n' "${results[@]}" | sort -g | head -n 1)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.3f\n' "$name" "$key" "$value" "$profile" \
      "${results[@]}" "$(awk -v p="$profile" -v b="$beaten" 'BEGIN { print p - b }')" \
      >> "$out/check.tsv"
  done < chosen.tsv
  cd - > /dev/null
done
for table in fits intervals check; do
  echo "== $table"
  column -t -s '	' "$out/$table.tsv" 2> /dev/null || cat "$out/$table.tsv"
done
