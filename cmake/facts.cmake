# velmar-facts.sh in the build directory: what scripts need to know of this
# build, each fact taken from where the build states it (the version from
# project(), the shipped binaries from VELMAR_SHIPPED_TARGETS, the Windows
# runtimes from cmake/windows/runtime.cmake), so that no script writes one
# of them again.  A script reads it with `. "$build/velmar-facts.sh"`.
# Written when the build is generated; the values are single-quoted words.
set(velmar_shipped_files "")
foreach(target ${VELMAR_SHIPPED_TARGETS})
  if(TARGET ${target})
    list(APPEND velmar_shipped_files "$<TARGET_FILE:${target}>")
  endif()
endforeach()
list(JOIN VELMAR_SHIPPED_TARGETS " " velmar_shipped_targets)
list(JOIN velmar_shipped_files " " velmar_shipped_files)
set(velmar_facts "# Written by cmake/facts.cmake when the build was generated; read with
# . velmar-facts.sh
# The version of project(), and its four-field form (PRM_IO_GetVersion, the
# DLL's version resource, the Windows zip's name).
VELMAR_VERSION='${PROJECT_VERSION}'
VELMAR_VERSION_MAJOR='${PROJECT_VERSION_MAJOR}'
VELMAR_VERSION_MINOR='${PROJECT_VERSION_MINOR}'
VELMAR_VERSION_TEXT='${VELMAR_VERSION_TEXT}'
# The binaries the project ships: their targets and the files they build.
VELMAR_SHIPPED_TARGETS='${velmar_shipped_targets}'
VELMAR_SHIPPED_FILES='${velmar_shipped_files}'
")
if(WIN32)
  list(JOIN VELMAR_WINDOWS_RUNTIMES " " velmar_runtimes)
  string(APPEND velmar_facts "# The C runtime of this build, every runtime a Windows build can have, the
# DLL's version resource's words for this one, the objdump for the DLL's
# tables, and the release zip (make windows-package); the architecture
# (win32 or win64) and its mingw-w64 triple.
VELMAR_WINDOWS_ARCH='${VELMAR_WINDOWS_ARCH}'
VELMAR_MINGW='${VELMAR_MINGW}'
VELMAR_WINDOWS_RUNTIME='${VELMAR_WINDOWS_RUNTIME}'
VELMAR_WINDOWS_RUNTIMES='${velmar_runtimes}'
VELMAR_RUNTIME_DESCRIPTION='${VELMAR_RUNTIME_DESCRIPTION}'
VELMAR_OBJDUMP='${VELMAR_OBJDUMP}'
VELMAR_PACKAGE_ZIP='${VELMAR_PACKAGE_ZIP}'
")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/velmar-facts.sh CONTENT "${velmar_facts}")
