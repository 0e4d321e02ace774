# The runtime's link mark in the import libraries (VELMAR_RUNTIME_MARK and
# VELMAR_RUNTIME_MARK_IMPORTS, from runtime.cmake).  velmar_io_runtime.h makes
# every caller object reference the mark; the one object that defines it is
# added to the DLL's import libraries (libVelmarIO_v20.dll.a for GNU ld,
# VelmarIO_v20.lib for Microsoft's linker and lld-link) and imports the
# runtime's own functions, so the caller's link needs that runtime's DLL
# import library.  Its member name and its source name (which GNU ld prints
# with the undefined import) say the fix.  It is data, no code: it runs
# nothing in the caller, and the caller's image imports one or two functions
# of its runtime more.  The DLL itself is untouched.
set(VELMAR_RUNTIME_MARK_DIR ${CMAKE_BINARY_DIR}/runtime-mark)
set(VELMAR_RUNTIME_MARK_SOURCE ${VELMAR_RUNTIME_MARK_DIR}/mark.s)
# C names as the architecture decorates them (VELMAR_SYMBOL_PREFIX), and a
# pointer of its size to each import.
if(VELMAR_WINDOWS_ARCH STREQUAL "win64")
  set(velmar_mark_pointer ".quad")
  set(velmar_mark_align 3)
else()
  set(velmar_mark_pointer ".long")
  set(velmar_mark_align 2)
endif()
set(velmar_mark_text
"	.file	\"VelmarIO_v20.dll is on ${VELMAR_WINDOWS_RUNTIME}: build and link the caller on it (mingw-w64 gcc: ${VELMAR_RUNTIME_MINGW_OPTIONS}; Microsoft-style: /MD), see velmar_io_runtime.h\"
	# Compatible with /safeseh (the object has no code).
	.def	\"@feat.00\"; .scl 3; .endef
	.set	\"@feat.00\", 1
	.section .rdata,\"dr\"
	.globl	${VELMAR_SYMBOL_PREFIX}${VELMAR_RUNTIME_MARK}
	.p2align ${velmar_mark_align}
${VELMAR_SYMBOL_PREFIX}${VELMAR_RUNTIME_MARK}:
")
foreach(velmar_import IN LISTS VELMAR_RUNTIME_MARK_IMPORTS)
  string(APPEND velmar_mark_text "	${velmar_mark_pointer}	__imp_${VELMAR_SYMBOL_PREFIX}${velmar_import}\n")
endforeach()
file(CONFIGURE OUTPUT ${VELMAR_RUNTIME_MARK_SOURCE} @ONLY CONTENT "${velmar_mark_text}")
# One object under two member names: GNU ld's and Microsoft's.
set(VELMAR_RUNTIME_MARK_OBJECT ${VELMAR_RUNTIME_MARK_DIR}/VelmarIO_v20-needs-the-${VELMAR_WINDOWS_RUNTIME}-runtime.o)
set(VELMAR_RUNTIME_MARK_MSVC_OBJECT
    ${VELMAR_RUNTIME_MARK_DIR}/VelmarIO_v20-needs-the-${VELMAR_WINDOWS_RUNTIME}-runtime-MD.obj)
add_custom_command(OUTPUT ${VELMAR_RUNTIME_MARK_OBJECT} ${VELMAR_RUNTIME_MARK_MSVC_OBJECT}
  COMMAND ${CMAKE_C_COMPILER} -c -x assembler ${VELMAR_RUNTIME_MARK_SOURCE} -o ${VELMAR_RUNTIME_MARK_OBJECT}
  COMMAND ${CMAKE_COMMAND} -E copy ${VELMAR_RUNTIME_MARK_OBJECT} ${VELMAR_RUNTIME_MARK_MSVC_OBJECT}
  DEPENDS ${VELMAR_RUNTIME_MARK_SOURCE}
  COMMENT "The ${VELMAR_WINDOWS_RUNTIME} runtime's link mark" VERBATIM)
add_custom_target(velmar_runtime_mark DEPENDS ${VELMAR_RUNTIME_MARK_OBJECT} ${VELMAR_RUNTIME_MARK_MSVC_OBJECT})

# velmar_add_runtime_mark(TARGET): the mark added to TARGET's GNU import
# library each time it is linked.  lld writes that library in the short
# import format, whose members binutils' ar does not know (it writes them
# back unreadable): LLVM's ar adds the mark.
find_program(VELMAR_LLVM_AR NAMES llvm-ar llvm-ar-19 llvm-ar-16 llvm-ar-15 llvm-ar-14
             DOC "llvm-ar (Debian package llvm), which adds the runtime's mark to the import library")
if(NOT VELMAR_LLVM_AR)
  message(FATAL_ERROR "llvm-ar is missing (Debian package llvm; make windows-deps installs it)")
endif()
function(velmar_add_runtime_mark target)
  add_dependencies(${target} velmar_runtime_mark)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VELMAR_LLVM_AR} rs $<TARGET_LINKER_FILE:${target}> ${VELMAR_RUNTIME_MARK_OBJECT}
    COMMENT "The runtime's link mark in ${target}'s import library" VERBATIM)
endfunction()
