# Cross build of the 32-bit Windows DLL with Debian's mingw-w64 (the -posix
# thread model: the -win32 one has no std::mutex or std::thread).  The DLL
# itself is compiled by clang and linked by lld on the same headers and
# libraries (cmake/windows/codeview.sh), for its PDB.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain-i686-mingw-w64.cmake
#         [-DVELMAR_WINDOWS_RUNTIME=ucrt|msvcrt|msvcr80|...|msvcr120]
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELMAR_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
