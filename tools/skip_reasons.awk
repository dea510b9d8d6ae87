#!/usr/bin/awk -f
# tools/skip_reasons.awk: from a CTest log (Testing/Temporary/LastTest.log),
# one line per skipped GoogleTest test, "skipped: <test>: <reason>", the
# reason being the first line of the message the test gave GTEST_SKIP, or
# the rest of a line "Skipped: <reason>" that a script test printed.
# Prints nothing when no test was skipped.
/^[0-9]+\/[0-9]+ Testing: / { current = $3; next }
/^Skipped: / { printf "skipped: %s: %s\n", current, substr($0, 10); next }
/: Skipped$/ { want_reason = 1; next }
want_reason { reason = $0; want_reason = 0; next }
/^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
  printf "skipped: %s: %s\n", $4, (reason != "" ? reason : "(no reason given)")
  reason = ""
}
