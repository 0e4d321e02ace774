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
# mingw-w64's compiler driver links msvcrt by a rule of its own (-lmsvcrt in
# its *libgcc rule, which the driver prints on request) and its headers assume
# msvcrt unless __MSVCRT_VERSION__ says otherwise.  The rule file written
# here from the compiler's own rules, velmar-<runtime>.rules, links the
# chosen runtime in place of msvcrt for every program and DLL, and defines
# the version for C (g++ leaves *cpp out).  The compilers take it through
# the options file velmar-<runtime>.options (the one option that names the
# rule file), given to them as @OPTIONS; the scripts and the package checks
# compile callers with the same @OPTIONS.  C++ is compiled on the headers
# Debian's libstdc++ was built with (msvcrt's: its mbstate_t, and so its
# locale and file-stream types, differ from the Universal CRT's), except the
# library's own sources, which use no such type and get the runtime's
# version from primitive/io/CMakeLists.txt (VELMAR_RUNTIME_VERSION).
# Included by the toolchain file, so that any project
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

set(VELMAR_RUNTIME_RULES ${CMAKE_BINARY_DIR}/velmar-${VELMAR_WINDOWS_RUNTIME}.rules)
set(VELMAR_RUNTIME_OPTIONS ${CMAKE_BINARY_DIR}/velmar-${VELMAR_WINDOWS_RUNTIME}.options)
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE velmar_driver_rules
                RESULT_VARIABLE velmar_status)
if(NOT velmar_status EQUAL 0)
  message(FATAL_ERROR "${CMAKE_C_COMPILER} -dumpspecs failed: is mingw-w64 installed (make windows-deps)?")
endif()
string(REGEX MATCH "\n\\*libgcc:\n[^\n]*" velmar_libgcc "${velmar_driver_rules}")
if(NOT velmar_libgcc MATCHES " -lmsvcrt ")
  message(FATAL_ERROR "${CMAKE_C_COMPILER}'s *libgcc rule does not link -lmsvcrt where expected; cannot "
                      "move it to ${VELMAR_WINDOWS_RUNTIME}")
endif()
string(REPLACE " -lmsvcrt " " -l${VELMAR_WINDOWS_RUNTIME} " velmar_libgcc "${velmar_libgcc}")
file(CONFIGURE OUTPUT ${VELMAR_RUNTIME_RULES} @ONLY CONTENT
"# Written by cmake/windows/runtime.cmake: the C runtime ${VELMAR_WINDOWS_RUNTIME}.
*cpp:
+ -D__MSVCRT_VERSION__=${VELMAR_RUNTIME_VERSION}
${velmar_libgcc}

")
file(CONFIGURE OUTPUT ${VELMAR_RUNTIME_OPTIONS} @ONLY CONTENT "-specs=\"${VELMAR_RUNTIME_RULES}\"\n")
# The zip's copies, in its lib/ (installed by primitive/io/CMakeLists.txt):
# the same rules, and an options file that names them without a folder, for
# the driver finds a rule file in the folders -B gives it.  A mingw-w64 gcc
# caller builds and links with -B<zip>/lib @<zip>/lib/velmar-<runtime>.options.
set(VELMAR_PACKAGE_RUNTIME_DIR ${CMAKE_BINARY_DIR}/package-runtime)
file(CONFIGURE OUTPUT ${VELMAR_PACKAGE_RUNTIME_DIR}/velmar-${VELMAR_WINDOWS_RUNTIME}.rules @ONLY CONTENT
"# The C runtime ${VELMAR_WINDOWS_RUNTIME} for mingw-w64's gcc, with VelmarIO's zip: give the driver
# -B<zip>/lib @<zip>/lib/velmar-${VELMAR_WINDOWS_RUNTIME}.options when compiling and linking.
*cpp:
+ -D__MSVCRT_VERSION__=${VELMAR_RUNTIME_VERSION}
${velmar_libgcc}

")
file(CONFIGURE OUTPUT ${VELMAR_PACKAGE_RUNTIME_DIR}/velmar-${VELMAR_WINDOWS_RUNTIME}.options @ONLY CONTENT
     "-specs=velmar-${VELMAR_WINDOWS_RUNTIME}.rules\n")
# CMake reads the toolchain file, and so this one, more than once: the
# options go in once.
if(NOT CMAKE_C_FLAGS_INIT MATCHES "velmar-${VELMAR_WINDOWS_RUNTIME}\\.options")
  string(APPEND CMAKE_C_FLAGS_INIT " @${VELMAR_RUNTIME_OPTIONS}")
  string(APPEND CMAKE_CXX_FLAGS_INIT " @${VELMAR_RUNTIME_OPTIONS}")
  # C++ sees msvcrt's headers (above) while the rule file links it to the
  # chosen runtime, so it does share that runtime; the package header's
  # check, which reads the headers' runtime version, is skipped for it.
  if(NOT VELMAR_WINDOWS_RUNTIME STREQUAL "msvcrt")
    string(APPEND CMAKE_CXX_FLAGS_INIT " -DPRM_NO_SHARED_RUNTIME")
  endif()
endif()
# The flags take the options file when a build directory is first configured;
# a build directory keeps its runtime.
foreach(velmar_lang C CXX)
  if(DEFINED CACHE{CMAKE_${velmar_lang}_FLAGS} AND
     NOT "$CACHE{CMAKE_${velmar_lang}_FLAGS}" MATCHES "velmar-${VELMAR_WINDOWS_RUNTIME}\\.options")
    message(FATAL_ERROR "CMAKE_${velmar_lang}_FLAGS do not link the runtime ${VELMAR_WINDOWS_RUNTIME} "
                        "(@${VELMAR_RUNTIME_OPTIONS}): configure each runtime in a new build directory, "
                        "and pass compiler flags through CMAKE_${velmar_lang}_FLAGS_INIT")
  endif()
endforeach()

# The link mark.  The package's header makes every caller object (unless
# PRM_NO_SHARED_RUNTIME) reference VELMAR_RUNTIME_MARK, which only an object
# added to the package's import libraries defines (cmake/windows/
# runtime_mark.cmake); that object imports the functions below, which, of
# every runtime's import library mingw-w64 ships (and of Wine's DLLs), only
# this runtime's has: checked with nm by tests/windows/check_runtime_link.sh.
# A caller whose headers claim the runtime while its link takes another one
# (msvcrt, the default of a classic mingw-w64), or a static library built
# right and linked into a program on another runtime, so fails to link, and
# ld names the mark object and its fix.  (msvcr90's import is also
# msvcr80.dll's, but not in mingw-w64's libmsvcr80.a; msvcrt's is also
# msvcr70's and msvcr71's, which no build here offers.)
set(VELMAR_RUNTIME_MARK VelmarIO_v20_caller_runtime_${VELMAR_WINDOWS_RUNTIME})
set(VELMAR_RUNTIME_MARK_IMPORTS_ucrt __stdio_common_vfprintf)
set(VELMAR_RUNTIME_MARK_IMPORTS_msvcrt _findfirsti64)
set(VELMAR_RUNTIME_MARK_IMPORTS_msvcr80 _getdcwd_nolock __p__osver)
set(VELMAR_RUNTIME_MARK_IMPORTS_msvcr90 _encode_pointer)
set(VELMAR_RUNTIME_MARK_IMPORTS_msvcr100 _getdcwd_nolock llabs)
set(VELMAR_RUNTIME_MARK_IMPORTS_msvcr110 _Lock_shared_ptr_spin_lock)
set(VELMAR_RUNTIME_MARK_IMPORTS_msvcr120 __crtGetTickCount64)
set(VELMAR_RUNTIME_MARK_IMPORTS ${VELMAR_RUNTIME_MARK_IMPORTS_${VELMAR_WINDOWS_RUNTIME}})

# What the package's header (velmar_io_runtime.h) and its CMake config
# demand of a caller built with a Microsoft-compatible compiler: the
# compiler versions whose release DLL runtime (/MD) is this one.
set(VELMAR_RUNTIME_MSC_MIN_ucrt 1900)
set(VELMAR_RUNTIME_MSC_MAX_ucrt 9999)
set(VELMAR_RUNTIME_MSC_MIN_msvcrt 1200)
set(VELMAR_RUNTIME_MSC_MAX_msvcrt 1299)
set(VELMAR_RUNTIME_MSVC_ucrt "Visual C++ 2015 or later")
set(VELMAR_RUNTIME_MSVC_msvcrt "Visual C++ 6.0")
foreach(velmar_pair 80:1400:2005 90:1500:2008 100:1600:2010 110:1700:2012 120:1800:2013)
  string(REPLACE ":" ";" velmar_pair "${velmar_pair}")
  list(GET velmar_pair 0 velmar_nn)
  list(GET velmar_pair 1 velmar_msc)
  list(GET velmar_pair 2 velmar_year)
  set(VELMAR_RUNTIME_MSC_MIN_msvcr${velmar_nn} ${velmar_msc})
  math(EXPR VELMAR_RUNTIME_MSC_MAX_msvcr${velmar_nn} "${velmar_msc} + 99")
  set(VELMAR_RUNTIME_MSVC_msvcr${velmar_nn} "Visual C++ ${velmar_year}")
endforeach()
set(VELMAR_RUNTIME_MSC_MIN ${VELMAR_RUNTIME_MSC_MIN_${VELMAR_WINDOWS_RUNTIME}})
set(VELMAR_RUNTIME_MSC_MAX ${VELMAR_RUNTIME_MSC_MAX_${VELMAR_WINDOWS_RUNTIME}})
set(VELMAR_RUNTIME_MSVC ${VELMAR_RUNTIME_MSVC_${VELMAR_WINDOWS_RUNTIME}})
set(VELMAR_RUNTIME_MINGW_OPTIONS "-B<zip>/lib @<zip>/lib/velmar-${VELMAR_WINDOWS_RUNTIME}.options")
if(VELMAR_WINDOWS_RUNTIME STREQUAL "ucrt")
  set(VELMAR_RUNTIME_MINGW_TEST "__MSVCRT_VERSION__ < 0xE00")
  set(VELMAR_RUNTIME_MINGW_FIX "a toolchain on the Universal CRT (UCRT), or gcc with ${VELMAR_RUNTIME_MINGW_OPTIONS} when compiling and linking (a -D__MSVCRT_VERSION__ alone still links msvcrt)")
elseif(VELMAR_WINDOWS_RUNTIME STREQUAL "msvcrt")
  set(VELMAR_RUNTIME_MINGW_TEST "__MSVCRT_VERSION__ != ${VELMAR_RUNTIME_VERSION}")
  set(VELMAR_RUNTIME_MINGW_FIX "a classic toolchain on msvcrt (Debian's default), or gcc with ${VELMAR_RUNTIME_MINGW_OPTIONS}")
else()
  set(VELMAR_RUNTIME_MINGW_TEST "__MSVCRT_VERSION__ != ${VELMAR_RUNTIME_VERSION}")
  set(VELMAR_RUNTIME_MINGW_FIX "gcc with ${VELMAR_RUNTIME_MINGW_OPTIONS} when compiling and linking (a -D__MSVCRT_VERSION__ alone still links msvcrt)")
endif()
# The words both give.
set(VELMAR_RUNTIME_REFUSAL
    "VelmarIO: this package's DLL is built on the ${VELMAR_RUNTIME_DESCRIPTION}, and the caller is not: descriptors, errno and the time zone would not be shared. Build the caller on that runtime: with ${VELMAR_RUNTIME_MSVC}, /MD (MultiThreadedDLL), also in Debug configurations, not /MT or /MDd (clang's GNU-style driver: -D_DLL is not /MD; use clang-cl /MD, or -fms-runtime-lib=dll); with mingw-w64, ${VELMAR_RUNTIME_MINGW_FIX}. Or take the package built for the caller's runtime. A caller that hands the library no descriptor and reads no errno or time zone of it may define PRM_NO_SHARED_RUNTIME.")
