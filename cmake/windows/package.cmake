# The release package of the Windows build (make windows-package):
# VelmarIO-<version>-<win32|win64>-<runtime>.zip in the build directory, holding
# what `cmake --install` installs: bin/ (the stripped DLL, its debug file
# and its PDB), lib/ (VelmarIO_v20.lib, libVelmarIO_v20.dll.a, VelmarIO_v20.def,
# cmake/VelmarIO/, pkgconfig/velmario.pc), include/, share/doc/VelmarIO/
# (README, LICENSE, CHANGELOG, the examples).  No test artefact is
# installed.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  # Not "C:/Program Files (x86)/VelmarIO" on the machine that cross-builds.
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/install CACHE PATH "Install prefix" FORCE)
endif()
set(VELMAR_PACKAGE_NAME VelmarIO-${VELMAR_VERSION_TEXT}-${VELMAR_WINDOWS_ARCH}-${VELMAR_WINDOWS_RUNTIME})
set(VELMAR_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package/${VELMAR_PACKAGE_NAME})
set(VELMAR_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${VELMAR_PACKAGE_NAME}.zip)
add_custom_target(windows_package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELMAR_PACKAGE_STAGE} ${VELMAR_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${VELMAR_PACKAGE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${VELMAR_PACKAGE_STAGE}
          ${CMAKE_COMMAND} -E tar cf ${VELMAR_PACKAGE_ZIP} --format=zip bin include lib share
  COMMAND ${CMAKE_COMMAND} -E echo "${VELMAR_PACKAGE_ZIP}"
  COMMENT "Windows package ${VELMAR_PACKAGE_NAME}.zip" VERBATIM)
add_dependencies(windows_package VelmarIO_v20 VelmarIO_v20_msvc_import_lib)
