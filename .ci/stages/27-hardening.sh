#!/usr/bin/env bash
# The shipped Linux binaries (the library, the tool, the examples: the build's
# VELMAR_SHIPPED_TARGETS, read from its velmar-facts.sh), from a build of their own in the default configuration (optimised, with debug
# information), read twice:
# - unit by unit (.ci/unit-options.sh): every compilation unit was compiled
#   with the stack protector, control-flow protection and stack clash
#   protection, by the last option of each on its command line;
# - as a whole with hardening-check (Debian's devscripts).  Every item must
#   read "yes", with three exceptions, each allowed only where the binary
#   itself shows why:
# - fortify "unknown": the binary makes no call that has a fortified form;
# - stack clash "unknown": hardening-check recognises only the probing loop
#   of a frame of many pages; a binary whose frames are all smaller needs no
#   probe.  Allowed when every unit has -fstack-clash-protection and no
#   frame of a page goes unprobed;
# - control flow integrity "no": the linker marks a binary IBT/SHSTK only if
#   every object in it is marked, the C library's start files (crti.o ...)
#   included.  Allowed when every unit has -fcf-protection and those start
#   files carry no marking (as on Debian 12), so no program linked here can
#   have it.
# The build flags that leave no trace in the code (-D_FORTIFY_SOURCE=2,
# -Werror=format-security) are read from the build's compile commands.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${HARDENING_BUILD:-build-hardening}
jobs=${JOBS:-2}

sh cmake/install-deps.sh .ci/packages.list
command -v hardening-check >/dev/null 2>&1 ||
  { echo "hardening: hardening-check is missing (Debian package devscripts)" >&2; exit 1; }

cmake -S . -B "$build" -DVELMAR_WERROR=ON -DVELMAR_SANITIZE= -DBUILD_TESTING=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# shellcheck source=/dev/null # written by the build (cmake/facts.cmake)
. "$build/velmar-facts.sh"
read -r -a targets <<<"$VELMAR_SHIPPED_TARGETS"
read -r -a binaries <<<"$VELMAR_SHIPPED_FILES"
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

# Every unit compiled with all three (the unit check prints what lacks).
every_unit_hardened() { bash .ci/unit-options.sh readelf "$1" stack-protector cf-protection stack-clash; }
# The largest fixed stack frame, in bytes, and whether any frame is probed.
largest_frame() {
  objdump -d --no-show-raw-insn -M intel "$1" |
    sed -n 's/.*\tsub *rsp,0x\([0-9a-f]*\)$/\1/p' | while read -r hex; do echo $((16#$hex)); done |
    sort -n | tail -1
}
probed() { grep -q 'or *QWORD PTR \[rsp.*\],0x0$' <<<"$(objdump -d --no-show-raw-insn -M intel "$1")"; }
start_files_unmarked() {
  local file
  for file in crti.o crtn.o Scrt1.o; do
    grep -q 'x86 feature: IBT, SHSTK' <<<"$(readelf -n "$(cc -print-file-name="$file")" 2>/dev/null)" || return 0
  done
  return 1
}

status=0
for binary in "${binaries[@]}"; do
  file=$(readlink -f "$binary")
  # Its own status counts every "no"; the lines below decide.
  report=$(hardening-check "$file" || true)
  report=${report#*$'\n'}
  echo "$(basename "$file"):"
  units_ok=yes
  every_unit_hardened "$file" || { units_ok=no; status=1; }
  while IFS= read -r line; do
    item=${line%%:*}
    item=${item# }
    verdict=${line#*: }
    why=""
    case $item:$verdict in
    *:yes*) ;;
    "Position Independent Executable:no, regular shared library (ignored)") ;;
    "Fortify Source functions:unknown, no protectable libc functions used") ;;
    "Stack clash protection:unknown"*)
      frame=$(largest_frame "$file")
      if [ "$units_ok" != yes ]; then
        why=" (a unit lacks a protection)"; status=1
      elif [ "${frame:-0}" -lt 4096 ]; then
        why=" (every unit has -fstack-clash-protection; no frame of a page, largest ${frame:-0} bytes)"
      elif probed "$file"; then
        why=" (every unit has -fstack-clash-protection; frames of a page or more are probed)"
      else
        why=" (a frame of ${frame} bytes without a probe)"; status=1
      fi ;;
    "Control flow integrity:no"*)
      if [ "$units_ok" = yes ] && start_files_unmarked; then
        why=" (every unit has -fcf-protection; the C library's start files are unmarked)"
      else
        why=" (not accepted)"; status=1
      fi ;;
    *) why=" (not accepted)"; status=1 ;;
    esac
    echo "  $item: $verdict$why"
  done <<<"$report"
done
# The flags that leave no mark in the code, on every compile command of the
# shipped targets.
target_pattern=$(IFS='|'; echo "${targets[*]}")
commands=$(grep -E "\"command\".*CMakeFiles/($target_pattern)\\.dir/" "$build/compile_commands.json")
[ -n "$commands" ] || { echo "hardening: no compile command of the shipped targets"; exit 1; }
for flag in -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security -fstack-protector-strong; do
  without=$(grep -vc -e " $flag " <<<"$commands" || true)
  if [ "$without" -gt 0 ]; then echo "hardening: $without compile commands lack $flag"; status=1; fi
done
echo "hardening: $(grep -c . <<<"$commands") compile commands have -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security"
[ $status -eq 0 ] && echo "hardening: the library, the tool and the examples are hardened"
exit $status
