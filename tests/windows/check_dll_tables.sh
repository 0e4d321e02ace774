#!/bin/sh
# The tables of a Windows DLL, read with objdump -p:
#   check_dll_tables.sh exports OBJDUMP DLL LIST [DEF]
#                                                  every exported name is on
#                                                  LIST and every listed one
#                                                  is exported; the names DEF
#                                                  joins (name=target) lead
#                                                  to one address
#   check_dll_tables.sh imports OBJDUMP DLL RUNTIME  the DLLs it imports,
#                                                  all of them the system's,
#                                                  and of the C runtimes
#                                                  RUNTIME's only (ucrt: the
#                                                  api-ms-win-crt-* sets)
#   check_dll_tables.sh version OBJDUMP DLL RUNTIME_TEXT  its version
#                                                  resource, whose
#                                                  description names the
#                                                  runtime, and its image
#                                                  version (2.0)
#   check_dll_tables.sh readme OBJDUMP DLL README  the system DLLs README
#                                                  says it imports are those
#                                                  of the table
set -u
mode=$1
objdump=$2
dll=$3
[ -f "$dll" ] || { echo "no $dll"; exit 1; }
tables=""
[ "$mode" = version ] || tables=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }

case $mode in
exports)
  list=$4
  sh "$(dirname "$0")/../check_exports.sh" "$dll" "$list" "$objdump"
  status=$?
  # Names that are one function (name=target in the .def) lead to one address.
  def=${5:-}
  if [ -n "$def" ]; then
    rva_of() {
      index=$(printf '%s\n' "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              sed -n "s/^[[:space:]]*\[ *\([0-9]*\)\] $1\$/\1/p")
      [ -n "$index" ] && printf '%s\n' "$tables" | sed -n "s/^[[:space:]]*\[ *$index\] +base\[ *[0-9]*\] *\([0-9a-f]*\) Export RVA.*/\1/p"
    }
    shared=0
    # shellcheck disable=SC2013 # each pair is one word
    for pair in $(sed -n 's/^[[:space:]]*\([A-Za-z0-9_]*=[A-Za-z0-9_]*\)[[:space:]]*$/\1/p' "$def"); do
      name=${pair%%=*}
      target=${pair#*=}
      a=$(rva_of "$name")
      b=$(rva_of "$target")
      if [ -z "$a" ] || [ "$a" != "$b" ]; then
        echo "$name and $target are not one function ($a, $b)"
        status=1
      fi
      shared=$((shared + 1))
    done
    [ $status -eq 0 ] && echo "$shared older names share their function's address"
  fi
  exit $status
  ;;
imports)
  imported=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
  [ -n "$imported" ] || { echo "no import table found"; exit 1; }
  echo "imports:" "$(printf '%s ' "$imported" | tr '\n' ' ')"
  runtime=${4:-}
  [ -n "$runtime" ] || { echo "no runtime named"; exit 2; }
  status=0
  runtime_seen=0
  for name in $imported; do
    lower=$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')
    case $lower in
    api-ms-win-crt-*.dll | ucrtbase.dll) this=ucrt ;;
    msvcrt.dll | msvcr[0-9]*.dll) this=${lower%.dll} ;;
    *) this="" ;;
    esac
    if [ -n "$this" ]; then
      if [ "$this" = "$runtime" ]; then runtime_seen=1; else echo "the runtime $this, not $runtime: $name"; status=1; fi
      continue
    fi
    case $lower in
    kernel32.dll | ws2_32.dll | advapi32.dll | ntdll.dll | user32.dll | api-ms-win-*.dll) ;;
    *) echo "not a system DLL: $name"; status=1 ;;
    esac
  done
  [ $runtime_seen = 1 ] || { echo "no import of the runtime $runtime"; status=1; }
  # A module that is loaded and freed for ever takes no TLS index (the
  # threads library took one at every load and never gave it back).
  case $tables in
  *TlsAlloc*) echo "it imports TlsAlloc: a TLS index taken at load is lost at every unload"; status=1 ;;
  esac
  [ $status -eq 0 ] && echo "C runtime: $runtime only"
  exit $status
  ;;
version)
  # The version resource's texts are UTF-16: each name followed by its value.
  texts=$(strings -e l "$dll" | tr -d '\r')
  status=0
  copyright=$(sed -n 's/^\(Copyright .*\)$/\1/p' "$(dirname "$0")/../../LICENSE" | sed -n 1p)
  for pair in "FileVersion 2.0.0.0" "ProductVersion 2.0.0.0" "OriginalFilename $(basename "$dll")" \
              "FileDescription VelmarIO I/O module, $4" "LegalCopyright $copyright"; do
    name=${pair%% *}
    value=${pair#* }
    got=$(printf '%s\n' "$texts" | awk -v name="$name" 'seen == 1 { print; seen = 2 } seen == 0 && $0 == name { seen = 1 }')
    if [ "$got" = "$value" ]; then echo "$name: $got"; else echo "$name is '$got', not '$value'"; status=1; fi
  done
  # The image's own version, in its optional header.
  headers=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }
  major=$(printf '%s\n' "$headers" | sed -n 's/^MajorImageVersion[[:space:]]*//p')
  minor=$(printf '%s\n' "$headers" | sed -n 's/^MinorImageVersion[[:space:]]*//p')
  if [ "$major.$minor" = 2.0 ]; then echo "image version: 2.0"; else echo "image version is $major.$minor, not 2.0"; status=1; fi
  exit $status
  ;;
readme)
  # The README's sentence "What it imports: system DLLs (`A`, `B`) and its
  # one C runtime" names exactly the DLLs of the table that are no runtime's.
  readme=$4
  said=$(tr '\n' ' ' <"$readme" | sed -n 's/.*What it imports: system DLLs (\([^)]*\)).*/\1/p' | tr -d '`,' |
         tr ' ' '\n' | sed '/^$/d' | tr '[:lower:]' '[:upper:]' | sort -u | tr '\n' ' ')
  [ -n "$said" ] || { echo "$readme names no imports (\"What it imports: system DLLs (...)\")"; exit 1; }
  real=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]' |
         sed '/^API-MS-WIN-CRT-/d; /^UCRTBASE\.DLL$/d; /^MSVCR/d; s/\.DLL$//' | sort -u | tr '\n' ' ')
  if [ "$said" = "$real" ]; then echo "the README names the system imports: $real"; exit 0; fi
  echo "the README names the imports $said; the table has $real"
  exit 1
  ;;
*)
  echo "usage: $0 exports|imports|version|readme OBJDUMP DLL [LIST|RUNTIME|RUNTIME_TEXT|README]"; exit 2 ;;
esac
