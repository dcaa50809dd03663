#!/bin/sh
# show_skips.sh LOG: the reason each skipped test gave, from a CTest log (Testing/Temporary/
# LastTest.log), one line a test; CTest itself lists only their names.
[ -f "$1" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; in_reason = 0; next }
  /: Skipped$/ { in_reason = 1; next }
  in_reason && /^\[  SKIPPED \]/ {
    in_reason = 0
    skipped[++count] = "  " name ": " (reason == "" ? "(no reason given)" : reason)
    next
  }
  in_reason { reason = reason (reason == "" ? "" : " ") $0 }
  END {
    if (count == 0) exit
    print count " test" (count == 1 ? "" : "s") " skipped, and why:"
    for (i = 1; i <= count; ++i) print skipped[i]
  }' "$1"
