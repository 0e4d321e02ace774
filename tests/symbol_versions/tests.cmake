# The version node against callers built before it and against a later
# major in the same process (check.sh): two stand-in libraries of the two
# version functions, libVelmarIO_v20.so.2 without a node and .so.3 with
# VELMARIO_3, and one caller linked against the stand-in and the library.
set(velmar_sv ${CMAKE_CURRENT_SOURCE_DIR}/symbol_versions)
set(velmar_sv_includes $<TARGET_PROPERTY:VelmarIO_v20,INTERFACE_INCLUDE_DIRECTORIES>)

add_library(velmario_sv_unversioned SHARED ${velmar_sv}/stand_in.c)
target_include_directories(velmario_sv_unversioned PRIVATE ${velmar_sv_includes})
set_target_properties(velmario_sv_unversioned PROPERTIES OUTPUT_NAME VelmarIO_v20
  VERSION ${PROJECT_VERSION} SOVERSION 2 LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sv_unversioned)

add_library(velmario_sv_later SHARED ${velmar_sv}/stand_in.c)
target_include_directories(velmario_sv_later PRIVATE ${velmar_sv_includes})
target_link_options(velmario_sv_later PRIVATE -Wl,--version-script=${velmar_sv}/later.map)
set_target_properties(velmario_sv_later PROPERTIES OUTPUT_NAME VelmarIO_v20 LINK_DEPENDS ${velmar_sv}/later.map
  VERSION 3.0.0 SOVERSION 3 LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sv_later)

# The old caller finds no library by a run path: the test names the one.
add_executable(velmario_sv_old_caller ${velmar_sv}/caller.c)
target_include_directories(velmario_sv_old_caller PRIVATE ${velmar_sv_includes})
target_link_libraries(velmario_sv_old_caller PRIVATE velmario_sv_unversioned)
set_target_properties(velmario_sv_old_caller PROPERTIES SKIP_BUILD_RPATH TRUE)

add_executable(velmario_sv_new_caller ${velmar_sv}/caller.c)
target_link_libraries(velmario_sv_new_caller PRIVATE VelmarIO_v20)

add_test(NAME SymbolVersions.OldCallersBindAndLaterMajorsStayApart
         COMMAND sh ${velmar_sv}/check.sh ${VELMAR_SYMBOL_VERSION} $<TARGET_FILE_DIR:VelmarIO_v20>
                 $<TARGET_FILE:velmario_sv_old_caller> $<TARGET_FILE:velmario_sv_new_caller>
                 $<TARGET_FILE:velmario_sv_later>)
