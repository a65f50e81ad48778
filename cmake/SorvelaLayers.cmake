# sorvela_layer_headers(<target> <folder> [DOOR <header>...]): the headers of <folder>, spelled
# "<folder>/name.h", reach the target's own sources and the targets that link it, and no one
# else. Each target gets an include root of its own in the build tree holding only a link to its
# folder, or with DOOR only links to the named headers, so a layer cannot include a header of a
# layer it does not link, nor one that the layer below keeps behind its door.
function(sorvela_layer_headers target folder)
  cmake_parse_arguments(L "" "" "DOOR" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${root})
  if(L_DOOR)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${L_DOOR})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
