#!/bin/sh
# The PDB of a Windows DLL as a Windows debugger finds and reads it:
#   check_pdb.sh OBJDUMP PDBUTIL DLL PDB EXPORTS EXTRA
# - the DLL's debug directory has a CodeView record that names the PDB by
#   its file name alone (a debugger looks for it beside the DLL and on its
#   symbol path), with the PDB's own GUID and age;
# - every function the DLL exports starts a procedure of the PDB, named as
#   exported, or, for an older name (an alias line of EXTRA), as its
#   function (the build's exports.txt, primitive/io/exports-extra.txt).
set -u
[ $# -eq 6 ] || { echo "usage: $0 OBJDUMP PDBUTIL DLL PDB EXPORTS EXTRA"; exit 2; }
objdump=$1 pdbutil=$2 dll=$3 pdb=$4 exports=$5 extra=$6
for f in "$dll" "$pdb" "$exports" "$extra"; do
  [ -f "$f" ] || { echo "no $f"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

"$objdump" -p "$dll" >"$work/tables" || { echo "cannot read $dll"; exit 1; }
"$pdbutil" dump -summary -symbols "$pdb" >"$work/pdb" || { echo "cannot read $pdb"; exit 1; }

# The CodeView record: "(format RSDS signature GUID age N pdb NAME)".
record=$(sed -n 's/^(format RSDS signature \([0-9a-f]*\) age \([0-9]*\) pdb \(.*\))$/\1 \2 \3/p' "$work/tables")
[ -n "$record" ] || { echo "$(basename "$dll") has no CodeView record in its debug directory"; exit 1; }
# shellcheck disable=SC2086 # the record is three words
set -- $record
guid=$1 age=$2 named=$3
[ "$named" = "$(basename "$pdb")" ] || fail "the debug directory names '$named', not $(basename "$pdb")"
pdb_guid=$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' "$work/pdb" | tr -d '-' | tr '[:upper:]' '[:lower:]')
pdb_age=$(sed -n 's/^ *Age: //p' "$work/pdb")
[ "$guid" = "$pdb_guid" ] || fail "the DLL's record has GUID $guid, the PDB $pdb_guid"
[ "$age" = "$pdb_age" ] || fail "the DLL's record has age $age, the PDB $pdb_age"

# Sections by number, their RVAs (VMA less the image base).
base=$(sed -n 's/^ImageBase[[:space:]]*//p' "$work/tables")
"$objdump" -h "$dll" | awk -v base="$base" '
  function hex(h,  i, v) { v = 0; h = tolower(h); for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return v }
  $1 ~ /^[0-9]+$/ { printf "%d %.0f\n", $1 + 1, hex($4) - hex(base) }' >"$work/sections"
# "RVA NAME" of each procedure.
awk '
  FILENAME == ARGV[1] { rva[$1] = $2; next }
  /S_[GL]PROC32/ { name = $0; sub(/^[^`]*`/, "", name); sub(/`.*$/, "", name); next }
  name != "" && /addr = / {
    a = $0; sub(/.*addr = /, "", a); sub(/,.*/, "", a); split(a, p, ":")
    printf "%.0f %s\n", rva[p[1] + 0] + p[2], name; name = ""
  }' "$work/sections" "$work/pdb" >"$work/procedures"
# "NAME RVA" of each export.
awk '
  function hex(h,  i, v) { v = 0; h = tolower(h); for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return v }
  /^Export Address Table -- / { part = "addresses"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { part = "names"; next }
  /^[ \t]*$/ { part = "" }
  part == "addresses" && /Export RVA/ { gsub(/[][]/, " "); rva[$1] = hex($4) }
  part == "names" { gsub(/[][]/, " "); printf "%s %.0f\n", $2, rva[$1] }
' "$work/tables" >"$work/exported"
[ -s "$work/exported" ] || { echo "no export table found"; exit 1; }
awk '$1 == "alias" { print $2, $3 }' "$extra" >"$work/aliases"

awk -v pdb="$(basename "$pdb")" '
  FILENAME == ARGV[1] { if (!($1 in at)) at[$1] = $2; else at[$1] = at[$1] " " $2; procs[$2] = 1; next }
  FILENAME == ARGV[2] { alias_of[$1] = $2; next }
  {
    count++
    want = ($1 in alias_of) ? alias_of[$1] : $1
    if (!($2 in at)) { print $1 ": no procedure of " pdb " starts at its address"; bad++; next }
    n = split(at[$2], names, " "); found = 0
    for (i = 1; i <= n; i++) if (names[i] == want) found = 1
    if (!found) { print $1 ": the procedure at its address is " at[$2] ", not " want; bad++; next }
    starts[$2] = 1
  }
  END {
    for (a in starts) functions++
    if (bad == 0) print pdb ": " count " exported names at their " functions " procedures"
    exit bad != 0
  }' "$work/procedures" "$work/aliases" "$work/exported" || status=1
[ $status -eq 0 ] && echo "$(basename "$dll") names $named (GUID $guid, age $age), which matches it"
exit $status
