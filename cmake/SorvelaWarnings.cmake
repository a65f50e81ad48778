# Warnings shared by every target of ours; the presets CI builds make them errors.
option(SORVELA_WARNINGS_AS_ERRORS "Treat compiler warnings of our targets as errors" OFF)
function(sorvela_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(SORVELA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
