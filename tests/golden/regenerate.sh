#!/usr/bin/env bash
# Rewrites every golden output, of the decision-run cases and of the fit cases, from the binary
# given as $1 (default: build/settle), run as the end-to-end tests run it: in a fresh folder, with
# --seed 2026 and standard input from /dev/null. $2 names another golden folder to rewrite (the
# tests use a copy). Nothing is rewritten unless every case ends with status 0 and writes to
# standard error only what it should: nothing in a decision run, the minimiser's progress lines
# in a fit. A rewritten golden file must be checked by hand (see README.md here) before it is
# committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/settle}")
golden=$(realpath "${2:-$here}")
[ -x "$binary" ] || { echo "regenerate.sh: no executable at $binary" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the binary on one case; fails unless it ends normally with status 0.
run_case() {
  local case_dir=$1 name=$2 status=0
  shift 2
  (cd "$case_dir" && "$binary" --seed 2026 "$@" < /dev/null > stdout.txt 2> stderr.txt) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "regenerate.sh: $name ended with status $status" >&2
    sed 's/^/  stderr: /' "$case_dir/stderr.txt" | head -n 5 >&2
    exit 1
  fi
}

# A fit's standard error holds the minimiser's lines of three values, blank lines and the
# convergence failure notice; anything else is a message nobody expected.
check_fit_errors() {
  local name=$1 file=$2 number='-?([0-9]+\.[0-9]{6}|inf|nan)'
  if grep -Evq "^($number $number $number|Convergence Failure @ |)$" "$file"; then
    echo "regenerate.sh: $name wrote unexpected standard error:" >&2
    grep -Ev "^($number $number $number|Convergence Failure @ |)$" "$file" | head -n 5 >&2
    exit 1
  fi
}

declare -a sources targets
for folder in "$golden"/decision/*/; do
  folder=${folder%/}
  name=decision/$(basename "$folder")
  mkdir -p "$work/$name"
  cp "$folder/params.ini" "$work/$name/"
  # The exact curve changes no other output, so every case writes it; the folders that hold one
  # keep it.
  run_case "$work/$name" "$name" --expected expected.txt params.ini
  if [ -s "$work/$name/stderr.txt" ]; then
    echo "regenerate.sh: $name wrote to standard error:" >&2
    head -n 5 "$work/$name/stderr.txt" >&2
    exit 1
  fi
  files=(stdout.txt settle.txt)
  # Only the worked example keeps the decision files: the other cases share its model.
  [ "$name" = decision/worked_example ] && files+=(larv_hab.txt d_matrix.txt)
  [ -f "$folder/expected.txt" ] && files+=(expected.txt)
  for f in "${files[@]}"; do
    sources+=("$work/$name/$f")
    targets+=("$folder/$f")
  done
done

for folder in "$golden"/fit/*/; do
  folder=${folder%/}
  name=fit/$(basename "$folder")
  mkdir -p "$work/$name"
  cp "$folder/fit.ini" "$work/$name/"
  [ -f "$folder/observed.txt" ] && cp "$folder/observed.txt" "$work/$name/"
  run_case "$work/$name" "$name" fit.ini
  check_fit_errors "$name" "$work/$name/stderr.txt"
  for f in stdout.txt stderr.txt; do
    sources+=("$work/$name/$f")
    targets+=("$folder/$f")
  done
done

changed=0
for i in "${!sources[@]}"; do
  if ! cmp -s "${sources[$i]}" "${targets[$i]}"; then
    cp "${sources[$i]}" "${targets[$i]}"
    echo "rewritten: ${targets[$i]#"$golden"/}"
    changed=$((changed + 1))
  fi
done
echo "regenerate.sh: ${#sources[@]} golden files, $changed rewritten"
