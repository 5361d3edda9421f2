# Project-wide warning flags, applied per target with vl_set_warnings().
function(vl_set_warnings target)
  # Clang has no -Wshadow=local (the sanitizer build uses clang).
  set(shadow "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(shadow -Wshadow=local)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${shadow} -Wno-missing-field-initializers)
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A unity batch includes its sources, so GCC takes a test fixture in a
    # source's anonymous namespace for one declared in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(VL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
