#!/bin/sh
# The tables of a Windows DLL, read with objdump -p:
#   check_dll_tables.sh exports OBJDUMP DLL EXPORTS EXTRA [--fault]
#                                                  its export table against
#                                                  the interface's lists
#                                                  (tests/check_exports.sh)
#   check_dll_tables.sh ordinals OBJDUMP DLL ORDINALS [--fault]
#                                                  each function at the
#                                                  ordinal ORDINALS
#                                                  (primitive/io/ordinals.txt)
#                                                  pins, and the 2.0 rows
#                                                  as 2.0 numbered them;
#                                                  with --fault, the further
#                                                  names after the last row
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
ordinals)
  table=$4
  [ -f "$table" ] || { echo "no $table"; exit 2; }
  # "NAME ORDINAL" of the DLL: the name table gives each name's index in the
  # address table, the ordinal less the base.
  exported=$(printf '%s\n' "$tables" | awk '
    /^Export Address Table -- Ordinal Base / { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    /^[ \t]*$/ { names = 0 }
    names { gsub(/[][]/, " "); print $2, $1 + base }')
  [ -n "$exported" ] || { echo "no export table found"; exit 1; }
  printf '%s\n' "$exported" | LC_ALL=C awk -v fault="${5:-}" -v lib="$(basename "$dll")" '
    FILENAME == ARGV[1] {
      sub(/#.*/, "")
      if (NF == 0) next
      pinned[$2] = $1; rows++
      if ($1 > last) last = $1
      if ($3 == "2.0") { first[$1] = $2; if ($1 > first_last) first_last = $1 }
      next
    }
    { at[$1] = $2; count++ }
    END {
      status = 0
      # The 2.0 rows: 1 to n without a gap, in the byte order of the names.
      for (i = 1; i <= first_last; i++) {
        if (!(i in first)) { print "ordinals of 2.0: no row for " i; status = 1; continue }
        if (i > 1 && (i - 1) in first && first[i - 1] >= first[i]) {
          print "ordinals of 2.0: " first[i - 1] " (" i - 1 ") before " first[i] " (" i "): not 2.0'"'"'s numbering"
          status = 1
        }
      }
      for (name in pinned) {
        if (!(name in at)) print "pinned but not exported: " name " (" pinned[name] ")"
        else if (at[name] != pinned[name]) print name " is at ordinal " at[name] ", pinned at " pinned[name]
        else continue
        status = 1
      }
      for (name in at) {
        if (name in pinned) continue
        if (fault != "--fault") { print "exported without a pinned ordinal: " name " (" at[name] ")"; status = 1 }
        else if (at[name] <= last) {
          print name " (not pinned) is at ordinal " at[name] ", among the pinned ones (1-" last ")"; status = 1
        }
      }
      if (status == 0) print lib ": " rows " functions at their pinned ordinals (2.0: 1-" first_last "); " count " exports"
      exit status
    }' "$table" -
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
  echo "usage: $0 exports|ordinals|imports|version|readme OBJDUMP DLL [EXPORTS EXTRA|ORDINALS|RUNTIME|RUNTIME_TEXT VERSION|README]"; exit 2 ;;
esac
