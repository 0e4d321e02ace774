# The fuzz targets and the family each one exercises; a target is built only
# once its family's source file is in the tree.
function(velmar_fuzz_targets out)
  set(names "")
  foreach(pair record:socket hex:huge decimal:huge time:time version:bin)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 family)
    if(EXISTS ${PROJECT_SOURCE_DIR}/primitive/io/src/suite_io_${family}.cpp)
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
