# The DLL inside its callers' processes: loaded and freed 2000 times (also
# with a lock past the table's first block, or the trace left on, in each
# cycle, and the heap as it was), loaded without side effects, and callers
# compiled against the package's header (packing, the runtime check).
add_executable(velmario_load_cycles windows/load_cycles.c)
target_include_directories(velmario_load_cycles PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(velmario_load_cycles VelmarIO_v20)
set(velmar_load_dir ${CMAKE_CURRENT_BINARY_DIR}/load_cycles)
file(MAKE_DIRECTORY ${velmar_load_dir})
add_test(NAME Load.TwoThousandCyclesLeaveNothingBehind
         COMMAND velmario_load_cycles cycles ${velmar_load_dir})
add_test(NAME Load.UnloadGivesTheLockTablesBlocksBack COMMAND velmario_load_cycles unload lock)
add_test(NAME Load.UnloadGivesTheRecordsOfATraceLeftOnBack COMMAND velmario_load_cycles unload trace)
add_test(NAME Load.LoadsNoModuleItsImportsDoNotName COMMAND velmario_load_cycles quiet)
# Beside the shared libgcc of mingw-built hosts (the toolchain's, with the
# threads library it imports, copied into a folder of the test's own).
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${VELMAR_SHARED_LIBGCC}
                OUTPUT_VARIABLE velmar_shared_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(VELMAR_SHARED_WINPTHREAD libwinpthread-1.dll PATHS /usr/${VELMAR_MINGW}/lib NO_DEFAULT_PATH
          DOC "The threads library the shared libgcc imports")
if(NOT IS_ABSOLUTE "${velmar_shared_libgcc}" OR NOT EXISTS "${velmar_shared_libgcc}" OR NOT VELMAR_SHARED_WINPTHREAD)
  message(FATAL_ERROR "the toolchain's ${VELMAR_SHARED_LIBGCC} and libwinpthread-1.dll (g++-mingw-w64-*) are "
                      "missing: Load.RegistersNothingWithTheSharedLibgcc needs them")
endif()
set(velmar_neighbour_dir ${CMAKE_CURRENT_BINARY_DIR}/neighbour)
file(COPY ${velmar_shared_libgcc} ${VELMAR_SHARED_WINPTHREAD} DESTINATION ${velmar_neighbour_dir})
add_test(NAME Load.RegistersNothingWithTheSharedLibgcc
         COMMAND velmario_load_cycles neighbour ${velmar_neighbour_dir}/${VELMAR_SHARED_LIBGCC})

# The runtime check of the header, compiled (not run) by the build's own C
# compiler and by clang as a Microsoft-style compiler.
add_test(NAME Runtime.HeaderRefusesAMismatchedCaller
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_runtime_refusal.sh
                 ${CMAKE_C_COMPILER} ${VELMAR_RUNTIME_OPTIONS} ${VELMAR_WINDOWS_RUNTIME} "${VELMAR_CLANG}"
                 ${PROJECT_SOURCE_DIR}/primitive/io/include ${VELMAR_GENERATED_INCLUDE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/runtime_refusal)

# The runtime's link mark: callers linked (not run) by the build's C
# compiler and, when they are here, by clang and lld-link as Microsoft's
# toolchain links.
find_program(VELMAR_CLANG NAMES clang clang-19 clang-16 clang-15 clang-14)
find_program(VELMAR_LLD_LINK NAMES lld-link lld-link-19 lld-link-16 lld-link-15 lld-link-14)
set(velmar_link_tools "")
if(VELMAR_CLANG AND VELMAR_LLD_LINK)
  set(velmar_link_tools ${VELMAR_CLANG} ${VELMAR_LLD_LINK} ${VELMAR_DLLTOOL})
endif()
add_test(NAME Runtime.LinkRefusesACallerOnAnotherRuntime
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_runtime_link.sh
                 ${CMAKE_C_COMPILER} @${VELMAR_RUNTIME_OPTIONS} ${VELMAR_WINDOWS_RUNTIME}
                 ${PROJECT_SOURCE_DIR}/primitive/io/include:${VELMAR_GENERATED_INCLUDE_DIR} ${VELMAR_PRODUCT_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/runtime_link ${velmar_link_tools})
