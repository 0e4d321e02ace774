#!/bin/sh
# Runs the built examples in BIN_DIR: two counter_draw processes draw DRAWS
# numbers each from one counter file at once and get distinct numbers, and
# echo_client exchanges records with echo_server.  Then each recipe program
# in BIN_DIR (recipe_*, which check themselves) runs in a directory of its
# own; a build that makes them has every one there (RECIPES, the number it
# makes, when given).  LABEL names the run in messages; a Windows build
# (.exe) runs under Wine (inside isolated.sh).
#   run-examples.sh BIN_DIR DRAWS LABEL [RECIPES]
set -eu
bin=$(cd "$1" && pwd)
draws=$2
label=$3
recipes=${4:-}
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$label examples: $*" >&2; exit 1; }
if [ -f "$bin/counter_draw.exe" ]; then
  run() { program=$1; shift; wine "$bin/$program.exe" "$@"; }
  suffix=.exe wine=wine
else
  run() { program=$1; shift; "$bin/$program" "$@"; }
  suffix="" wine=""
fi
# Windows programs end their lines with CR LF.
text() { tr -d '\r' <"$1"; }

counter=$work/counter
run counter_draw "$counter" 0
run counter_draw "$counter" "$draws" >"$work/a" &
first=$!
run counter_draw "$counter" "$draws" >"$work/b"
wait "$first" || fail "the first counter_draw failed"
[ "$(cat "$work/a" "$work/b" | tr -d '\r' | wc -l)" = $((2 * draws)) ] || fail "counter_draw did not draw $draws numbers each"
[ "$(cat "$work/a" "$work/b" | tr -d '\r' | sort -u | wc -l)" = $((2 * draws)) ] || fail "two processes drew the same number"
echo "$label counter: two processes drew $((2 * draws)) distinct numbers"

run echo_server 0 >"$work/server" &
server_pid=$!
port="" tries=0
while [ -z "$port" ] && [ $tries -lt 200 ]; do
  port=$(text "$work/server" | sed -n 's/^listening on port //p')
  [ -n "$port" ] || { sleep 0.05; tries=$((tries + 1)); }
done
[ -n "$port" ] || fail "echo_server did not start"
run echo_client 127.0.0.1 "$port" one two >"$work/client"
wait "$server_pid" || fail "echo_server failed"
server_pid=""
[ "$(text "$work/client" | grep -c '^reply type 1: two$')" -gt 0 ] || fail "no echo: $(text "$work/client")"
[ "$(text "$work/server" | grep -c '^echoed 2 records$')" -gt 0 ] || fail "echo_server did not see both records"
echo "$label echo: the client and the server exchanged 2 records"

ran=0
for program in "$bin"/recipe_*"$suffix"; do
  [ -f "$program" ] || continue
  name=$(basename "$program" "$suffix")
  case $name in *.*) continue ;; esac  # a recipe's source beside the programs
  mkdir "$work/$name"
  # Each recipe bounds its own waits; the time-out is for a hang.
  (cd "$work/$name" && timeout 120 $wine "$program") >"$work/$name.out" 2>&1 ||
    { text "$work/$name.out" >&2; fail "$name failed"; }
  ran=$((ran + 1))
done
[ -z "$recipes" ] || [ "$ran" = "$recipes" ] || fail "$ran recipes ran, not $recipes"
[ "$ran" = 0 ] || echo "$label recipes: $ran ran, each checking what it shows"
