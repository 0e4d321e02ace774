#!/bin/sh
# Loading the library must run none of its own code but one function:
# every entry of its initializer arrays (.preinit_array, .init_array,
# .ctors) must be a function that none of the library's object files
# defines, such as the toolchain's frame_dummy or libgcc's
# __cpu_indicator_init, or prm_register_fork_handlers, which registers the
# library's fork handlers at load so that they are in place before the
# application's (and does nothing else).  The constructors a
# sanitizer build adds to each object (Clang's asan.module_ctor, GCC's
# _sub_I_00099_*) are the instrumentation's, not the library's, and are let
# through.
# Usage: check_initializers.sh LIBRARY OBJECT...
set -eu
lib=$1
shift
fail() { echo "initializer check: $*" >&2; exit 1; }

case $(readelf -h "$lib" | awk '/Class:/ {print $2}') in
ELF64) word=8 ;;
ELF32) word=4 ;;
*) fail "$lib is not an ELF file" ;;
esac
symbols=$(nm --defined-only "$lib" 2>/dev/null) || true
[ -n "$symbols" ] || fail "$lib has no symbol table to name its initializers with"
own=$(for object in "$@"; do nm --defined-only "$object"; done | awk 'NF == 3 {print $3}' | sort -u)
[ -n "$own" ] || fail "no symbols in the library's object files"

# Target addresses of the entries of one section: the addend of the dynamic
# relocation at an entry when there is one, the stored word otherwise.
entries() {
    line=$(readelf -S -W "$lib" | sed 's/^ *\[ *[0-9]*\] *//' | awk -v name="$1" '$1 == name {print $3, $4, $5}')
    [ -n "$line" ] || return 0
    # shellcheck disable=SC2086 # the fields are words
    set -- $line
    address=$((0x$1))
    offset=$((0x$2))
    size=$((0x$3))
    relocations=$(readelf -r -W "$lib" | awk '$1 ~ /^[0-9a-f]+$/ && $3 ~ /RELATIVE|_64$|_32$/ {
        addend = $NF; if ($(NF-1) == "+") print $1, addend; else if ($3 ~ /RELATIVE/ && NF >= 4) print $1, $4 }')
    i=0
    while [ $((i * word)) -lt "$size" ]; do
        slot=$((address + i * word))
        target=$(printf '%s\n' "$relocations" | awk -v slot="$slot" '
            function hex(s,   n, k, c) { n = 0; s = tolower(s); sub(/^0x/, "", s)
                for (k = 1; k <= length(s); k++) { c = index("0123456789abcdef", substr(s, k, 1)) - 1; n = n * 16 + c }
                return n }
            hex($1) == slot { print hex($2); exit }')
        if [ -z "$target" ]; then
            raw=$(od -A n -t "x$word" -j $((offset + i * word)) -N "$word" "$lib" | tr -d ' ')
            target=$((0x$raw))
        fi
        echo "$target"
        i=$((i + 1))
    done
}

status=0
count=0
for section in .preinit_array .init_array .ctors; do
    for target in $(entries "$section"); do
        count=$((count + 1))
        [ "$target" -eq 0 ] && continue
        [ "$target" -eq -1 ] 2>/dev/null && continue  # .ctors end markers
        name=$(printf '%s\n' "$symbols" | awk -v at="$target" '
            function hex(s,   n, k, c) { n = 0; s = tolower(s)
                for (k = 1; k <= length(s); k++) { c = index("0123456789abcdef", substr(s, k, 1)) - 1; n = n * 16 + c }
                return n }
            NF == 3 && $2 ~ /^[tT]$/ && hex($1) == at { print $3; exit }')
        if [ -z "$name" ]; then
            echo "$section: an entry at $(printf '%#x' "$target") names no function"; status=1; continue
        fi
        case $name in
        # Clang's and GCC's sanitizer constructors; GCC's run at a priority
        # below 100, which is reserved to the implementation.
        *.module_ctor* | _sub_I_000[0-9][0-9]_*) echo "$section: $name (sanitizer instrumentation)"; continue ;;
        prm_register_fork_handlers | _ZL26prm_register_fork_handlersv) echo "$section: $name (the fork handlers' registration)"; continue ;;
        esac
        if [ "$(printf '%s\n' "$own" | grep -cxF "$name")" -gt 0 ] || case $name in _GLOBAL__*) true ;; *) false ;; esac; then
            echo "$section: $name is the library's own code"; status=1
        else
            echo "$section: $name (not the library's)"
        fi
    done
done
[ $status -eq 0 ] && echo "$count initializer entries, none of them the library's own code"
exit $status
