# Hardened code generation for what the project ships
# (VELMAR_SHIPPED_TARGETS): the library (and its fault-injection twin, so
# that the tests run the same code), the velmario tool and the examples on
# Linux; the DLL on Windows.  Included at the end of the top CMakeLists.txt,
# once every target exists.
#
# Linux gets the flags Debian builds its own packages with when hardening is
# on: a stack protector on every function with an array or an address-taken
# local, fortified string and memory calls, probed stack growth, IBT/SHSTK
# markings, format-string warnings as errors, and RELRO with immediate
# binding; executables are PIE.  _FORTIFY_SOURCE only acts when optimising
# and gets in the way of the sanitizers' own checks, so optimised builds
# without a sanitizer have it.
#
# Windows gets the stack protector, whose guard and failure call are the
# DLL's own (primitive/io/src/platform/windows/start.cpp: libssp's guard is
# seeded by a constructor that loads a crypto provider at every load).
# The fortified memory calls are checked by the DLL's own functions
# (primitive/io/src/platform/windows/fortify.cpp); libssp's static archive
# stays on the link for any other check, and should one of its objects ever
# be linked, it brings libssp's guard too and the link fails on the guard
# defined twice.  DYNAMIC_BASE and
# NX_COMPAT are the linker's defaults and stay; NO_SEH is set with the entry
# point (primitive/io/CMakeLists.txt).
#
# .ci/stages/27-hardening.sh reads the Linux binaries with hardening-check;
# cmake/windows/check-hardening.sh reads the DLL.
option(VELMAR_HARDENING "Build the shipped binaries with the hardening flags" ON)
if(NOT VELMAR_HARDENING)
  return()
endif()

include(CheckCCompilerFlag)

# What the project ships (VELMAR_SHIPPED_TARGETS, the top CMakeLists.txt),
# and the library's test build with it.
set(VELMAR_HARDENED_TARGETS ${VELMAR_SHIPPED_TARGETS} VelmarIO_v20_fault)

set(velmar_hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
set(velmar_hardening_link -fstack-protector-strong)
if(NOT WIN32)
  # Flags a compiler or target may lack (-fcf-protection is x86 only).
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "VELMAR_HAS${flag}" have)
    check_c_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND velmar_hardening_compile ${flag})
    endif()
  endforeach()
  list(APPEND velmar_hardening_link ${VELMAR_LINK_RELRO})
  include(CheckPIESupported)
  check_pie_supported()
endif()
if(NOT VELMAR_SANITIZE)
  # Undefined first: a compiler that defines it by default would otherwise
  # warn about the redefinition.
  list(APPEND velmar_hardening_compile
       $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=2>)
endif()

if(WIN32)
  # The fortified calls' support, from libssp's static archive by name: the
  # DLL takes no libssp-0.dll, even should the link stop being -static.
  set(velmar_hardening_libraries -l:libssp.a)
endif()

foreach(target ${VELMAR_HARDENED_TARGETS})
  if(NOT TARGET ${target})
    continue()
  endif()
  # C and C++ only: the Windows resource compiler takes -D as well.
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${velmar_hardening_compile}>")
  target_link_options(${target} PRIVATE ${velmar_hardening_link})
  target_link_libraries(${target} PRIVATE ${velmar_hardening_libraries})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endforeach()
