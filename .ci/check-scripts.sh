#!/usr/bin/env bash
# The project's shell scripts, read for two kinds of fault:
#
# 1. A pipeline that ends in a reader which stops early: `grep -q`, `grep -m`,
#    `grep -l`, a grep whose output goes to /dev/null (GNU grep then stops at
#    its first match, as with -q), `head`, a sed script that quits.  When the
#    reader exits, a writer with lines left is killed by SIGPIPE, and under
#    `set -o pipefail` the pipeline fails although the match was found: at
#    random, more often on a loaded machine.  Capture the output first and
#    match the text (`grep -q P <<<"$text"`, a here-document, `case`).
# 2. What shellcheck reports.  A warning that is right but does not apply is
#    silenced where it stands with `# shellcheck disable=SCnnnn # why`; a
#    directive without a reason after it is itself a fault.
#
#   check-scripts.sh [FILE...]     (default: every script of the repository)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  scripts=("$@")
else
  # The shell files, .ci/run, and anything else git tracks that starts with a
  # shell's #! line.
  scripts=()
  while IFS= read -r file; do
    case $file in
    *.sh | .ci/run) scripts+=("$file") ;;
    *)
      first=""
      IFS= read -r first <"$file" 2>/dev/null || true
      case $first in '#!'*/sh | '#!'*/bash | '#!'*'env bash' | '#!'*'env sh') scripts+=("$file") ;; esac ;;
    esac
  done < <(git ls-files | sort -u)
fi

status=0

# A line that carries the pattern, continuation lines joined first so that a
# pipe at the end of one line and its reader on the next are seen together.
early_reader_program=$(cat <<'AWK'
FNR == 1 { joined = "" }
{
  line = $0
  if (joined == "") start = FNR
  sub(/^[ \t]*#.*$/, "", line)                # a comment line
  joined = joined " " line
  if (line ~ /(\\|\||&&)[ \t]*$/) next       # the command goes on
  text = joined; joined = ""
  # Each command that reads a pipe: what follows a "|" (not "||").
  n = split(text, parts, /\|\|/)
  for (i = 1; i <= n; i++) {
    m = split(parts[i], piped, /\|/)
    for (j = 2; j <= m; j++) {
      whole = piped[j]
      sub(/^[ \t]*/, "", whole)
      cmd = whole
      sub(/[;)}].*$/, "", cmd)
      if (cmd ~ /^[ef]?grep[ \t]/ &&
          (cmd ~ /[ \t]-[A-Za-z]*[qmlL]/ || cmd ~ /--(quiet|silent|max-count|files-with)/ ||
           cmd ~ />[ \t]*\/dev\/null/) ||
          cmd ~ /^head([ \t]|$)/ ||
          whole ~ /^sed[ \t]/ && whole ~ /[0-9\/;{'"]q([ \t;}'"]|$)/)
        printf "%s:%d: a pipeline ends in a reader that stops early: %s\n", FILENAME, start, whole
    }
  }
}
AWK
)
early_readers=$(awk "$early_reader_program" "${scripts[@]}")
if [ -n "$early_readers" ]; then
  printf '%s\n' "$early_readers"
  status=1
fi

unexplained=$(grep -HnE '#[[:space:]]*shellcheck[[:space:]]+disable=[A-Z0-9,]+[[:space:]]*$' "${scripts[@]}" || true)
if [ -n "$unexplained" ]; then
  while IFS= read -r line; do
    echo "$line   <- a shellcheck directive without its reason"
  done <<<"$unexplained"
  status=1
fi

if ! command -v shellcheck >/dev/null 2>&1; then
  echo "check-scripts: shellcheck is missing (Debian package shellcheck)"
  exit 1
fi
shellcheck --external-sources "${scripts[@]}" || status=1

[ $status -eq 0 ] && echo "check-scripts: ${#scripts[@]} scripts, no early reader in a pipeline, shellcheck clean"
exit $status
