#!/bin/sh
# The tables of a Windows DLL, read with objdump -p:
#   check_dll_tables.sh exports OBJDUMP DLL EXPORTS EXTRA [--fault]
#                                                  its export table against
#                                                  the interface's lists
#                                                  (tests/check_exports.sh)
#   check_dll_tables.sh imports OBJDUMP DLL RUNTIME  the DLLs it imports,
#                                                  all of them the system's,
#                                                  and of the C runtimes
#                                                  RUNTIME's only (ucrt: the
#                                                  api-ms-win-crt-* sets)
#   check_dll_tables.sh version OBJDUMP DLL RUNTIME_TEXT VERSION
#                                                  its version resource
#                                                  (VERSION, as project()
#                                                  gives it, in four
#                                                  fields), whose
#                                                  description names the
#                                                  runtime, and its image
#                                                  version (its major.minor)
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
  if [ "${6:-}" = --fault ]; then
    sh "$(dirname "$0")/../check_exports.sh" --fault "$dll" "$4" "$5" "$objdump"
  else
    sh "$(dirname "$0")/../check_exports.sh" "$dll" "$4" "$5" "$objdump"
  fi
  exit $?
  ;;
imports)
  imported=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
  [ -n "$imported" ] || { echo "no import table found"; exit 1; }
  echo "imports:" "$(printf '%s ' "$imported" | tr '\n' ' ')"
  runtime=${4:-}
  [ -n "$runtime" ] || { echo "no runtime named"; exit 2; }
  status=0
  runtime_seen=0
  # The system's DLLs and the C runtimes' (velmar_dll_kind).
  # shellcheck source=cmake/windows/system-dlls.sh
  . "$(dirname "$0")/../../cmake/windows/system-dlls.sh"
  for name in $imported; do
    this=$(velmar_dll_kind "$name")
    case $this in
    system) ;;
    "") echo "not a system DLL: $name"; status=1 ;;
    "$runtime") runtime_seen=1 ;;
    *) echo "the runtime $this, not $runtime: $name"; status=1 ;;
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
  # The version of project() (three fields, or four with the build field).
  version=${5:-}
  case $version in
  *.*.*.*) ;;
  *.*.*) version=$version.0 ;;
  *) echo "no version named (MAJOR.MINOR.PATCH)"; exit 2 ;;
  esac
  image_version=${version%.*.*}
  for pair in "FileVersion $version" "ProductVersion $version" "OriginalFilename $(basename "$dll")" \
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
  if [ "$major.$minor" = "$image_version" ]; then
    echo "image version: $image_version"
  else
    echo "image version is $major.$minor, not $image_version"; status=1
  fi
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
  echo "usage: $0 exports|imports|version|readme OBJDUMP DLL [EXPORTS EXTRA|RUNTIME|RUNTIME_TEXT VERSION|README]"; exit 2 ;;
esac
