#!/usr/bin/env bash
# Rewrites the golden outputs of the decision-run cases from the binary given as $1, run as the
# end-to-end tests run it. A rewritten golden file must be checked by hand before it is committed.
set -euo pipefail
binary=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
for folder in "$here"/decision/*/; do
  work=$(mktemp -d)
  cp "$folder/params.ini" "$work/"
  # The exact curve changes no other output, so every case writes it; the folders that hold one
  # keep it.
  (cd "$work" && "$binary" --seed 2026 --expected expected.txt params.ini < /dev/null \
    > stdout.txt 2> stderr.txt) || true
  [ -f "$folder/expected.txt" ] && cp "$work/expected.txt" "$folder/expected.txt"
  for f in stdout.txt settle.txt larv_hab.txt d_matrix.txt; do
    # Only the worked example keeps the decision files: the other cases share its model.
    if [ "$f" = larv_hab.txt ] || [ "$f" = d_matrix.txt ]; then
      [ "$(basename "$folder")" = worked_example ] || continue
    fi
    cp "$work/$f" "$folder/$f"
  done
  rm -rf "$work"
done
