#!/usr/bin/env bash
# The README's two commands, exactly as its first block writes them, on a
# clone of this checkout inside a fresh Debian 12 root (.ci/fresh-root.sh):
# the project's own files must install everything they need.  The Debian
# packages are made, tried and purged in a root of their own
# (.ci/stages/16-deb.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t commands < <(awk '/^```/ { n++; next } n == 1' README.md | sed 's/[[:space:]]*#.*//' | grep .)
[ ${#commands[@]} -ge 2 ] || { echo "fresh: the README's first block has no commands" >&2; exit 1; }
start=$(date +%s)
bash .ci/fresh-root.sh . "${commands[@]}"
echo "fresh root: ${commands[*]}: $(( $(date +%s) - start )) s"
