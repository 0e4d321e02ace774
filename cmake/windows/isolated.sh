#!/bin/sh
# Runs a command with Wine set up for the Windows build's programs:
#   isolated.sh BUILD_DIR COMMAND [ARGS...]
# - a network namespace of its own with only loopback up (unshare -n), so
#   nothing a program under Wine does reaches any other address;
# - a Wine prefix of the run's own (BUILD_DIR/wine-prefix): 64-bit for a
#   64-bit build (its velmar-facts.sh says win64) or with
#   VELMAR_WINEARCH=win64, 32-bit otherwise;
# - one persistent wineserver for that prefix, started and warmed up first
#   (each program then starts in a fraction of a second instead of seconds)
#   and stopped after, by its prefix.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR COMMAND [ARGS...]" >&2; exit 2; }

if [ "${VELMAR_WINE_ISOLATED:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || { echo "isolated.sh: unshare (util-linux) is missing: not running Wine without network isolation" >&2; exit 1; }
  command -v ip >/dev/null 2>&1 || { echo "isolated.sh: ip (iproute2) is missing: cannot bring loopback up in the namespace" >&2; exit 1; }
  unshare -n true 2>/dev/null || { echo "isolated.sh: unshare -n fails here (it needs root or user namespaces): not running Wine without network isolation" >&2; exit 1; }
  # Into the namespace, then this script again.
  exec unshare -n env VELMAR_WINE_ISOLATED=1 sh "$0" "$@"
fi

ip link set lo up
others=$(ip -o link show | grep -v ': lo:' || true)
if [ -n "$others" ]; then
  echo "isolated.sh: the namespace has interfaces other than loopback" >&2
  exit 1
fi

build=$(cd "$1" && pwd)
shift
export WINEPREFIX="$build/wine-prefix"
WINEARCH=${VELMAR_WINEARCH:-win32}
if [ -f "$build/velmar-facts.sh" ] && grep -qx "VELMAR_WINDOWS_ARCH='win64'" "$build/velmar-facts.sh"; then
  WINEARCH=win64
fi
case $WINEARCH in
win32 | win64) export WINEARCH ;;
*) echo "isolated.sh: VELMAR_WINEARCH is win32 or win64, not $WINEARCH" >&2; exit 2 ;;
esac
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no .NET or HTML engine installers
export DISPLAY=
export VELMAR_WINE_ISOLATED=1
# The build's product (bin/) is where the test programs (test-bin/) find
# the DLL; Z: is the prefix's drive for the root of the file system.
if [ -d "$build/bin" ]; then
  # shellcheck disable=SC1003 # a backslash for tr, not a quote
  windows_bin=$(printf '%s' "$build/bin" | tr '/' '\\')
  export WINEPATH="Z:$windows_bin${WINEPATH:+;$WINEPATH}"
fi
mkdir -p "$WINEPREFIX"

stop_server() { wineserver -k 2>/dev/null || true; }
stop_server  # one left behind by an interrupted run of this prefix
trap stop_server EXIT
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || { echo "isolated.sh: Wine does not start" >&2; exit 1; }

status=0
"$@" || status=$?
exit $status
