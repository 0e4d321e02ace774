# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) over the
# staged components, before the Debian packages are packed from them:
# - programs and libraries stripped as Debian strips them (debugging
#   information, and the .comment and .note sections, go);
# - manual pages compressed with gzip -9n (no name or time inside, so the
#   packages are the same from the same sources); a page that only points
#   at another (".so man3/page.3") becomes a link to it;
# - usr/share/doc/PACKAGE with the copyright (the licence's text is in it,
#   so the development package's share/doc/VelmarIO drops LICENSE), the
#   Debian changelog and the release's CHANGELOG.md as changelog
#   (compressed);
# - a copy of the library with its symbols file, where dpkg-shlibdeps finds
#   them when it works out the tool's dependencies.
cmake_policy(VERSION 3.20)
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

function(velmar_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packaging: gzip ${file} failed")
  endif()
endfunction()

foreach(entry ${CPACK_VELMAR_PACKAGES})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  set(root "${stage}/${component}/usr")
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "packaging: component ${component} was not staged in ${root}")
  endif()

  file(GLOB libraries "${root}/${CPACK_VELMAR_LIBDIR}/*.so.*")
  file(GLOB programs "${root}/bin/*")
  foreach(binary ${libraries} ${programs})
    if(IS_SYMLINK "${binary}")
      continue()
    endif()
    set(options --remove-section=.comment --remove-section=.note)
    if(binary IN_LIST libraries)
      list(APPEND options --strip-unneeded)
    endif()
    execute_process(COMMAND "${CPACK_VELMAR_STRIP}" ${options} "${binary}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "packaging: strip ${binary} failed")
    endif()
  endforeach()

  file(REMOVE "${root}/share/doc/VelmarIO/LICENSE")
  file(GLOB pages "${root}/share/man/man*/*")
  foreach(page ${pages})
    if(IS_SYMLINK "${page}" OR page MATCHES "\\.gz$")
      continue()
    endif()
    file(STRINGS "${page}" lines LIMIT_COUNT 2)
    list(LENGTH lines count)
    if(count EQUAL 1 AND lines MATCHES "^\\.so (man[^/ ]+)/([^/ ]+)$")
      get_filename_component(section_dir "${page}" DIRECTORY)
      get_filename_component(section_dir "${section_dir}" NAME)
      if(CMAKE_MATCH_1 STREQUAL section_dir)
        set(target "${CMAKE_MATCH_2}.gz")
      else()
        set(target "../${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.gz")
      endif()
      file(REMOVE "${page}")
      file(CREATE_LINK "${target}" "${page}.gz" SYMBOLIC)
    else()
      velmar_gzip("${page}")
    endif()
  endforeach()

  set(doc "${root}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${CPACK_VELMAR_DOC_DIR}/copyright" "${CPACK_VELMAR_DOC_DIR}/changelog.Debian" DESTINATION "${doc}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(COPY_FILE "${CPACK_VELMAR_CHANGELOG}" "${doc}/changelog")
  file(CHMOD "${doc}/changelog" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  velmar_gzip("${doc}/changelog.Debian")
  velmar_gzip("${doc}/changelog")
endforeach()

# dpkg-shlibdeps takes a library's dependency from the symbols file in the
# DEBIAN folder of the package tree it lies in.  CPack clears the library's
# own tree when it packs it, so a copy of the library and its symbols file
# stand in a tree of their own, which CPack does not pack.
set(lib "${stage}/lib/usr/${CPACK_VELMAR_LIBDIR}/libVelmarIO_v20.so.2")
set(stand_in "${stage}/shlibdeps")
if(NOT EXISTS "${lib}" OR NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS STREQUAL "${stand_in}/usr/${CPACK_VELMAR_LIBDIR}")
  message(FATAL_ERROR "packaging: the library is not staged where dpkg-shlibdeps is to find it "
                      "(${lib}, ${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS})")
endif()
file(REMOVE_RECURSE "${stand_in}")
file(COPY "${lib}" DESTINATION "${stand_in}/usr/${CPACK_VELMAR_LIBDIR}" FOLLOW_SYMLINK_CHAIN)
file(COPY "${CPACK_VELMAR_SYMBOLS}" DESTINATION "${stand_in}/DEBIAN")
