# The interface as velmar_io.h lists it, and the checks of the files that
# carry facts of their own against it.  Included by CMakeLists.txt when the
# build is configured, and by tests/check_interface_lists.sh in script mode
# on small fixtures; what it reads and writes is in variables:
#   VELMAR_AWK, VELMAR_HEADER                 the reader (interface.awk) and velmar_io.h
#   VELMAR_EXPORTS_EXTRA_FILE, VELMAR_ORDINALS_FILE, VELMAR_SYMBOLS_FILE
#                                             the files checked (no symbols file, no check)
#   VELMAR_SYMBOL_VERSION                     the version node of every name
#   VELMAR_EXPORTS_FILE                       written: one name a line
# Set by it: VELMAR_EXPORTS (the names in byte order), VELMAR_ADDED_IN_<name>,
# VELMAR_ALIASES (NAME=TARGET), VELMAR_FAULT_EXPORTS, VELMAR_ORDINAL_<name>
# and VELMAR_LAST_ORDINAL.  A mismatch stops it with a message that names
# the function and the line to add or mend.

# The project's policies in script mode too (IN_LIST).
cmake_policy(VERSION 3.20)

execute_process(COMMAND ${VELMAR_AWK} -f ${CMAKE_CURRENT_LIST_DIR}/interface.awk ${VELMAR_HEADER}
                OUTPUT_VARIABLE velmar_interface ERROR_VARIABLE velmar_problems RESULT_VARIABLE velmar_status)
if(NOT velmar_status EQUAL 0)
  message(FATAL_ERROR "velmar_io.h, the list of the interface, is not read:\n${velmar_problems}")
endif()
set(VELMAR_EXPORTS "")
string(REGEX MATCHALL "[^\n]+" velmar_interface "${velmar_interface}")
foreach(row IN LISTS velmar_interface)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 version)
  list(APPEND VELMAR_EXPORTS ${name})
  set(VELMAR_ADDED_IN_${name} ${version})
endforeach()
list(SORT VELMAR_EXPORTS)
list(JOIN VELMAR_EXPORTS "\n" velmar_body)
file(CONFIGURE OUTPUT ${VELMAR_EXPORTS_FILE} CONTENT "${velmar_body}\n" @ONLY)

# velmar_read_rows(FILE VAR): the rows of a list file, one element each:
# its line number, then its words (spaces between); '#' starts a comment,
# and empty lines are left out.
function(velmar_read_rows file var)
  file(STRINGS ${file} lines)
  set(rows "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(REGEX MATCHALL "[^ \t]+" words "${line}")
    if(words)
      list(JOIN words " " words)
      list(APPEND rows "${number} ${words}")
    endif()
  endforeach()
  set(${var} "${rows}" PARENT_SCOPE)
endfunction()

# velmar_row_words(ROW FILE): a row of velmar_read_rows taken apart into
# words (a list), count (how many), text (them with spaces) and where
# (FILE:LINE, for messages).
macro(velmar_row_words row file)
  string(REPLACE " " ";" words "${row}")
  list(POP_FRONT words line)
  list(JOIN words " " text)
  list(LENGTH words count)
  set(where "${file}:${line}")
endmacro()

# exports-extra.txt: an older name and its function are both declared in
# velmar_io.h (VELMAR_ALIASES: NAME=TARGET); the fault controls
# (VELMAR_FAULT_EXPORTS) are the test build's alone.
set(VELMAR_ALIASES "")
set(VELMAR_FAULT_EXPORTS "")
velmar_read_rows(${VELMAR_EXPORTS_EXTRA_FILE} velmar_rows)
foreach(row IN LISTS velmar_rows)
  velmar_row_words("${row}" exports-extra.txt)
  list(GET words 0 kind)
  if(kind STREQUAL "alias" AND count EQUAL 3)
    list(GET words 1 name)
    list(GET words 2 target)
    foreach(one ${name} ${target})
      if(NOT one IN_LIST VELMAR_EXPORTS)
        message(FATAL_ERROR "${where}: alias ${name} ${target}: ${one} is not declared in velmar_io.h")
      endif()
    endforeach()
    list(APPEND VELMAR_ALIASES "${name}=${target}")
  elseif(kind STREQUAL "fault" AND count EQUAL 2)
    list(GET words 1 name)
    list(APPEND VELMAR_FAULT_EXPORTS ${name})
  else()
    message(FATAL_ERROR "${where}: '${text}' is neither 'alias NAME TARGET' nor 'fault NAME'")
  endif()
endforeach()

# ordinals.txt (ORDINAL NAME RELEASE), in VELMAR_ORDINAL_<name>: every
# function of velmar_io.h has one, no two names share one, no row names a
# function the header lacks, and a row's release is the major.minor of the
# function's "Added in".
set(VELMAR_LAST_ORDINAL 0)
velmar_read_rows(${VELMAR_ORDINALS_FILE} velmar_rows)
foreach(row IN LISTS velmar_rows)
  velmar_row_words("${row}" ordinals.txt)
  list(GET words 0 ordinal)
  if(NOT count EQUAL 3 OR NOT ordinal MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${where}: '${text}' is not 'ORDINAL NAME RELEASE'")
  endif()
  list(GET words 1 name)
  list(GET words 2 release)
  if(NOT name IN_LIST VELMAR_EXPORTS)
    message(FATAL_ERROR "${where}: ${name} (ordinal ${ordinal}) is not declared in velmar_io.h; a pinned "
                        "ordinal is never given to another function")
  endif()
  if(DEFINED VELMAR_ORDINAL_${name} OR DEFINED velmar_ordinal_taken_${ordinal})
    message(FATAL_ERROR "${where}: '${text}': the name or the ordinal has a row already")
  endif()
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" added "${VELMAR_ADDED_IN_${name}}")
  if(NOT release STREQUAL added)
    message(FATAL_ERROR "${where}: ${name} has the release ${release}, but velmar_io.h says it was added in "
                        "${VELMAR_ADDED_IN_${name}}")
  endif()
  set(VELMAR_ORDINAL_${name} ${ordinal})
  set(velmar_ordinal_taken_${ordinal} ${name})
  if(ordinal GREATER VELMAR_LAST_ORDINAL)
    set(VELMAR_LAST_ORDINAL ${ordinal})
  endif()
endforeach()
set(velmar_next ${VELMAR_LAST_ORDINAL})
set(velmar_missing "")
foreach(name IN LISTS VELMAR_EXPORTS)
  if(NOT DEFINED VELMAR_ORDINAL_${name})
    math(EXPR velmar_next "${velmar_next} + 1")
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" added "${VELMAR_ADDED_IN_${name}}")
    string(APPEND velmar_missing "\n  ${name} is declared in velmar_io.h but has no ordinal in ordinals.txt: "
                                 "add '${velmar_next} ${name} ${added}' at its end")
  endif()
endforeach()
# Reported below, together with the symbols file's mismatches.
set(velmar_list_problems "")
if(velmar_missing)
  string(APPEND velmar_list_problems "primitive/io/ordinals.txt pins each function's ordinal in the DLL; a new "
                                    "function takes the next free one, and no row is ever changed or reused:"
                                    "${velmar_missing}\n")
endif()

# The Debian symbols file: " NAME@NODE VERSION" for every function of
# velmar_io.h, NODE the library's version node, VERSION its "Added in"; no
# other name but the node's own.  (dpkg-gensymbols compares it with the
# built library when the package is made.)  A tree without debian/ skips it.
if(EXISTS ${VELMAR_SYMBOLS_FILE})
  velmar_read_rows(${VELMAR_SYMBOLS_FILE} velmar_rows)
  set(velmar_mismatch "")
  foreach(row IN LISTS velmar_rows)
    if(NOT row MATCHES "^([0-9]+) ([^ @]+)@([^ ]+) ([^ ]+)")
      continue()
    endif()
    set(where "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(node "${CMAKE_MATCH_3}")
    set(version "${CMAKE_MATCH_4}")
    if(name STREQUAL node)
      continue()
    elseif(NOT name IN_LIST VELMAR_EXPORTS)
      string(APPEND velmar_mismatch "\n  line ${where}: ${name} is not declared in velmar_io.h")
    elseif(NOT node STREQUAL VELMAR_SYMBOL_VERSION OR NOT version STREQUAL VELMAR_ADDED_IN_${name})
      string(APPEND velmar_mismatch "\n  line ${where}: ${name}@${node} ${version}, but velmar_io.h says ${name}"
                                    "@${VELMAR_SYMBOL_VERSION}, added in ${VELMAR_ADDED_IN_${name}}")
    endif()
    set(velmar_symbol_${name} 1)
  endforeach()
  foreach(name IN LISTS VELMAR_EXPORTS)
    if(NOT velmar_symbol_${name})
      string(APPEND velmar_mismatch "\n  ${name} is declared in velmar_io.h but has no line there: add ' ${name}"
                                    "@${VELMAR_SYMBOL_VERSION} ${VELMAR_ADDED_IN_${name}}'")
    endif()
  endforeach()
  if(velmar_mismatch)
    string(APPEND velmar_list_problems "debian/libvelmario-v20-2.symbols does not match velmar_io.h:${velmar_mismatch}\n")
  endif()
endif()
if(velmar_list_problems)
  message(FATAL_ERROR "${velmar_list_problems}")
endif()
