# sorvela_layer_headers(<target> <folder> [DOOR <header>...]): the headers of <folder>, spelled
# "<folder>/name.h", reach the target's own sources and the targets that link it, and no one
# else. Each target gets an include root of its own in the build tree holding only a link to its
# folder, so a layer cannot include a header of a layer it does not link.
#
# With DOOR, the targets that link it see only the named headers (the layer's door), while its
# own sources still see the whole folder; sorvela_layer_internals then opens the rest to tests.
function(sorvela_layer_headers target folder)
  cmake_parse_arguments(L "" "" "DOOR" ${ARGN})
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL INTERFACE_LIBRARY)
    set(scope INTERFACE)
  endif()
  if(NOT L_DOOR)
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/layers/${folder}>)
    sorvela_folder_root(${folder})
    return()
  endif()
  set(door ${CMAKE_BINARY_DIR}/layers/doors/${target})
  file(REMOVE_RECURSE ${door})
  file(MAKE_DIRECTORY ${door}/${folder})
  foreach(header ${L_DOOR})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${header})
      message(FATAL_ERROR "${target}: the door names ${folder}/${header}, which does not exist")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${door}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${door}>)
  if(NOT scope STREQUAL INTERFACE)
    sorvela_folder_root(${folder})
    target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/layers/${folder})
  endif()
endfunction()

# sorvela_layer_internals(<target> <folder>): <target>_internals, which links <target> and opens
# every header of <folder> behind its door; for the layer's tests, benchmarks and fuzz targets.
function(sorvela_layer_internals target folder)
  add_library(${target}_internals INTERFACE)
  target_include_directories(${target}_internals INTERFACE ${CMAKE_BINARY_DIR}/layers/${folder})
  target_link_libraries(${target}_internals INTERFACE ${target})
endfunction()

# The include root that holds the whole of <folder>.
function(sorvela_folder_root folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
endfunction()
