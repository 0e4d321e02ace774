#!/bin/sh
# The hardening of a built Windows DLL, read from its tables and its code:
#   check-hardening.sh OBJDUMP DLL [LINKED_DLL]
# - DllCharacteristics has DYNAMIC_BASE and NX_COMPAT (HIGH_ENTROPY_VA is for
#   64-bit images only), and NO_SEH, its code registering no SEH handler;
# - the entry point is the DLL's own that seeds the stack guard before the
#   runtime's start-up; no TLS directory; no crypto provider called;
# - the stack protector is in it: the DLL's own guard and failure call,
#   called from the DLL's own functions;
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

# NO_SEH: no structured exception handler of this module is valid, which
# holds only while its code registers none (on i386 a handler is registered
# by linking a record into the chain at %fs:0).
case $tables in
*NO_SEH*) ;;
*) fail "DllCharacteristics lacks NO_SEH" ;;
esac
code=$("$objdump" -d "$linked")
registrations=$(printf '%s\n' "$code" | grep -c '%fs:0x0$')
[ "$registrations" -eq 0 ] || fail "$registrations instructions use the exception chain at %fs:0 (an SEH handler): NO_SEH would be false"
# Loading runs no code of the image's before the runtime's start-up but
# the entry point that seeds the stack guard; no TLS directory (a TLS index
# per load, and DisableThreadLibraryCalls fails); no crypto provider.
entry_rva=$(printf '%s\n' "$tables" | sed -n 's/^AddressOfEntryPoint[[:space:]]*//p')
image_base=$(printf '%s\n' "$tables" | sed -n 's/^ImageBase[[:space:]]*//p')
entry=$(printf '%x' $((0x$image_base + 0x$entry_rva)))
at_entry=$("$objdump" -d --start-address="0x$entry" --stop-address="$(printf '0x%x' $((0x$entry + 1)))" "$linked")
case $at_entry in
*"<_velmar_dll_entry@12>:"*) ;;
*) fail "the entry point (0x$entry) is not the one that seeds the stack guard (_velmar_dll_entry@12)" ;;
esac
symbols=$("$objdump" -t "$linked")
tls=$(printf '%s\n' "$tables" | sed -n 's/^Entry 9 \([0-9a-f]*\) .*/\1/p')
[ "$tls" = 00000000 ] || fail "the image has a TLS directory (at $tls)"
case $tables in
*CryptAcquireContext* | *CryptGenRandom*) fail "the image calls a crypto provider" ;;
esac
case $symbols in
*___guard_setup*) fail "libssp's guard set-up (a crypto provider at load) is linked in" ;;
esac
# No unwind tables registered at load (the compiler's crtbegin.o: with the
# host's shared libgcc, or a static one).
case $symbols in
*___gcc_register_frame* | *" ___register_frame_info"*) fail "crtbegin.o's frame registration is linked in" ;;
esac
[ "$(printf '%s\n' "$symbols" | grep -c ' ___stack_chk_guard$')" -gt 0 ] || fail "no stack guard (___stack_chk_guard) linked in"
checks=$(printf '%s\n' "$code" | grep -c 'call .*<___stack_chk_fail>')
[ "$checks" -gt 0 ] || fail "no function checks the stack guard"
# No fortified call: mingw-w64's come with libssp's guard and its crypto
# provider at load, which the DLL's own guard replaces.
fortified=$(printf '%s\n' "$code" | grep 'call .*<___[a-z0-9_]*_chk>' | grep -vc '<___stack_chk_fail' || true)
[ "$fortified" -eq 0 ] || fail "$fortified fortified calls (libssp's) linked in"

# The system's DLLs and the C runtimes' (velmar_dll_kind).
# shellcheck source=cmake/windows/system-dlls.sh
. "$(dirname "$0")/system-dlls.sh"
imported=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
[ -n "$imported" ] || fail "no import table found"
for import in $imported; do
  [ -n "$(velmar_dll_kind "$import")" ] || fail "imports $import, not a system DLL"
done

[ $status -eq 0 ] &&
  echo "$name: DYNAMIC_BASE, NX_COMPAT, NO_SEH (no SEH registration); entry point seeds the stack guard;" \
    "no TLS directory; no frame registration; stack guard checked at $checks places;" \
    "no fortified calls; imports" "$(printf '%s' "$imported" | tr '\n' ' ')"
exit $status
