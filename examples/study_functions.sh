# The helpers the study scripts share (sourced, not run): editing parameter files and reading
# report rows.

# set_keys FILE "key value" ...: replaces each key's line.
set_keys() {
  local file=$1
  shift
  for edit in "$@"; do
    awk -v k="${edit%% *}" -v line="$edit" '$1 == k { print line; next } { print }' "$file" \
      > "$file.tmp"
    mv "$file.tmp" "$file"
  done
}

# value_of FILE KEY: the value of KEY in a parameter file.
value_of() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }

# report_value FILE NAME: the value in the report row under the header NAME; nan when a fit left
# no report, so that one failed fit is a row of the table and not the end of the study.
report_value() {
  [ -f "$1" ] || { echo nan; return; }
  awk -F '\t' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == name) c = i }
                            NR == 2 { print $c }' "$1"
}

# profile_busy FILE: how busy the rounds of profiles kept their threads, from their lines in
# FILE, a fit's standard error ("... in S s on T threads, B busy"): the processor time of all
# rounds over their threads' time; nan without such lines.
profile_busy() {
  sed -n 's/^profile: .* in \([0-9.]*\) s on \([0-9]*\) threads, \([0-9.]*\) busy$/\1 \2 \3/p' "$1" |
    awk '{ cpu += $1 * $2 * $3; time += $1 * $2 }
         END { if (time > 0) printf "%.3f", cpu / time; else print "nan" }'
}

# cohort_dataset D: in $out/data/D (made, and the working folder after the call), the truth of one
# simulated cohort of 1000 larvae from default.ini with seed SEED + D (cohort.ini, truth.ini), its
# observations at steps 0, 2, ..., 58 (observed.txt) and the tutorial's start (start.ini). Reads
# out, here, binary and SEED from the calling script.
cohort_dataset() {
  local d=$1 dir=$out/data/$1
  mkdir -p "$dir"
  cd "$dir"
  sed 's/^simulate .*/simulate 1/; s/^real_N .*/real_N 1000/; s/^fitmodel .*/fitmodel 0/' \
    "$here/default.ini" > cohort.ini
  "$binary" --seed $((SEED + d)) cohort.ini cohort.txt < /dev/null > /dev/null
  awk 'NR > 1 && $1 % 2 == 0 { printf "%.4f %.4f\n", $5 / 1000, $7 / 1000 }' cohort.txt \
    > observed.txt
  # the truth as a start of the fixed fits, and the tutorial's start of the free fit
  sed 's/^fitmodel .*/fitmodel 1/' cohort.ini > truth.ini
  sed 's/^fitmodel .*/fitmodel 1/' "$here/cohort.ini" > start.ini
}
