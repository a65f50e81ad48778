# sorvela_layer_headers(<target> <folder>): the headers of <folder>, spelled "<folder>/name.h",
# reach the target's own sources and the targets that link it, and no one else. Each layer gets
# an include root of its own in the build tree holding only a link to its folder, so a layer
# cannot include a header of a layer it does not link.
function(sorvela_layer_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
