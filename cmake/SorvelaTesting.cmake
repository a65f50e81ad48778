# GoogleTest: the installed package natively, its sources for the cross build.
if(WIN32)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Newer GoogleTest sources define these aliases themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
endif()

# Every test program runs under a time limit, so a hang is a failure and not a stuck run.
set(SORVELA_TEST_TIMEOUT 300 CACHE STRING "Seconds one test program may run")

# sorvela_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [LABELS <l...>]
#                  [SHARDS <n>] [ENVIRONMENT <var=value...>])
# SHARDS splits the program's cases into n tests that ctest may run at once (GoogleTest's own
# sharding, so every case runs in exactly one of them): for programs of slow, independent cases.
function(sorvela_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} sorvela_test_headers GTest::gtest GTest::gtest_main)
  sorvela_warnings(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${SORVELA_TEST_TIMEOUT})
  endif()
  set(tests)
  if(T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${T_NAME}.${shard} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME}.${shard} PROPERTIES
        ENVIRONMENT "${T_ENVIRONMENT};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${T_NAME}.${shard})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(T_ENVIRONMENT)
      set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    set(tests ${T_NAME})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The developer's own debug and trace settings must not change what a test sees.
  set(environment "SORVELA_DEBUG=unset:;SORVELA_TRACE=unset:")
  if(NOT WIN32)
    # Headless unless a test starts a display of its own: a desktop around the test run must
    # not turn the host's message boxes into dialogs nobody answers.
    list(APPEND environment "DISPLAY=unset:" "WAYLAND_DISPLAY=unset:")
  endif()
  set_tests_properties(${tests} PROPERTIES ENVIRONMENT_MODIFICATION "${environment}")
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# sorvela_forms_beside(<name> <targets...>): Windows finds a program's libraries beside it, so
# the forms library is copied next to these test programs before they run.
function(sorvela_forms_beside name)
  if(WIN32)
    add_custom_target(${name}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:sorvela_forms> ${CMAKE_CURRENT_BINARY_DIR})
    foreach(target ${ARGN})
      add_dependencies(${target} ${name})
    endforeach()
  endif()
endfunction()
