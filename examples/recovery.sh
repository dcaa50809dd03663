#!/usr/bin/env bash
# Recovery study of the exact global fit: for three known truths, synthetic observations made with
# the simulation (100 cohorts, seed 11, as examples/make_observed.sh makes examples/observed.txt),
# a fit from a start with five parameters moved off the truth, and what came back:
#   - the gap between the fit's exact objective and the truth's own exact objective;
#   - the seconds of the exact global fit on one core, and of the plain simplex fit (fitmodel 20)
#     on the same data in the same run;
#   - the seconds of the fit with the profiles of all ten parameters on every core, how busy the
#     profiles kept the threads (their processor time over the threads times the wall time, over
#     all rounds), and whether each truth lies inside its 95 % profile interval.
# Usage: examples/recovery.sh [SETTLE_BINARY [FOLDER]]   (default build/settle and recovery/)
# Writes FOLDER/<truth>/ with every input and output, and FOLDER/results.tsv; prints the table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/settle}")
mkdir -p "${2:-recovery}"
out=$(cd "${2:-recovery}" && pwd)

KEYS="lamda_ad lamda_bio rho1 rho2 delta gamma phi cost biofilmed meanx"
ALL_KEYS=$(echo $KEYS | tr ' ' ',')

. "$here/study_functions.sh"
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Each truth keeps stdx at 0.1 meanx, as every fit sets it, so the truth lies in the fit's space.
declare -A TRUTHS=(
  [example]=""
  [high_energy]="meanx 12|stdx 1.2|delta 0.8|gamma 0.4|cost 0.5|lamda_ad 0.4|lamda_bio 0.2"
  [low_energy]="meanx 6|stdx 0.6|rho1 0.9|rho2 0.93|phi 1.5|biofilmed 0.6"
)

header="truth	truth_objective	fit_objective	gap	fit_seconds	simplex_seconds"
header+="	profiled_objective	profile_seconds	profile_busy	inside"
for key in $KEYS; do header+="	${key}_inside"; done
echo "$header" > "$out/results.tsv"

for name in example high_energy low_energy; do
  dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$here/default.ini" "$dir/truth.ini"
  IFS='|' read -r -a edits <<< "${TRUTHS[$name]}"
  [ ${#edits[@]} -gt 0 ] && set_keys "$dir/truth.ini" "${edits[@]}"
  set_keys "$dir/truth.ini" "simulate 100" "fitmodel 0" "real_N 1000"
  cd "$dir"
  "$binary" --seed 11 truth.ini truth_stats.txt < /dev/null > /dev/null
  awk 'NR > 1 && $1 % 2 == 0 { printf "%.4f %.4f\n", $5 / 1000, $7 / 1000 }' truth_stats.txt \
    > observed.txt

  # The truth's exact objective: every parameter fixed, the fit is the start.
  cp truth.ini truth_fit.ini
  set_keys truth_fit.ini "fitmodel 20"
  "$binary" --objective exact --fix "$ALL_KEYS" --fit-report truth_report.tsv truth_fit.ini \
    < /dev/null > truth_fit.out
  truth_value=$(report_value truth_report.tsv best_value)

  # The start: five parameters moved off the truth, as examples/fit.ini moves them.
  cp truth_fit.ini start.ini
  set_keys start.ini \
    "lamda_ad $(awk -v v="$(value_of start.ini lamda_ad)" 'BEGIN { print v * 2 / 3 }')" \
    "lamda_bio $(awk -v v="$(value_of start.ini lamda_bio)" 'BEGIN { print v * 1.25 }')" \
    "rho1 $(awk -v v="$(value_of start.ini rho1)" 'BEGIN { print v * 0.95 }')" \
    "delta $(awk -v v="$(value_of start.ini delta)" 'BEGIN { print v * 1.3 }')" \
    "meanx $(awk -v v="$(value_of start.ini meanx)" 'BEGIN { print v * 0.75 }')"

  t0=$(now)
  "$binary" --seed 1 start.ini < /dev/null > simplex.out 2> simplex.err
  t1=$(now)
  "$binary" --seed 1 --objective exact --optimizer global --fit-report global.tsv start.ini \
    < /dev/null > global.out 2> global.err
  t2=$(now)
  "$binary" --seed 1 --objective exact --optimizer global --fit-report profiled.tsv \
    --profile profile.tsv --expected expected.txt --write-fitted fitted.ini start.ini \
    < /dev/null > profiled.out 2> profiled.err
  t3=$(now)

  fit_value=$(report_value global.tsv best_value)
  profiled_value=$(report_value profiled.tsv best_value)
  row="$name	$truth_value	$fit_value"
  row+="	$(awk -v a="$fit_value" -v b="$truth_value" 'BEGIN { printf "%.3f", a - b }')"
  row+="	$(seconds "$t1" "$t2")	$(seconds "$t0" "$t1")	$profiled_value	$(seconds "$t2" "$t3")"
  row+="	$(profile_busy profiled.err)"
  inside_all=1
  flags=""
  for key in $KEYS; do
    truth=$(value_of truth.ini "$key")
    low=$(report_value profiled.tsv "${key}_low")
    high=$(report_value profiled.tsv "${key}_high")
    # an interval that reaches a bound has that bound as its end, so this also counts a truth
    # between the finite end and the bound as inside
    inside=$(awk -v t="$truth" -v l="$low" -v h="$high" 'BEGIN { print (l <= t && t <= h) ? 1 : 0 }')
    [ "$inside" = 1 ] || inside_all=0
    flags+="	$inside"
  done
  echo "$row	$inside_all$flags" >> "$out/results.tsv"
  cd - > /dev/null
done
column -t -s '	' "$out/results.tsv" 2> /dev/null || cat "$out/results.tsv"
