#!/usr/bin/env bash
# Every C and C++ file git tracks is laid out as .clang-format says (the
# public header excludes itself: include/.clang-format).  On a difference
# clang-format prints where; `clang-format -i FILE` mends it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "check-format: clang-format is missing (Debian package clang-format)"; exit 1; }
files=()
while IFS= read -r file; do files+=("$file"); done < <(git ls-files '*.c' '*.cpp' '*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files laid out by $(clang-format --version | sed 's/^[^0-9]*//')"
