#!/bin/sh
# Runs a build's tests, then prints why each skipped test was skipped: the
# text a GoogleTest test gave GTEST_SKIP (its lines between "Skipped" and
# "[  SKIPPED ]"), read from ctest's log, which ctest itself lists by name
# only.  Exits with the test command's status.
#   run-tests.sh BUILD_DIR COMMAND [ARGS...]   (COMMAND runs ctest on BUILD_DIR)
set -eu
log=$1/Testing/Temporary/LastTest.log
shift
status=0
"$@" || status=$?
[ -f "$log" ] || exit $status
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
exit $status
