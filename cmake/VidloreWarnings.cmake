# Project-wide warning flags, applied per target with vl_set_warnings().
function(vl_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
  if(VL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
