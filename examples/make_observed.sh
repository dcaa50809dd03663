#!/usr/bin/env bash
# Makes synthetic observations from a decision run with known parameters: default.ini with 100
# replicate cohorts, seed 11. Row r of observed.txt is the mean proportion of a cohort settled on
# adult and on biofilmed substrate by the end of time step 2r.
# Usage: examples/make_observed.sh [SETTLE_BINARY]   (run from anywhere; writes examples/observed.txt)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/settle}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed 's/^simulate .*/simulate 100/' "$here/default.ini" > "$work/truth.ini"
(cd "$work" && "$binary" --seed 11 truth.ini truth.txt < /dev/null > /dev/null)
awk 'NR > 1 && $1 % 2 == 0 { printf "%.4f %.4f\n", $5 / 1000, $7 / 1000 }' "$work/truth.txt" \
  > "$here/observed.txt"
