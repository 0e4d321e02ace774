# What the Windows toolchain files share (toolchain-i686-mingw-w64.cmake,
# toolchain-x86_64-mingw-w64.cmake): Debian's mingw-w64 for VELMAR_MINGW,
# the target's triple, which the file including this one sets with
# CMAKE_SYSTEM_PROCESSOR.  What differs between the two architectures is
# named here once: the zip's word for it (win32, win64), the Wine prefix's
# architecture, the import librarian's machine, the start-up symbols'
# decoration (i386 puts an underscore before each C name).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(VELMAR_WINDOWS_ARCH win64)
  set(VELMAR_DLLTOOL_MACHINE i386:x86-64)
  set(VELMAR_SYMBOL_PREFIX "")
  set(VELMAR_SHARED_LIBGCC libgcc_s_seh-1.dll)
else()
  set(VELMAR_WINDOWS_ARCH win32)
  set(VELMAR_DLLTOOL_MACHINE i386)
  set(VELMAR_SYMBOL_PREFIX "_")
  set(VELMAR_SHARED_LIBGCC libgcc_s_dw2-1.dll)
endif()
set(CMAKE_C_COMPILER ${VELMAR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMAR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMAR_MINGW}-windres)
set(CMAKE_AR ${VELMAR_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMAR_MINGW}-ranlib CACHE FILEPATH "")
set(VELMAR_OBJDUMP ${VELMAR_MINGW}-objdump CACHE FILEPATH "objdump for the DLL's tables")

set(CMAKE_FIND_ROOT_PATH /usr/${VELMAR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread go into every binary, so that the DLL,
# the tests and the examples need no DLL but the system's.
# The C runtime, one for the whole build (VELMAR_WINDOWS_RUNTIME, default
# ucrt): see runtime.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/runtime.cmake)

set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The threads library of the x86-64 toolchain is built on msvcrt and calls
# its _setjmp(buffer, frame), which the Universal CRT names
# __intrinsic_setjmp (as mingw-w64's own setjmp.h does on it).  The DLL
# takes no threads library in; programs do.
if(VELMAR_WINDOWS_ARCH STREQUAL "win64" AND VELMAR_WINDOWS_RUNTIME STREQUAL "ucrt")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--defsym=_setjmp=__intrinsic_setjmp")
endif()

# Test programs and examples run through Wine (see wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
