#!/usr/bin/env bash
# Makes the one-cohort example: a single simulated cohort of 1000 larvae from default.ini (seed
# 23), written two ways. cohort_observed.txt: row r is the proportion of the cohort settled on
# adult and on biofilmed substrate by the end of time step 2r, as observed.txt holds it.
# cohort_counts.txt: the numbers settled by the end of 12 steps from 0 to 39, as an assay that
# counted at its own times would give them.
# Usage: examples/make_cohort.sh [SETTLE_BINARY]   (run from anywhere; writes into examples/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/settle}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed 's/^simulate .*/simulate 1/; s/^real_N .*/real_N 1000/' "$here/default.ini" > "$work/truth.ini"
(cd "$work" && "$binary" --seed 23 truth.ini truth.txt < /dev/null > /dev/null)
awk 'NR > 1 && $1 % 2 == 0 { printf "%.4f %.4f\n", $5 / 1000, $7 / 1000 }' "$work/truth.txt" \
  > "$here/cohort_observed.txt"
awk 'BEGIN { print "step adult biofilm"; split("0 3 7 10 14 17 21 24 28 31 35 39", s, " ")
             for (i in s) counted[s[i]] = 1 }
     NR > 1 && ($1 in counted) { printf "%d %d %d\n", $1, $5, $7 }' "$work/truth.txt" \
  > "$here/cohort_counts.txt"
