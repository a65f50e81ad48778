# Warnings shared by every target of ours; the presets CI builds make them errors.
option(SORVELA_WARNINGS_AS_ERRORS "Treat compiler warnings of our targets as errors" OFF)
function(sorvela_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # The lock annotations (support/thread_safety.h) are checked wherever clang builds: the fuzz leg.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
  endif()
  if(SORVELA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
