# The warning set the library and the tool are held to, beyond the -Wall
# -Wextra every target gets: conversions that change a value's size or
# sign, shadowed names, C-style casts, casts that drop a qualifier, format
# strings that are not literals, and undefined macros in #if.  With
# VELMAR_WERROR=ON they are errors like every other warning.  The tests,
# examples, benchmarks and fuzz targets are not held to them.
function(velmar_strict_warnings target)
  # C and C++ only: the Windows resource compiler takes none of them.
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX>:-Wconversion;-Wsign-conversion;-Wshadow;-Wcast-qual;-Wformat=2;-Wundef>"
    "$<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>")
endfunction()
