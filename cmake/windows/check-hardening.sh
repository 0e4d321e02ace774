#!/bin/sh
# The hardening of a built Windows DLL, read from its tables and its code:
#   check-hardening.sh OBJDUMP DLL [LINKED_DLL]
# - DllCharacteristics has DYNAMIC_BASE and NX_COMPAT (HIGH_ENTROPY_VA is for
#   64-bit images only);
# - the stack protector is in it: libssp's guard and its failure call linked
#   in, and called from the DLL's own functions;
# - it imports system DLLs only: no libssp-0.dll, libgcc, libstdc++ or
#   winpthread, whichever C runtime it is built on (msvcrt.dll, msvcrNN.dll,
#   or the Universal CRT's ucrtbase.dll and api-ms-win-crt-* sets).
# The code is read by the symbols' names: for a stripped DLL, LINKED_DLL is
# the same image as linked, before the strip (the build keeps it as
# test-bin/VelmarIO_v20.linked.dll); the tables are read from DLL itself.
set -u
objdump=$1
dll=$2
linked=${3:-$2}
[ -f "$dll" ] || { echo "no $dll"; exit 1; }
[ -f "$linked" ] || { echo "no $linked"; exit 1; }
name=$(basename "$dll")
status=0
fail() { echo "$name: $*"; status=1; }

tables=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }
for flag in DYNAMIC_BASE NX_COMPAT; do
  [ "$(printf '%s\n' "$tables" | grep -c "^[[:space:]]*$flag\$")" -gt 0 ] || fail "DllCharacteristics lacks $flag"
done

symbols=$("$objdump" -t "$linked")
[ "$(printf '%s\n' "$symbols" | grep -c ' ___stack_chk_guard$')" -gt 0 ] || fail "no stack guard (___stack_chk_guard) linked in"
checks=$("$objdump" -d "$linked" | grep -c 'call .*<___stack_chk_fail>')
[ "$checks" -gt 0 ] || fail "no function checks the stack guard"
fortified=$("$objdump" -d "$linked" | grep 'call .*<___[a-z0-9_]*_chk>' | grep -vc '<___stack_chk_fail')

imported=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
[ -n "$imported" ] || fail "no import table found"
for import in $imported; do
  case $(printf '%s' "$import" | tr '[:upper:]' '[:lower:]') in
  kernel32.dll | advapi32.dll | ws2_32.dll | ntdll.dll | user32.dll) ;;
  msvcrt.dll | msvcr[0-9]*.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
  *) fail "imports $import, not a system DLL" ;;
  esac
done

[ $status -eq 0 ] &&
  echo "$name: DYNAMIC_BASE, NX_COMPAT; stack guard checked at $checks places;" \
    "$fortified fortified calls; imports" "$(printf '%s' "$imported" | tr '\n' ' ')"
exit $status
