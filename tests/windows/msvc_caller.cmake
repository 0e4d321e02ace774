# The Microsoft-style caller (msvc_caller.c, built by build_msvc_caller.sh
# with Debian's clang and lld) against the build's VelmarIO_v20.lib, at the
# compiler's default calling convention and with stdcall as the default
# (-mrtd), each run under Wine on the Universal CRT.  Only a UCRT build of
# the DLL shares the caller's runtime.
if(NOT VELMAR_WINDOWS_RUNTIME STREQUAL "ucrt")
  return()
endif()
find_program(VELMAR_CLANG NAMES clang clang-19 clang-16 clang-15 clang-14)
find_program(VELMAR_LLD_LINK NAMES lld-link lld-link-19 lld-link-16 lld-link-15 lld-link-14)
if(NOT VELMAR_CLANG OR NOT VELMAR_LLD_LINK)
  message(WARNING "clang or lld-link is missing (Debian packages clang and lld; make windows-deps installs "
                  "them): the Microsoft-style caller is not built or tested")
  return()
endif()
# x86-64 has one calling convention: the 64-bit caller is built once.
set(velmar_conventions default stdcall)
set(velmar_msvc_arch "")
if(VELMAR_WINDOWS_ARCH STREQUAL "win64")
  set(velmar_conventions default)
  set(velmar_msvc_arch --x86_64)
endif()
foreach(convention ${velmar_conventions})
  set(exe ${CMAKE_BINARY_DIR}/test-bin/velmario_msvc_caller_${convention}.exe)
  set(flags "")
  if(convention STREQUAL "stdcall")
    set(flags -mrtd)
  endif()
  add_custom_command(OUTPUT ${exe}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/build_msvc_caller.sh ${velmar_msvc_arch} ${VELMAR_CLANG} ${VELMAR_LLD_LINK}
            ${VELMAR_DLLTOOL} ${PROJECT_SOURCE_DIR}/primitive/io/include:${VELMAR_GENERATED_INCLUDE_DIR} ${VELMAR_MSVC_IMPORT_LIB} ${exe} ${flags}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_caller.c ${CMAKE_CURRENT_SOURCE_DIR}/windows/build_msvc_caller.sh
            ${PROJECT_SOURCE_DIR}/primitive/io/include/velmar_io.h ${VELMAR_MSVC_IMPORT_LIB}
    COMMENT "Microsoft-style caller (clang, lld-link), ${convention} convention" VERBATIM)
  add_custom_target(velmario_msvc_caller_${convention} ALL DEPENDS ${exe})
  add_dependencies(velmario_msvc_caller_${convention} VelmarIO_v20)
  # Each convention's run works in a folder of its own: CTest runs the two
  # at once, and their files must not meet.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/msvc_caller_${convention})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME MsvcCaller.LinksTheLibAndRunsWith_${convention}_Convention
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${exe} ${work})
endforeach()
