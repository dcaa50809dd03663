#!/usr/bin/env bash
# Runs the decision run of one sweep point in its folder: run_point.sh FOLDER SEED SETTLE
# The folder holds params.ini; the run leaves its outputs, console.txt and seed.txt there.
set -euo pipefail
folder=$1 seed=$2 settle=$3
cd "$folder"
"$settle" --seed "$seed" params.ini settle.txt < /dev/null > console.txt
echo "$seed" > seed.txt
