# clang-cl and lld-link as a Microsoft-style 32-bit toolchain (64-bit with
# -DVELMAR_MSVC_ARCH=x64), for checking
# the package's CMake config the way a Visual Studio or clang-cl project
# configures it.  This machine has no Microsoft runtime or SDK libraries, so
# CMake's compiler checks archive rather than link, and a caller is built
# as a static library (compiled with its configuration's flags, then
# archived with llvm-lib).
#   -DCMAKE_TOOLCHAIN_FILE=tests/windows/toolchain-clang-cl.cmake
#   [-DVELMAR_MSC_VERSION=1930]   the Visual C++ version clang-cl claims
#   [-DVELMAR_MSVC_ARCH=x86|x64]  the target, x86 by default
set(CMAKE_SYSTEM_NAME Windows)
if(VELMAR_MSVC_ARCH STREQUAL "x64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(velmar_msvc_target x86_64-pc-windows-msvc)
else()
  set(CMAKE_SYSTEM_PROCESSOR X86)
  set(velmar_msvc_target i686-pc-windows-msvc)
endif()
find_program(VELMAR_CLANG_CL NAMES clang-cl clang-cl-19 clang-cl-16 clang-cl-15 clang-cl-14
             PATHS /usr/lib/llvm-19/bin /usr/lib/llvm-16/bin /usr/lib/llvm-15/bin /usr/lib/llvm-14/bin REQUIRED)
set(CMAKE_C_COMPILER ${VELMAR_CLANG_CL})
set(CMAKE_CXX_COMPILER ${VELMAR_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${velmar_msvc_target})
set(CMAKE_CXX_COMPILER_TARGET ${velmar_msvc_target})
find_program(CMAKE_LINKER NAMES lld-link REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib REQUIRED)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
if(NOT VELMAR_MSC_VERSION)
  set(VELMAR_MSC_VERSION 1930)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMAR_MSC_VERSION VELMAR_MSVC_ARCH)
set(CMAKE_C_FLAGS_INIT "-fmsc-version=${VELMAR_MSC_VERSION}")
set(CMAKE_CXX_FLAGS_INIT "-fmsc-version=${VELMAR_MSC_VERSION}")
