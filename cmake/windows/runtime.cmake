# The C runtime of the Windows build, one for everything the build makes
# (the DLL, the test programs and their support, GoogleTest, the examples),
# chosen when the build is configured:
#   -DVELMAR_WINDOWS_RUNTIME=ucrt      the Universal CRT (ucrtbase.dll through
#                                      the api-ms-win-crt-* sets): Visual C++
#                                      2015 and later, UCRT mingw toolchains
#   -DVELMAR_WINDOWS_RUNTIME=msvcrt    the system's msvcrt.dll (mingw-w64's
#                                      classic default)
#   -DVELMAR_WINDOWS_RUNTIME=msvcr80 ... msvcr120   Visual C++ 2005 to 2013
# A descriptor, errno and the time zone belong to one runtime: a caller and
# the DLL share them only when both are built on the same one.
#
# mingw-w64 links msvcrt through its driver's specs (-lmsvcrt in *libgcc) and
# its headers assume msvcrt unless __MSVCRT_VERSION__ says otherwise.  A
# specs file written here from the compiler's own links the chosen runtime
# in place of msvcrt for every program and DLL, and defines the version for
# C (g++ leaves *cpp out).  C++ is compiled on the headers Debian's
# libstdc++ was built with (msvcrt's: its mbstate_t, and so its locale and
# file-stream types, differ from the Universal CRT's), except the library's
# own sources, which use no such type and get the runtime's version from
# primitive/io/windows.cmake (VELMAR_RUNTIME_VERSION).  Included by the toolchain file, so that any project
# configured with it (this one, or a caller built against the package) is on
# the same runtime.
set(VELMAR_WINDOWS_RUNTIMES ucrt msvcrt msvcr80 msvcr90 msvcr100 msvcr110 msvcr120)
if(NOT DEFINED VELMAR_WINDOWS_RUNTIME OR VELMAR_WINDOWS_RUNTIME STREQUAL "")
  set(VELMAR_WINDOWS_RUNTIME ucrt)
endif()
set(VELMAR_WINDOWS_RUNTIME ${VELMAR_WINDOWS_RUNTIME} CACHE STRING
    "C runtime of the Windows build: ${VELMAR_WINDOWS_RUNTIMES}")
set_property(CACHE VELMAR_WINDOWS_RUNTIME PROPERTY STRINGS ${VELMAR_WINDOWS_RUNTIMES})
if(NOT VELMAR_WINDOWS_RUNTIME IN_LIST VELMAR_WINDOWS_RUNTIMES)
  message(FATAL_ERROR "VELMAR_WINDOWS_RUNTIME is '${VELMAR_WINDOWS_RUNTIME}'; it must be one of: "
                      "${VELMAR_WINDOWS_RUNTIMES}")
endif()
# The compiler checks CMake runs in projects of their own use it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMAR_WINDOWS_RUNTIME)

# The runtime's version as mingw-w64's headers count it, and its import
# library.
set(VELMAR_RUNTIME_VERSION_ucrt 0xE00)
set(VELMAR_RUNTIME_VERSION_msvcrt 0x700)
set(VELMAR_RUNTIME_VERSION_msvcr80 0x800)
set(VELMAR_RUNTIME_VERSION_msvcr90 0x900)
set(VELMAR_RUNTIME_VERSION_msvcr100 0xA00)
set(VELMAR_RUNTIME_VERSION_msvcr110 0xB00)
set(VELMAR_RUNTIME_VERSION_msvcr120 0xC00)
set(VELMAR_RUNTIME_VERSION ${VELMAR_RUNTIME_VERSION_${VELMAR_WINDOWS_RUNTIME}})
# What the version resource and the package call the variant.
set(VELMAR_RUNTIME_DESCRIPTION_ucrt "Universal C runtime (ucrtbase.dll)")
set(VELMAR_RUNTIME_DESCRIPTION_msvcrt "C runtime msvcrt.dll")
foreach(version 80 90 100 110 120)
  set(VELMAR_RUNTIME_DESCRIPTION_msvcr${version} "C runtime msvcr${version}.dll")
endforeach()
set(VELMAR_RUNTIME_DESCRIPTION ${VELMAR_RUNTIME_DESCRIPTION_${VELMAR_WINDOWS_RUNTIME}})

set(VELMAR_RUNTIME_SPECS ${CMAKE_BINARY_DIR}/velmar-${VELMAR_WINDOWS_RUNTIME}.specs)
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE velmar_specs
                RESULT_VARIABLE velmar_status)
if(NOT velmar_status EQUAL 0)
  message(FATAL_ERROR "${CMAKE_C_COMPILER} -dumpspecs failed: is mingw-w64 installed (make windows-deps)?")
endif()
string(REGEX MATCH "\n\\*libgcc:\n[^\n]*" velmar_libgcc "${velmar_specs}")
if(NOT velmar_libgcc MATCHES " -lmsvcrt ")
  message(FATAL_ERROR "${CMAKE_C_COMPILER}'s specs do not link -lmsvcrt where expected; cannot "
                      "move it to ${VELMAR_WINDOWS_RUNTIME}")
endif()
string(REPLACE " -lmsvcrt " " -l${VELMAR_WINDOWS_RUNTIME} " velmar_libgcc "${velmar_libgcc}")
file(CONFIGURE OUTPUT ${VELMAR_RUNTIME_SPECS} @ONLY CONTENT
"# Written by cmake/windows/runtime.cmake: the C runtime ${VELMAR_WINDOWS_RUNTIME}.
*cpp:
+ -D__MSVCRT_VERSION__=${VELMAR_RUNTIME_VERSION}
${velmar_libgcc}

")
string(APPEND CMAKE_C_FLAGS_INIT " -specs=${VELMAR_RUNTIME_SPECS}")
string(APPEND CMAKE_CXX_FLAGS_INIT " -specs=${VELMAR_RUNTIME_SPECS}")
# The flags take the specs file when a build directory is first configured;
# a build directory keeps its runtime.
foreach(velmar_lang C CXX)
  if(DEFINED CACHE{CMAKE_${velmar_lang}_FLAGS} AND
     NOT "$CACHE{CMAKE_${velmar_lang}_FLAGS}" MATCHES "velmar-${VELMAR_WINDOWS_RUNTIME}\\.specs")
    message(FATAL_ERROR "CMAKE_${velmar_lang}_FLAGS do not link the runtime ${VELMAR_WINDOWS_RUNTIME} "
                        "(-specs=${VELMAR_RUNTIME_SPECS}): configure each runtime in a new build directory, "
                        "and pass compiler flags through CMAKE_${velmar_lang}_FLAGS_INIT")
  endif()
endforeach()
