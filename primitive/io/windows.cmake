# VelmarIO_v20.dll: the export table comes from a .def file written here from
# exports.txt (mingw ignores visibility, so the .def is what limits it), a
# version resource, and libstdc++/libgcc/winpthread linked in (-static, from
# the toolchain file), so that the DLL imports system DLLs only.  Also made:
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

function(velmar_library target)
  set(def ${CMAKE_BINARY_DIR}/bin/${target}.def)
  velmar_write_def(${def} ${target}.dll ${ARGN})
  set(VELMAR_DLL_NAME ${target}.dll)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  add_library(${target} SHARED ${VELMAR_FAMILY_SOURCES} ${VELMAR_SHARED_PLATFORM_SOURCES} ${VELMAR_PLATFORM_SOURCES}
              ${def} ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE PRM_BUILDING_LIBRARY
    _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_libraries(${target} PRIVATE ws2_32)
  # VelmarIO_v20.dll with libVelmarIO_v20.dll.a beside it.
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
endfunction()

velmar_library(VelmarIO_v20)
add_library(VelmarIO::VelmarIO ALIAS VelmarIO_v20)
velmar_library(VelmarIO_v20_fault ${VELMAR_FAULT_EXPORTS})
target_compile_definitions(VelmarIO_v20_fault PRIVATE PRM_FAULT_INJECTION)
