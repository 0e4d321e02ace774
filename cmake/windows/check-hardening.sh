#!/bin/sh
# The hardening of a built Windows DLL, read from its tables and its code:
#   check-hardening.sh OBJDUMP DLL [LINKED_DLL [PDB]]
# - DllCharacteristics has DYNAMIC_BASE and NX_COMPAT; a 32-bit image NO_SEH,
#   its code registering no SEH handler; a 64-bit one (PE32+) HIGH_ENTROPY_VA
#   (x86-64 registers no handlers: its exceptions unwind by the image's
#   tables);
# - the entry point is the DLL's own that seeds the stack guard before the
#   runtime's start-up; no TLS directory; no crypto provider called;
# - the stack protector is in it: the DLL's own guard and failure call,
#   called from the DLL's own functions; fortified calls only to its own
#   checks, none of libssp's;
# - it imports system DLLs only: no libssp-0.dll, libgcc, libstdc++ or
#   winpthread, whichever C runtime it is built on (msvcrt.dll, msvcrNN.dll,
#   or the Universal CRT's ucrtbase.dll and api-ms-win-crt-* sets).
# The code is read by the symbols' names: for a stripped DLL, LINKED_DLL is
# the same image as linked, before the strip (the build keeps it as
# test-bin/VelmarIO_v20.linked.dll); the tables are read from DLL itself.
# An image without a symbol table has its names read from its PDB (PDB,
# by default the DLL's name with .pdb), with llvm-pdbutil.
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
# The image's kind: PE32 (i386, whose C names take an underscore first) or
# PE32+ (x86-64, undecorated).
wide=0 u=_ entry_name=_velmar_dll_entry@12 flags="DYNAMIC_BASE NX_COMPAT"
case $tables in
*"(PE32+)"*) wide=1 u="" entry_name=velmar_dll_entry flags="$flags HIGH_ENTROPY_VA" ;;
esac
for flag in $flags; do
  [ "$(printf '%s\n' "$tables" | grep -c "^[[:space:]]*$flag\$")" -gt 0 ] || fail "DllCharacteristics lacks $flag"
done

# NO_SEH: no structured exception handler of this module is valid, which
# holds only while its code registers none (on i386 a handler is registered
# by linking a record into the chain at %fs:0).
code=$("$objdump" -d "$linked")
if [ $wide = 0 ]; then
  case $tables in
  *NO_SEH*) ;;
  *) fail "DllCharacteristics lacks NO_SEH" ;;
  esac
  registrations=$(printf '%s\n' "$code" | grep -c '%fs:0x0$')
  [ "$registrations" -eq 0 ] || fail "$registrations instructions use the exception chain at %fs:0 (an SEH handler): NO_SEH would be false"
fi
# Loading runs no code of the image's before the runtime's start-up but
# the entry point that seeds the stack guard; no TLS directory (a TLS index
# per load, and DisableThreadLibraryCalls fails); no crypto provider.
entry_rva=$(printf '%s\n' "$tables" | sed -n 's/^AddressOfEntryPoint[[:space:]]*//p')
image_base=$(printf '%s\n' "$tables" | sed -n 's/^ImageBase[[:space:]]*//p')
entry=$(printf '%x' $((0x$image_base + 0x$entry_rva)))
# Hexadecimal to a number, in awk.
hex='function hex(h,  i, v) { v = 0; h = tolower(h); sub(/^0x/, "", h); for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return v }'
# The image's symbols, "ADDRESS NAME" (decimal): its own symbol table, or, for
# an image that has none (lld keeps none beside a PDB), the public symbols
# of its PDB.
sections=$("$objdump" -h "$linked" | awk '$1 ~ /^[0-9]+$/ { print $1 + 1, $4 }')
symbols=$("$objdump" -t "$linked" | awk -v sections="$sections" "$hex"'
  BEGIN { n = split(sections, s, "\n"); for (i = 1; i <= n; i++) { split(s[i], f, " "); vma[f[1]] = f[2] } }
  /^\[ *[0-9]+\]\(sec +[1-9][0-9]*\)/ {
    sec = $0; sub(/^[^(]*\(sec +/, "", sec); sub(/\).*/, "", sec)
    printf "%.0f %s\n", hex(vma[sec]) + hex($(NF - 1)), $NF
  }' 2>/dev/null) || symbols=""
if [ -z "$symbols" ]; then
  pdb=${4:-${dll%.dll}.pdb}
  pdbutil=$(command -v llvm-pdbutil || command -v llvm-pdbutil-14 || true)
  [ -f "$pdb" ] && [ -n "$pdbutil" ] || { echo "$name: no symbol table, and no PDB ($pdb) with llvm-pdbutil"; exit 1; }
  symbols=$("$pdbutil" dump -publics "$pdb" | awk -v sections="$sections" "$hex"'
    BEGIN { n = split(sections, s, "\n"); for (i = 1; i <= n; i++) { split(s[i], f, " "); vma[f[1] + 0] = f[2] } }
    /S_PUB32/ { name = $NF; gsub(/`/, "", name); next }
    name != "" && /addr = / {
      a = $NF; split(a, p, ":"); printf "%.0f %s\n", hex(vma[p[1] + 0]) + p[2], name; name = ""
    }')
fi
[ -n "$symbols" ] || fail "no symbols read"
named() { printf '%s\n' "$symbols" | awk -v n="$1" '$2 == n && !seen { print $1; seen = 1 }'; }
# Loading runs no code of the image's before the runtime's start-up but
# the entry point that seeds the stack guard; no TLS directory (a TLS index
# per load, and DisableThreadLibraryCalls fails); no crypto provider.
[ "$(named "$entry_name")" = "$((0x$entry))" ] ||
  fail "the entry point (0x$entry) is not the one that seeds the stack guard ($entry_name)"
tls=$(printf '%s\n' "$tables" | sed -n 's/^Entry 9 [0-9a-f]* \([0-9a-f]*\) .*/\1/p')
[ "$tls" = 00000000 ] || fail "the image has a TLS directory (of $tls bytes)"
case $tables in
*CryptAcquireContext* | *CryptGenRandom*) fail "the image calls a crypto provider" ;;
esac
[ -z "$(named ${u}__guard_setup)" ] || fail "libssp's guard set-up (a crypto provider at load) is linked in"
# No unwind tables registered at load (the compiler's crtbegin.o: with the
# host's shared libgcc, or a static one).
[ -z "$(named ${u}__gcc_register_frame)$(named ${u}__register_frame_info)" ] ||
  fail "crtbegin.o's frame registration is linked in"
[ -n "$(named ${u}__stack_chk_guard)" ] || fail "no stack guard (${u}__stack_chk_guard) linked in"
# The targets of the direct calls, by name.
called=$(printf '%s\n' "$code" | sed -n 's/.*[[:space:]]call[[:space:]]*\(0x\)\{0,1\}\([0-9a-f][0-9a-f]*\)\( <.*\)\{0,1\}$/\2/p' |
         awk -v symbols="$symbols" "$hex"'
           BEGIN { n = split(symbols, s, "\n"); for (i = 1; i <= n; i++) { split(s[i], f, " "); if (!(f[1] in at)) at[f[1]] = f[2] } }
           { a = sprintf("%.0f", hex($1)); if (a in at) print at[a] }')
checks=$(printf '%s\n' "$called" | grep -c "^${u}__stack_chk_fail\$" || true)
[ "$checks" -gt 0 ] || fail "no function checks the stack guard"
# Fortified calls go to the DLL's own checks (platform/windows/fortify.cpp):
# libssp's come with its guard and its crypto provider at load, which the
# DLL's own guard replaces, so its failure call is not linked.
fortified=$(printf '%s\n' "$called" | grep "^${u}__[a-z0-9_]*_chk\$" | grep -vc "^${u}__stack_chk_fail\$" || true)
[ -z "$(named ${u}__chk_fail)" ] || fail "libssp's fortified calls (${u}__chk_fail) are linked in"

# The system's DLLs and the C runtimes' (velmar_dll_kind).
# shellcheck source=cmake/windows/system-dlls.sh
. "$(dirname "$0")/system-dlls.sh"
imported=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
[ -n "$imported" ] || fail "no import table found"
for import in $imported; do
  [ -n "$(velmar_dll_kind "$import")" ] || fail "imports $import, not a system DLL"
done

[ $status -eq 0 ] &&
  echo "$name: $(printf '%s' "$flags" | sed 's/ /, /g')$([ $wide = 1 ] || printf ', NO_SEH (no SEH registration)'); entry point seeds the stack guard;" \
    "no TLS directory; no frame registration; stack guard checked at $checks places;" \
    "$fortified fortified calls, to its own checks; imports" "$(printf '%s' "$imported" | tr '\n' ' ')"
exit $status
