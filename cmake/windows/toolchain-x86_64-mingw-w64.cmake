# Cross build of the 64-bit Windows DLL (x86-64) with Debian's mingw-w64 (the
# -posix thread model: the -win32 one has no std::mutex or std::thread), from
# the same sources as the 32-bit one and the same way (its DLL compiled by
# clang and linked by lld for its PDB, cmake/windows/codeview.sh); its tests
# run under 64-bit Wine.
#   cmake -S . -B build-windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain-x86_64-mingw-w64.cmake
#         [-DVELMAR_WINDOWS_RUNTIME=ucrt|msvcrt|msvcr80|...|msvcr120]
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMAR_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
