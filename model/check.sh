#!/usr/bin/env bash
# Checks the counter model (model/counter.pml) with SPIN in every
# configuration below and compares what each search finds with what it
# must find: the draw as it is now verifies clean against the documented
# replacements and a fork, the draw as it was and the forbidden replacements
# each give a counterexample of the named kind.  One line a configuration:
# name, expected, got, states stored, seconds (generation, compile, search).
#
#   check.sh [--trails]
#
# --trails also narrates each counterexample found (spin -t); a search that
# finds what it must not is narrated anyway.  Exit 1 when any configuration
# differs from its expectation, or when a search was not exhaustive and
# complete (depth or memory bound reached).  Needs spin and a C compiler
# (CC, default gcc); generated files go to a scratch directory.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")"

trails=0
case ${1:-} in
--trails) trails=1 ;;
"") ;;
*) echo "usage: check.sh [--trails]" >&2; exit 2 ;;
esac
cc=${CC:-gcc}
for tool in spin "$cc"; do
  command -v "$tool" >/dev/null || { echo "check.sh: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp counter.pml "$work/"

# name | macros | expected: clean, duplicate (a number handed out twice),
# lock-outlives (a lock referred to only by a forked child)
configs=(
  "new-safe|-DSAFE|clean"
  "new-symlink|-DSAFE_SYMLINK|clean"
  "new-fork|-DFORK -DSAFE|clean"
  "old-symlink|-DOLD_ORDER -DSAFE_SYMLINK|duplicate"
  "old-safe-reuse|-DOLD_ORDER -DSAFE|duplicate"
  # One replacement: the old order's duplicate needs two, so the fork's
  # fault is the only one left.
  "old-fork|-DOLD_ORDER -DFORK -DSAFE -DREPL=1|lock-outlives"
  "new-nolock|-DNOLOCK -DREPL=1|duplicate"
  "new-backup|-DBACKUP -DREPL=1|duplicate"
  "new-late-rename|-DLATE_RENAME -DREPL=1|duplicate"
)

# Exhaustive search (no bitstate), safety only: assertions and end states.
# The memory bound (MiB) turns a runaway configuration into a failed row.
cflags=(-O2 -w -DSAFETY -DMEMLIM=1024)
depth=10000

now() { echo "${EPOCHREALTIME:-$(date +%s)}"; }

printf '%-16s %-14s %-14s %10s %7s\n' configuration expected got states seconds
status=0
for config in "${configs[@]}"; do
  IFS='|' read -r name macro_text expected <<<"$config"
  read -r -a macros <<<"$macro_text"
  dir="$work/$name"
  mkdir "$dir"
  cp "$work/counter.pml" "$dir/"
  start=$(now)
  (
    cd "$dir"
    spin -a "${macros[@]}" counter.pml >spin.out 2>&1 || { cat spin.out; exit 1; }
    "$cc" "${cflags[@]}" -o pan pan.c >cc.out 2>&1 || { cat cc.out; exit 1; }
    ./pan -m"$depth" >pan.out 2>&1 || true
  ) >"$dir/build.out" 2>&1 || {
    echo "$name: could not generate or compile the verifier:" >&2
    cat "$dir/build.out" >&2
    status=1
    continue
  }
  seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
  out=$(<"$dir/pan.out")

  errors=$(sed -n 's/.*errors: \([0-9][0-9]*\).*/\1/p' <<<"$out")
  states=$(sed -n 's/^ *\([0-9][0-9]*\) states, stored.*/\1/p' <<<"$out")
  if [ -z "$errors" ]; then
    got=no-result
  elif [ "$errors" = 0 ]; then
    got=clean
  else
    violated=$(grep -c 'assertion violated' <<<"$out" || true)
    if [ "$violated" != 0 ] && grep -qF 'handed[' <<<"$out"; then
      got=duplicate
    elif [ "$violated" != 0 ] && grep -qF 'f_lock[f]!=' <<<"$out"; then
      got=lock-outlives
    elif grep -q 'invalid end state' <<<"$out"; then
      got=end-state
    else
      got=other-error
    fi
  fi

  # Whatever the result, a search cut short proves nothing.
  incomplete=""
  for bound in 'max search depth too small' 'out of memory' 'MEMLIM bound' 'Bit statespace'; do
    if grep -qF "$bound" <<<"$out"; then incomplete="$incomplete; $bound"; fi
  done
  if [ "$got" = clean ] && grep -qF 'Search not completed' <<<"$out"; then
    incomplete="$incomplete; search not completed"
  fi

  printf '%-16s %-14s %-14s %10s %7s\n' "$name" "$expected" "$got" "${states:-?}" "$seconds"
  narrate=$trails
  if [ "$got" != "$expected" ] || [ -n "$incomplete" ]; then
    status=1
    echo "  FAILED: expected $expected, got $got${incomplete:+ (incomplete${incomplete})}"
    grep -E '^(error|Warning|pan:[0-9])|errors:|out of memory|MEMLIM bound' <<<"$out" | sed 's/^/  pan: /' || true
    narrate=1
  fi
  if [ "$narrate" = 1 ] && [ -f "$dir/counter.pml.trail" ]; then
    trail=$(cd "$dir" && spin -t -B "${macros[@]}" counter.pml 2>&1 || true)
    # The model's own narration of each step, then the failed assertion.
    sed -e 's/^ *//' -e 's/^/    /' <<<"$trail"
  fi
done
exit "$status"
