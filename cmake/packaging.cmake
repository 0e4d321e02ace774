# Debian packages through CPack's DEB generator (`make package`, which
# configures a tree of its own for the prefix /usr: GNUInstallDirs then puts
# the library into the multiarch folder, lib/x86_64-linux-gnu).  Three
# packages, one per install component:
#
#   lib   libvelmario-v20-2     libVelmarIO_v20.so.2 and its file
#   dev   libvelmario-v20-dev   headers, the .so link, velmario.pc, the CMake
#                               package, the section 3 pages, the examples
#   tool  velmario              the tool, its manual page, its completion
#
# The run-time package is named from the SONAME as Debian names libraries:
# libVelmarIO_v20.so.2 gives the name libVelmarIO_v20 and the version 2;
# package names are lower case without '_', and a name that ends in a digit
# takes a '-' before the version: libvelmario-v20-2.  The version 2 changes
# with the SONAME, so programs built against two majors install side by side.
#
# Dependencies on other packages come from dpkg-shlibdeps; the tool's on the
# library from the library's own symbols file.  cmake/deb/stage.cmake gives
# every package what Debian asks of it before CPack packs it.
if(WIN32 OR NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  return()
endif()

set(VELMAR_PACKAGE_DIR "${CMAKE_BINARY_DIR}/packages" CACHE PATH "Where make package puts the .deb files")
set(VELMAR_DEB_MAINTAINER "VelmarIO developers <velmario@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(VELMAR_DEB_REVISION 1)
set(VELMAR_DEB_VERSION "${PROJECT_VERSION}-${VELMAR_DEB_REVISION}")
set(VELMAR_DEB_LIB_PACKAGE libvelmario-v20-2)
set(VELMAR_DEB_WORK "${CMAKE_BINARY_DIR}/deb")

# The library's symbols: every exported function since 2.0.0 (the names of
# the linker's version script, unversioned, hence @Base).  With them a
# program's dependency names the oldest version that has what it calls.
set(symbols "libVelmarIO_v20.so.2 ${VELMAR_DEB_LIB_PACKAGE} #MINVER#\n* Build-Depends-Package: libvelmario-v20-dev\n")
foreach(name ${VELMAR_EXPORTS})
  string(APPEND symbols " ${name}@Base 2.0.0\n")
endforeach()
file(WRITE "${VELMAR_DEB_WORK}/control/symbols" "${symbols}")
# ld.so's cache is renewed once after dpkg's run, as Debian's libraries do.
file(WRITE "${VELMAR_DEB_WORK}/control/triggers" "activate-noawait ldconfig\n")

# The copyright file in Debian's machine-readable form, from LICENSE.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${license}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" terms "${license}")
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms " ${terms}")
file(WRITE "${VELMAR_DEB_WORK}/doc/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: VelmarIO\n\n"
  "Files: *\nCopyright: ${holder}\nLicense: Expat\n\n"
  "License: Expat\n${terms}\n")

# The Debian changelog: one entry for this packaging of the release, dated
# with the release's date in CHANGELOG.md.
file(READ "${PROJECT_SOURCE_DIR}/CHANGELOG.md" changes)
if(NOT changes MATCHES "\n## ${PROJECT_VERSION} \\(([0-9]+-[0-9]+-[0-9]+)\\)")
  message(FATAL_ERROR "packaging: CHANGELOG.md has no heading \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()
execute_process(COMMAND env LC_ALL=C date -u -R -d "${CMAKE_MATCH_1} 00:00:00 UTC"
                OUTPUT_VARIABLE release_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${VELMAR_DEB_WORK}/doc/changelog.Debian"
  "velmario (${VELMAR_DEB_VERSION}) unstable; urgency=medium\n\n"
  "  * Packages of the ${PROJECT_VERSION} release, made by CPack from the\n"
  "    project's build.\n\n"
  " -- ${VELMAR_DEB_MAINTAINER}  ${release_date}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmario)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "velmario-${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "VelmarIO developers")
set(CPACK_OUTPUT_FILE_PREFIX "${VELMAR_PACKAGE_DIR}")
# stage.cmake strips, with Debian's options.
set(CPACK_STRIP_FILES OFF)
set(CPACK_VELMAR_STRIP "${CMAKE_STRIP}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tool)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb/stage.cmake")
# For the stage script: each component's package name.
set(CPACK_VELMAR_PACKAGES "lib=${VELMAR_DEB_LIB_PACKAGE};dev=libvelmario-v20-dev;tool=velmario")
set(CPACK_VELMAR_DOC_DIR "${VELMAR_DEB_WORK}/doc")
set(CPACK_VELMAR_CHANGELOG "${PROJECT_SOURCE_DIR}/CHANGELOG.md")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMAR_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE velmario)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMAR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps finds the library the tool needs, with its symbols file, in
# a folder beside the staged components (stage.cmake fills it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_FILE_NAME}/shlibdeps/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_VELMAR_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_VELMAR_SYMBOLS "${VELMAR_DEB_WORK}/control/symbols")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${VELMAR_DEB_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    "${VELMAR_DEB_WORK}/control/symbols;${VELMAR_DEB_WORK}/control/triggers")
set(CPACK_COMPONENT_LIB_DESCRIPTION "I/O module of the Velmar suite - shared library
libVelmarIO_v20 is the shared library with a plain C interface of PRM_
functions that the Velmar suite's modules link for their file, network and
text work: error codes and a per-thread error trace, byte buffers, files and
whole-file locks, hexadecimal and big-number text, a serial-number counter
file shared by processes, a mutex, IPv4 TCP sockets with length-prefixed
records, and time strings in English and Korean.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelmario-v20-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VELMAR_DEB_LIB_PACKAGE} (= ${VELMAR_DEB_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "I/O module of the Velmar suite - development files
libVelmarIO_v20 is the shared library with a plain C interface of PRM_
functions that the Velmar suite's modules link for their file, network and
text work.
.
This package holds what callers build with: the C header velmar_io.h and the
C++ header velmar_io.hpp, the link to the library, velmario.pc for pkg-config,
the CMake package (find_package(VelmarIO) gives VelmarIO::VelmarIO), the
section 3 manual pages and small example programs.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME velmario)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line tool of the Velmar suite's I/O module
velmario runs the I/O module's work from the shell: serial-number counter
files shared by processes, length-prefixed records over TCP (a listener,
an echo server and a sender), hexadecimal text, time strings in English and
Korean, and the module's error codes.  It comes with its manual page and a
bash completion.")

include(CPack)
