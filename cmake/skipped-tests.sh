#!/bin/sh
# Prints why each skipped test of the last ctest run was skipped: the text a
# GoogleTest test gave GTEST_SKIP (its lines between "Skipped" and
# "[  SKIPPED ]"), read from ctest's log.  ctest itself lists skipped tests
# by name only.
#   skipped-tests.sh BUILD_DIR
set -eu
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; within = 0; next }
/: Skipped$/ { within = 1; next }
within && /^\[  SKIPPED \]/ { within = 0; next }
within { reason = reason (reason == "" ? "" : " ") $0; next }
/^Skip regular expression found in output/ || /^Test Skipped/ {
    if (!(name in why)) { order[++count] = name }
    why[name] = reason == "" ? "(no reason given)" : reason
}
END {
    if (count == 0) exit
    printf "Why %d test%s skipped:\n", count, count == 1 ? " was" : "s were"
    for (i = 1; i <= count; i++) printf "  %s: %s\n", order[i], why[order[i]]
}' "$log"
