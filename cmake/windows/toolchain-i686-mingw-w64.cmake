# Cross build of the 32-bit Windows DLL with Debian's mingw-w64 (the -posix
# thread model: the -win32 one has no std::mutex or std::thread).  The DLL
# itself is compiled by clang and linked by lld on the same headers and
# libraries (cmake/windows/codeview.sh), for its PDB.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain-i686-mingw-w64.cmake
#         [-DVELMAR_WINDOWS_RUNTIME=ucrt|msvcrt|msvcr80|...|msvcr120]
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELMAR_MINGW i686-w64-mingw32)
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

# Test programs and examples run through Wine (see wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
