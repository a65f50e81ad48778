# Compiles one source the way a plug-in author would and checks the outcome:
#   cmake -DCOMPILER=<cc> -DFLAGS=<;-list> -DSOURCE=<file> [-DMESSAGE=<regex>] -P compile_check.cmake
# Without MESSAGE the compile must succeed without a single diagnostic; with MESSAGE it must
# fail with exactly one error, and that error must match MESSAGE.
execute_process(COMMAND ${COMPILER} ${FLAGS} -fsyntax-only ${SOURCE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
string(REGEX MATCHALL "error:[^\n]*" errors "${output}")
list(LENGTH errors error_count)
if(NOT DEFINED MESSAGE)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "${SOURCE} does not compile cleanly (${result}):\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but should have stopped with \"${MESSAGE}\"")
elseif(NOT error_count EQUAL 1 OR NOT errors MATCHES "${MESSAGE}")
  message(FATAL_ERROR "${SOURCE} should fail with exactly one error matching \"${MESSAGE}\", got:\n${output}")
endif()
