#!/usr/bin/env bash
# The names the documents give, checked against the tree: every path, make
# target and CI stage that doc/internals.md and README.md name must exist.
#
# - Paths: the words of code spans (and of fenced blocks) that look like
#   files of the tree.  In the guide a path is from the top of the tree or,
#   failing that, from the library's folder primitive/io/, and every word
#   with a slash whose last part has a file extension (or that ends in a
#   slash) is taken as one; a bare file name must be the name of a file
#   somewhere in the tree, of a template NAME.in, or of a file a CMake
#   script of the tree writes.  The README also names installed trees
#   (lib/, share/) and build directories, so there only words that begin
#   with a folder of the tree's top are paths.  A `<name>` placeholder and
#   `*` match any run of characters; such a pattern must match a file.
#   Only what git tracks counts, not what a build left in the worktree.
# - Make targets: the first word after `make` in code that is not an
#   option, an option's number or a variable (`make -j 6 test BUILD=x`).
# - Stages: "stage 35" must be a .ci/stages/35-*.sh, and "the ABI stage" a
#   stage whose name holds the word's first part ("fresh-root": fresh).
#
#   check-guide.sh [FILE...]     (default: doc/internals.md README.md)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  documents=("$@")
else
  documents=(doc/internals.md README.md)
fi

mapfile -t tracked < <(git ls-files)
declare -A top=()
for file in "${tracked[@]}"; do top[${file%%/*}]=1; done
library=primitive/io
declare -A library_top=()
for file in "${tracked[@]}"; do
  case $file in "$library"/*/*) rest=${file#"$library"/}; library_top[${rest%%/*}]=1 ;; esac
done
cmake_scripts=()
for file in "${tracked[@]}"; do
  case $file in CMakeLists.txt | */CMakeLists.txt | *.cmake) cmake_scripts+=("$file") ;; esac
done
mapfile -t targets < <(awk '
  /^\.PHONY:/ { for (i = 2; i <= NF; i++) print $i; next }
  /^[A-Za-z0-9_.-]+:([^=]|$)/ { sub(/:.*/, ""); print }' Makefile)
declare -A target=()
for name in "${targets[@]}"; do target[$name]=1; done
mapfile -t stages < <(git ls-files '.ci/stages/*.sh')

# The document's words, one a line: LINE KIND WORD, KIND being "code" (a
# code span's), "fence" (a fenced block line's), "end" after each span or
# line, or "stage-number" and "stage-word" for what the prose says of a
# stage ("stage N", "WORD stage").  A code span may run over a line break.
words_of() {
  awk '
    function emit(kind, text, at,    n, parts, i) {
      gsub(/[ \t\n]+/, " ", text)
      n = split(text, parts, " ")
      for (i = 1; i <= n; i++) print at, kind, parts[i]
      print at, "end", "-"
    }
    function stages_in(text, at,    rest, m, word) {
      gsub(/\n/, " ", text)
      rest = text
      while (match(rest, /[A-Za-z0-9][A-Za-z0-9-]* stages?( [0-9]+)?/)) {
        m = substr(rest, RSTART, RLENGTH)
        rest = substr(rest, RSTART + RLENGTH)
        if (m ~ / [0-9]+$/) { sub(/.* /, "", m); print at, "stage-number", m; continue }
        word = m; sub(/ .*/, "", word)
        print at, "stage-word", word
      }
    }
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced { emit("fence", $0, FNR); next }
    {
      # Outside fences: alternate between prose and code at each backtick,
      # carrying an open span into the next line.
      line = $0
      while (line != "") {
        tick = index(line, "`")
        if (tick == 0) { piece = line; line = "" } else { piece = substr(line, 1, tick - 1); line = substr(line, tick + 1) }
        if (in_code) span = span " " piece; else stages_in(piece, FNR)
        if (tick == 0) break
        if (in_code) { emit("code", span, start); span = "" } else start = FNR
        in_code = !in_code
      }
    }
    # A paragraph ends an unclosed span: a lone backtick is no code.
    /^[ \t]*$/ { in_code = 0; span = "" }
  ' "$1"
}

known_extension='\.(c|cpp|h|hpp|sh|cmake|txt|md|pml|awk|in|list|abi|supp|rc|yml|pc|def)$'

# Whether PATTERN (a path, maybe with * or a <placeholder>) is a tracked file,
# a folder holding one, or has a template PATTERN.in, under BASE.
exists_under() {
  local base=$1 pattern=$2 file
  pattern=$(sed -E 's/<[^>]*>/*/g' <<<"$pattern")
  [ -z "$base" ] || pattern="$base/$pattern"
  pattern=${pattern%/}
  for file in "${tracked[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    if [[ $file == $pattern || $file == $pattern/* || $file == $pattern.in ]]; then return 0; fi
  done
  return 1
}

bare_name_exists() {
  local name=$1 file
  name=$(sed -E 's/<[^>]*>/*/g' <<<"$name")
  for file in "${tracked[@]}"; do
    # shellcheck disable=SC2053 # the name is a glob on purpose
    if [[ ${file##*/} == $name || ${file##*/} == $name.in ]]; then return 0; fi
  done
  # A file the build writes: named in a CMake script of the tree.
  [[ $name != *'*'* ]] && [ ${#cmake_scripts[@]} -gt 0 ] && grep -qF -- "$name" "${cmake_scripts[@]}"
}

status=0
fail() {
  echo "check-guide: $1:$2: $3"
  status=1
}

# check_word DOC LINE KIND WORD GUIDE: GUIDE is 1 for the guide's own rules.
check_word() {
  local doc=$1 at=$2 kind=$3 word=$4 guide=$5 first
  # Punctuation around a word in running text or a command line.
  word=${word//.../*}
  word=${word#[(\"\'@]}
  word=${word%%[,;:)\"\']}
  word=${word%%[,;:)\"\']}
  word=${word%.}
  case $word in '' | /* | '~'* | '$'* | -* | *://* | *\\*) return ;; esac
  [[ $word =~ ^[A-Za-z0-9_.\<\>*+/-]+$ ]] || return 0
  if [[ $word == */* ]]; then
    first=${word%%/*}
    if [ -n "${top[$first]:-}" ]; then
      checked=$((checked + 1))
      exists_under "" "$word" || fail "$doc" "$at" "no such path in the tree: $word"
    elif [ "$guide" = 1 ] && { [ -n "${library_top[$first]:-}" ] || [[ $word =~ $known_extension || $word == */ ]]; }; then
      checked=$((checked + 1))
      exists_under "$library" "$word" ||
        fail "$doc" "$at" "no such path from the top or from $library/: $word"
    fi
  elif [ "$guide" = 1 ] && [ "$kind" = code ] && [[ $word =~ $known_extension ]] && [[ $word != .* ]]; then
    checked=$((checked + 1))
    bare_name_exists "$word" || fail "$doc" "$at" "no file of the tree is called $word"
  fi
}

for doc in "${documents[@]}"; do
  # A document in which nothing counts as a path means that the reading
  # above went wrong, not that the document is right.
  checked=0
  guide=0
  case $doc in doc/internals.md | */doc/internals.md) guide=1 ;; esac
  previous=""
  while read -r at kind word; do
    case $kind in
    code | fence)
      # After `make`, its options, their numbers and VAR=value words come
      # before the target; `-C` or `-f` is another Makefile's.
      if [ "$previous" = make ]; then
        case $word in
        -C | -f | --directory* | --file* | --makefile*) previous="" ;;
        -* | *=* | [0-9]*) ;;
        *)
          [ -n "${target[$word]:-}" ] || fail "$doc" "$at" "the Makefile has no target $word (make $word)"
          previous=""
          ;;
        esac
      elif [ "$word" = make ]; then
        previous="make"
      else
        previous=""
      fi
      check_word "$doc" "$at" "$kind" "$word" "$guide"
      ;;
    end) previous="" ;;
    stage-number)
      found=0
      for stage in "${stages[@]}"; do
        case ${stage##*/} in "$word"-*) found=1 ;; esac
      done
      [ "$found" = 1 ] || fail "$doc" "$at" "no stage $word in .ci/stages/"
      previous=""
      ;;
    stage-word)
      previous=""
      name=$(tr '[:upper:]' '[:lower:]' <<<"${word%%-*}")
      case $name in
      a | an | the | each | every | its | this | that | one | own | ci | further | any | other | new | next | last | first | same | whole | second | later | earlier | of | and | or | in) continue ;;
      esac
      found=0
      for stage in "${stages[@]}"; do
        base=${stage##*/}
        base=${base#*-}
        case ${base%.sh} in *"$name"*) found=1 ;; esac
      done
      [ "$found" = 1 ] || fail "$doc" "$at" "no stage in .ci/stages/ for \"$word stage\""
      ;;
    esac
  done < <(words_of "$doc")
  [ "$checked" -gt 0 ] || fail "$doc" 0 "no path found to check: is it the document meant?"
done

if [ "$status" = 0 ]; then
  echo "check-guide: every path, make target and stage of ${documents[*]} exists"
fi
exit "$status"
