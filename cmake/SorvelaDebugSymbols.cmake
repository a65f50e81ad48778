# Used at install time when the packages are made: sorvela_strip_installed(<paths>) strips
# installed binaries the way Debian does, comment and note sections included;
# sorvela_split_debug_symbols(<files>) writes the debug symbols of the same binaries, taken
# from the build tree, into lib/debug/.build-id/<xx>/<rest>.debug, where debuggers find them
# by the build ID that both keep. Paths are relative to the install prefix.
function(sorvela_build_id file out)
  execute_process(COMMAND readelf -n ${file} OUTPUT_VARIABLE notes RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build ID")
  endif()
  set(${out} ${CMAKE_MATCH_1}/${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

function(sorvela_split_debug_symbols)
  foreach(file IN LISTS ARGN)
    sorvela_build_id(${file} id)
    set(debug_file $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${id}.debug)
    get_filename_component(folder ${debug_file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections ${file} ${debug_file}
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "objcopy could not keep the debug symbols of ${file}")
    endif()
    file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    message(STATUS "Debug symbols: ${debug_file}")
  endforeach()
endfunction()

function(sorvela_strip_installed)
  foreach(path IN LISTS ARGN)
    set(file $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${path})
    execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note ${file}
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "strip failed on ${file}")
    endif()
  endforeach()
endfunction()
