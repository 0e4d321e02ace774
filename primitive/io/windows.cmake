# VelmarIO_v20.dll: the export table comes from a .def file written here from
# exports.txt (mingw ignores visibility, so the .def is what limits it), a
# version resource, and libstdc++/libgcc linked in (-static, from the
# toolchain file), so that the DLL imports system DLLs only.  No object of
# the library takes the threads library (winpthread) in: it took a TLS index
# at every load that no unload gave back.  Also made:
# the import library libVelmarIO_v20.dll.a and the .def itself, from which
# other toolchains' librarians make their own (lib /def:, dlltool).
enable_language(RC)
# The C runtime comes from the toolchain file (cmake/windows/runtime.cmake).
if(NOT VELMAR_RUNTIME_DESCRIPTION)
  message(FATAL_ERROR "configure the Windows build with -DCMAKE_TOOLCHAIN_FILE="
                      "cmake/windows/toolchain-i686-mingw-w64.cmake: it chooses the C runtime")
endif()

# An older name that is the same function as another one (declared with
# PRM_SAME_FUNCTION("target") in the family files) is exported as
# "name=target": one definition, two names in the table.
set(VELMAR_ALIASES "")
foreach(source ${VELMAR_FAMILY_SOURCES})
  file(READ ${source} text)
  string(REGEX MATCHALL "PRM_[A-Za-z0-9_]+\\([^)]*\\)[ \t\r\n]*PRM_SAME_FUNCTION\\(\"PRM_[A-Za-z0-9_]+\"\\)"
         found "${text}")
  foreach(declaration ${found})
    string(REGEX REPLACE "^(PRM_[A-Za-z0-9_]+)\\(.*PRM_SAME_FUNCTION\\(\"(PRM_[A-Za-z0-9_]+)\"\\)$"
           "\\1=\\2" alias "${declaration}")
    list(APPEND VELMAR_ALIASES ${alias})
  endforeach()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMAR_FAMILY_SOURCES})

function(velmar_write_def path dll)
  set(body "; The functions ${dll} exports: undecorated C (cdecl) names.\nLIBRARY ${dll}\nEXPORTS\n")
  foreach(name ${VELMAR_EXPORTS} ${ARGN})
    set(line ${name})
    foreach(alias ${VELMAR_ALIASES})
      if(alias MATCHES "^${name}=")
        set(line ${alias})
      endif()
    endforeach()
    string(APPEND body "    ${line}\n")
  endforeach()
  file(WRITE ${path} "${body}")
endfunction()

set(VELMAR_VERSION_COMMA "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VELMAR_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
# The copyright line of the licence, for the version resource.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VELMAR_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The package's header of the runtime (velmar_io.h includes it on Windows):
# each runtime's zip carries its own, and a caller on another runtime stops
# when it compiles.
set(VELMAR_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include CACHE INTERNAL "velmar_io_runtime.h")
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/velmar_io_runtime.h.in
               ${VELMAR_GENERATED_INCLUDE_DIR}/velmar_io_runtime.h @ONLY)

function(velmar_library target dir)
  set(def ${dir}/${target}.def)
  velmar_write_def(${def} ${target}.dll ${ARGN})
  set(VELMAR_DLL_NAME ${target}.dll)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  add_library(${target} SHARED ${VELMAR_FAMILY_SOURCES} ${VELMAR_SHARED_PLATFORM_SOURCES} ${VELMAR_PLATFORM_SOURCES}
              ${def} ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
           $<BUILD_INTERFACE:${VELMAR_GENERATED_INCLUDE_DIR}>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
            ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/${VELMAR_PLATFORM})  # its alias_attribute.h
  # What a caller needs: velmar_io.h is C99, velmar_io.hpp C++17.
  target_compile_features(${target} INTERFACE c_std_99 cxx_std_17)
  target_compile_definitions(${target} PRIVATE PRM_BUILDING_LIBRARY
    _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX
    __MSVCRT_VERSION__=${VELMAR_RUNTIME_VERSION})  # the runtime's own headers
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  velmar_strict_warnings(${target})
  target_link_libraries(${target} PRIVATE ws2_32)
  # The entry point seeds the stack guard, then runs the C runtime's start-up
  # (src/platform/windows/start.cpp).  The image registers no structured
  # exception handler (cmake/windows/check-hardening.sh checks its code for
  # it), so it says so: NO_SEH, no handler address of this module is valid.
  # The image version is the interface's, 2.0.
  target_link_options(${target} PRIVATE -Wl,--entry,_velmar_dll_entry@12 -Wl,--no-seh)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  # VelmarIO_v20.dll with libVelmarIO_v20.dll.a beside it.
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a"
    RUNTIME_OUTPUT_DIRECTORY ${dir} ARCHIVE_OUTPUT_DIRECTORY ${dir})
endfunction()

# The product in bin/, the test build among the test artefacts.
set(VELMAR_PRODUCT_DIR ${CMAKE_BINARY_DIR}/bin CACHE INTERNAL "The Windows product's build directory")
velmar_library(VelmarIO_v20 ${VELMAR_PRODUCT_DIR})
add_library(VelmarIO::VelmarIO ALIAS VelmarIO_v20)
# The DLL as shipped, also to the tests: stripped, its debug data in
# VelmarIO_v20.dll.debug beside it, named by the DLL's debug link (gdb finds
# it there).
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "no objcopy for the mingw-w64 toolchain (binutils-mingw-w64-i686)")
endif()
# The DLL as linked, symbols and all, is kept among the test artefacts for
# the hardening check (cmake/windows/check-hardening.sh), which reads its
# code by the symbols' names.
add_custom_command(TARGET VelmarIO_v20 POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy VelmarIO_v20.dll ${CMAKE_BINARY_DIR}/test-bin/VelmarIO_v20.linked.dll
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug VelmarIO_v20.dll VelmarIO_v20.dll.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=VelmarIO_v20.dll.debug VelmarIO_v20.dll
  WORKING_DIRECTORY ${VELMAR_PRODUCT_DIR}
  COMMENT "VelmarIO_v20.dll stripped, its debug data in VelmarIO_v20.dll.debug" VERBATIM)
velmar_library(VelmarIO_v20_fault ${CMAKE_BINARY_DIR}/test-bin ${VELMAR_FAULT_EXPORTS})
target_compile_definitions(VelmarIO_v20_fault PRIVATE PRM_FAULT_INJECTION)

# VelmarIO_v20.lib, the import library in Microsoft's format for callers
# built with Microsoft's toolchain (or clang-cl and lld-link), from the same
# .def.  (The .dll.a is GNU ld's; lld-link refuses it at its default
# /safeseh.)
find_program(VELMAR_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
             DOC "llvm-dlltool (Debian package llvm), for the Microsoft-format import library")
if(NOT VELMAR_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool is missing (Debian package llvm; make windows-deps installs it): "
                      "it makes VelmarIO_v20.lib")
endif()
set(VELMAR_MSVC_IMPORT_LIB ${VELMAR_PRODUCT_DIR}/VelmarIO_v20.lib CACHE INTERNAL "VelmarIO_v20.lib")
add_custom_command(OUTPUT ${VELMAR_MSVC_IMPORT_LIB}
  COMMAND ${VELMAR_DLLTOOL} -m i386 -d ${VELMAR_PRODUCT_DIR}/VelmarIO_v20.def -l ${VELMAR_MSVC_IMPORT_LIB}
  DEPENDS ${VELMAR_PRODUCT_DIR}/VelmarIO_v20.def
  COMMENT "Import library VelmarIO_v20.lib (Microsoft's format)" VERBATIM)
add_custom_target(VelmarIO_v20_msvc_import_lib ALL DEPENDS ${VELMAR_MSVC_IMPORT_LIB})
add_dependencies(VelmarIO_v20 VelmarIO_v20_msvc_import_lib)

# Installed beside what the shared rules install (the DLL to bin/, the
# .dll.a to lib/, the headers, the CMake package and velmario.pc): the debug
# file, the Microsoft-format import library and the .def, and the
# documentation with the examples.
install(FILES ${VELMAR_PRODUCT_DIR}/VelmarIO_v20.dll.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELMAR_GENERATED_INCLUDE_DIR}/velmar_io_runtime.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${VELMAR_MSVC_IMPORT_LIB} ${VELMAR_PRODUCT_DIR}/VelmarIO_v20.def
        DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(VELMAR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/VelmarIO)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${VELMAR_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/README.md
              ${PROJECT_SOURCE_DIR}/examples/echo_server.c ${PROJECT_SOURCE_DIR}/examples/echo_client.c
              ${PROJECT_SOURCE_DIR}/examples/counter_draw.c
        DESTINATION ${VELMAR_DOC_DIR}/examples)
# The package config: the import library the caller's toolchain reads.
set(VELMAR_CONFIG_TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/windows/VelmarIOConfig.cmake.in)
