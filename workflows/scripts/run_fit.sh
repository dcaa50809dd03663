#!/usr/bin/env bash
# Runs one replicate fit in its folder: run_fit.sh FOLDER SEED SETTLE PARAMETERS OBSERVED RESTARTS
# Leaves fit.ini, observed.txt, report.tsv, fitted.ini, console.txt, minimiser.txt and seed.txt.
set -euo pipefail
folder=$1 seed=$2 settle=$3 parameters=$4 observed=$5 restarts=$6
mkdir -p "$folder"
# A fit killed outright (SIGKILL, the out-of-memory killer) leaves the temporaries of its outputs,
# which this run, under another process number, would not replace.
rm -f "$folder"/*.settle-tmp-*
cp "$parameters" "$folder/fit.ini"
cp "$observed" "$folder/observed.txt"
cd "$folder"
"$settle" --seed "$seed" --restarts "$restarts" --fit-report report.tsv --write-fitted fitted.ini \
  fit.ini < /dev/null > console.txt 2> minimiser.txt
echo "$seed" > seed.txt
