# The fuzz targets.
function(velmar_fuzz_targets out)
  set(${out} record hex decimal time version PARENT_SCOPE)
endfunction()
