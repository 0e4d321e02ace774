#!/bin/sh
# Runs one Windows program under Wine: CTest's emulator for the cross build
# (CMAKE_CROSSCOMPILING_EMULATOR).  Only inside isolated.sh, which gives it
# a network namespace with only loopback, a Wine prefix of the run's own and
# a wineserver already running for that prefix.
others=$(ip -o link show | grep -v ': lo:' || true)
if [ "${VELMAR_WINE_ISOLATED:-}" != 1 ] || [ -z "${WINEPREFIX:-}" ] || [ -n "$others" ]; then
  echo "wine-run.sh: run the Windows programs through cmake/windows/isolated.sh (make test-windows)" >&2
  exit 1
fi
exec wine "$@"
