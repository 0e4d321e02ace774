#!/bin/sh
# Compares the functions a library exports with the lists of its interface,
# the build's exports.txt (one name a line, read from velmar_io.h) and
# primitive/io/exports-extra.txt:
# - every exported function is listed and every listed one is exported (the
#   names of exports.txt; with --fault, the test build's, the fault controls
#   too);
# - each older name (an alias line) is at the address of its function, and
#   no other two exported names share an address;
# - with --version NODE (ELF), every exported function is NAME@@NODE, in the
#   one version node the library defines.
#   check_exports.sh [--fault] [--version NODE] LIB EXPORTS EXTRA   an ELF library, read with nm -D
#   check_exports.sh [--fault] DLL EXPORTS EXTRA OBJDUMP            a Windows DLL, read with objdump -p
set -u
fault=no
node=
while :; do
  case ${1:-} in
  --fault) fault=yes; shift ;;
  --version) [ $# -ge 2 ] || break; node=$2; shift 2 ;;
  *) break ;;
  esac
done
[ $# -ge 3 ] || { echo "usage: $0 [--fault] [--version NODE] LIB EXPORTS EXTRA [OBJDUMP]"; exit 2; }
lib=$1 exports=$2 extra=$3 objdump=${4:-}
[ -f "$lib" ] || { echo "no $lib"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "NAME ADDRESS", one exported function a line.
if [ -n "$objdump" ]; then
  # The export address table by index, then the name table's index of each name.
  "$objdump" -p "$lib" >"$work/tables" || { echo "cannot read $lib"; exit 1; }
  awk '
    /^Export Address Table -- / { part = "addresses"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { part = "names"; next }
    /^[ \t]*$/ { part = "" }
    part == "addresses" && /Export RVA/ { gsub(/[][]/, " "); rva[$1] = $4 }
    part == "names" { gsub(/[][]/, " "); print $2, rva[$1] }
  ' "$work/tables" >"$work/exported"
else
  nm -D --defined-only "$lib" >"$work/symbols" || { echo "cannot read $lib"; exit 1; }
  if [ -n "$node" ]; then
    # The node itself is an absolute symbol (NODE, or NODE@@NODE by the nm);
    # it is the only one.
    awk -v node="$node" '
      $2 ~ /^[TWi]$/ && $3 !~ ("@@" node "$") { print "not in the default version " node ": " $3; status = 1 }
      $2 == "A" && $3 != node && $3 != (node "@@" node) { print "a version node other than " node ": " $3; status = 1 }
      $2 == "A" { nodes++ }
      END { if (nodes != 1) { print "the library defines no version node " node; status = 1 }; exit status }
    ' "$work/symbols" || exit 1
  fi
  awk '$2 ~ /^[TWi]$/ { sub(/@.*/, "", $3); print $3, $1 }' "$work/symbols" >"$work/exported"
fi

# What the lists want exported, and the older names with their functions.
{
  awk '$1 != "" && $1 !~ /^#/ { print $1 }' "$exports"
  [ $fault = no ] || awk '$1 == "fault" { print $2 }' "$extra"
} >"$work/wanted"
awk '$1 == "alias" { print $2, $3 }' "$extra" >"$work/aliases"

awk -v lib="$(basename "$lib")" '
  FILENAME == ARGV[1] { wanted[$1] = 1; next }
  FILENAME == ARGV[2] { alias_of[$1] = $2; next }
  { address[$1] = $2; order[++count] = $1 }
  END {
    status = 0
    for (i = 1; i <= count; i++)
      if (!(order[i] in wanted)) { print "exported but not listed: " order[i]; status = 1 }
    for (name in wanted)
      if (!(name in address)) { print "listed but not exported: " name; status = 1 }
    aliases = 0
    for (name in alias_of) {
      target = alias_of[name]
      if (!(name in address) || !(target in address)) continue   # reported above
      if (address[name] != address[target]) {
        print name " is not at the address of " target " (" address[name] ", " address[target] ")"
        status = 1
      }
      aliases++
    }
    # Two names at one address are one function: an older name and its target.
    for (i = 1; i <= count; i++) {
      name = order[i]
      function_of = (name in alias_of) ? alias_of[name] : name
      if (!(address[name] in first)) { first[address[name]] = function_of; continue }
      if (first[address[name]] != function_of) {
        print name " shares the address " address[name] " of " first[address[name]] " without an alias line"
        status = 1
      }
    }
    if (status == 0) print lib ": " count " functions exported, as listed; " aliases " older names at their function'"'"'s address"
    exit status
  }
' "$work/wanted" "$work/aliases" "$work/exported"
