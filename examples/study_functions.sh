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
