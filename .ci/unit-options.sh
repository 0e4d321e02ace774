#!/usr/bin/env bash
# Whether every compilation unit of a binary was compiled with the hardening
# it claims, read from the options each unit records in its debug
# information (DW_AT_producer):
#
#   unit-options.sh [--under DIR] READELF BINARY PROPERTY...
#
# With --under, only the units whose source lies in DIR are judged (the
# others are the toolchain's: the C runtime's start-up code linked into a
# DLL); at least one must.
# READELF is readelf for an ELF binary, or an objdump (for a PE image, as
# the mingw-w64 objdump reads it).
# PROPERTY is one of
#   stack-protector   -fstack-protector-strong or -fstack-protector-all
#   cf-protection     -fcf-protection or -fcf-protection=full
#   stack-clash       -fstack-clash-protection
# For each property the last option of its family on the unit's command line
# counts, as it does for the compiler: "-fstack-protector-strong ...
# -fno-stack-protector" is a unit without the protector.  A binary with no
# unit recorded fails (nothing would have been checked).  Prints one line
# for each unit that lacks a property, and a summary; exits 1 on any lack.
set -euo pipefail
under=""
if [ "${1:-}" = --under ]; then
  under=$(cd "$2" && pwd)
  shift 2
fi
[ $# -ge 3 ] || { echo "usage: $0 [--under DIR] READELF BINARY PROPERTY..." >&2; exit 2; }
readelf=$1
binary=$2
shift 2
for property in "$@"; do
  case $property in stack-protector | cf-protection | stack-clash) ;;
  *) echo "unit-options: unknown property $property" >&2; exit 2 ;;
  esac
done

case ${readelf##*/} in
*objdump*) dump=$("$readelf" --dwarf=info --dwarf-depth=1 "$binary" 2>/dev/null) ;;
*) dump=$("$readelf" --debug-dump=info --dwarf-depth=1 "$binary" 2>/dev/null) ;;
esac ||
  { echo "unit-options: cannot read $binary" >&2; exit 1; }

awk -v binary="${binary##*/}" -v wanted="$*" -v under="$under" '
  function finish() {
    if (!open) return
    open = 0
    if (under != "" && index(name, under "/") != 1) return
    units++
    if (producer == "") { print binary ": " name ": no options recorded"; faults++; return }
    protector = ""; cf = ""; clash = ""
    n = split(producer, words, /[ \t]+/)
    for (i = 1; i <= n; i++) {
      w = words[i]
      if (w ~ /^-f(no-)?stack-protector(-strong|-all|-explicit)?$/) protector = w
      else if (w ~ /^-f(no-)?cf-protection(=.*)?$/) cf = w
      else if (w ~ /^-f(no-)?stack-clash-protection$/) clash = w
    }
    lacks = ""
    if (want["stack-protector"] && protector != "-fstack-protector-strong" && protector != "-fstack-protector-all")
      lacks = lacks " stack-protector(" (protector == "" ? "none" : protector) ")"
    if (want["cf-protection"] && cf != "-fcf-protection" && cf != "-fcf-protection=full")
      lacks = lacks " cf-protection(" (cf == "" ? "none" : cf) ")"
    if (want["stack-clash"] && clash != "-fstack-clash-protection")
      lacks = lacks " stack-clash(" (clash == "" ? "none" : clash) ")"
    if (lacks != "") { print binary ": " name " lacks" lacks; faults++ }
  }
  BEGIN { split(wanted, list, " "); for (k in list) want[list[k]] = 1 }
  /Compilation Unit @/ { finish(); open = 1; producer = ""; name = "?"; next }
  open && /DW_AT_producer/ {
    producer = $0
    sub(/^.*DW_AT_producer *:( *\(indirect[^)]*\):)* */, "", producer)
  }
  open && /DW_AT_name/ && name == "?" {
    name = $0
    sub(/^.*DW_AT_name *:( *\(indirect[^)]*\):)* */, "", name)
  }
  END {
    finish()
    if (units == 0) { print binary ": no compilation unit recorded"; exit 1 }
    if (faults > 0) exit 1
    print binary ": all " units " units have " wanted
  }' <<<"$dump"
