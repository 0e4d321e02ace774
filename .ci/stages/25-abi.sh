#!/usr/bin/env bash
# The ABI promise: the SONAME's major number changes only with an
# incompatible change.  The exported interface of a fresh build (the PRM_
# functions and the types they take, as libabigail reads them from the debug
# information) is compared with the baseline committed in
# primitive/io/libVelmarIO_v20.abi.  A change that can break a caller built
# against the baseline (a function removed, a signature or a record changed)
# fails; an added function passes with a note.
#
#   bash .ci/stages/25-abi.sh           compare a fresh build with the baseline
#   bash .ci/stages/25-abi.sh --renew   write the baseline from this tree
set -euo pipefail
cd "$(dirname "$0")/../.."
baseline=primitive/io/libVelmarIO_v20.abi
build=${ABI_BUILD:-build-abi}
jobs=${JOBS:-2}
renew_hint="bash .ci/stages/25-abi.sh --renew"

sh cmake/install-deps.sh .ci/packages.list
if ! command -v abidw >/dev/null 2>&1 || ! command -v abidiff >/dev/null 2>&1; then
  echo "abi: abidw and abidiff are missing (Debian package abigail-tools)" >&2
  exit 1
fi

# One configuration for the baseline and for every check: Release with the
# warnings-as-errors CI builds with, -g for the types, the library alone.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMAR_WERROR=ON -DVELMAR_SANITIZE= \
  -DBUILD_TESTING=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build "$build" -j "$jobs" --target VelmarIO_v20 >/dev/null
library=$(readlink -f "$build/primitive/io/libVelmarIO_v20.so")

# The Debian symbols file names each exported function with the version
# that added it: an export added or removed without its entry there fails
# here, before the package build's dpkg-gensymbols -c4 would.  Both sides
# as NAME@VERSION: nm's NAME@@NODE for a function of the version node, the
# node itself (an absolute symbol) as NODE@NODE, an unversioned name @Base.
symbols_file=debian/libvelmario-v20-2.symbols
exports=$(nm -D --defined-only "$library" | awk '
  { n = $3; if (n !~ /@/) n = n "@" ($2 == "A" ? n : "Base"); sub(/@@/, "@", n); print n }' | LC_ALL=C sort)
listed=$(sed -n 's/^ \([^ ]*@[^ ]*\) [^ ]*.*$/\1/p' "$symbols_file" | LC_ALL=C sort)
if [ "$exports" != "$listed" ]; then
  unlisted=$(LC_ALL=C comm -23 <(printf '%s\n' "$exports") <(printf '%s\n' "$listed"))
  gone=$(LC_ALL=C comm -13 <(printf '%s\n' "$exports") <(printf '%s\n' "$listed"))
  [ -z "$unlisted" ] || echo "abi: exported but not in $symbols_file: $(echo "$unlisted" | xargs)" >&2
  [ -z "$gone" ] || echo "abi: in $symbols_file but no longer exported: $(echo "$gone" | xargs)" >&2
  echo "abi: give each new function a line \" NAME@VERSION X.Y.Z\" there (VERSION its node, as nm -D shows" >&2
  echo "abi: it), X.Y.Z the release that adds it;" >&2
  echo "abi: a function taken away is an incompatible change, with a new SONAME major number" >&2
  exit 1
fi

# Only what callers see: functions the library exports and the types of the
# public headers they use; no source locations, build paths or needed
# libraries, so internal changes and the checkout's place leave it alone.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$(pwd)
abidw --headers-dir primitive/io/include --drop-private-types --exported-interfaces-only \
  --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash \
  --out-file "$work/raw.abi" "$library"
sed "s|path='$root/|path='|" "$work/raw.abi" >"$work/fresh.abi"

if [ "${1:-}" = "--renew" ]; then
  cp "$work/fresh.abi" "$baseline"
  echo "abi: baseline $baseline written from $(basename "$library"); commit it"
  exit 0
fi
[ -f "$baseline" ] || { echo "abi: no baseline $baseline; write it with: $renew_hint" >&2; exit 1; }

status=0
abidiff --no-added-syms "$baseline" "$work/fresh.abi" >"$work/breaking" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/breaking"
  if [ $((status & 3)) -ne 0 ]; then
    echo "abi: abidiff could not compare (status $status)" >&2
  else
    echo "abi: the exported interface changed incompatibly against $baseline (above)." >&2
    echo "abi: if the change is deliberate, raise the SONAME's major number (the major number of" >&2
    echo "abi: project() in CMakeLists.txt, which the SONAME follows, and the header's PRM_VERSION_*)," >&2
    echo "abi: then renew the baseline with: $renew_hint" >&2
  fi
  exit 1
fi
if ! abidiff "$baseline" "$work/fresh.abi" >"$work/all"; then
  cat "$work/all"
  echo "abi: compatible additions only; renew the baseline with: $renew_hint"
fi
echo "abi: $(basename "$library") keeps the interface of $baseline ($(grep -c '<elf-symbol ' "$baseline") functions), each in $symbols_file"
