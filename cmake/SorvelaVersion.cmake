# The kit's version has one home, <sorvela/core.h>, where plug-ins test it at compile time;
# the project, the packages and the CMake package take it from there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/sorvela/core.h sorvela_version_lines
  REGEX "^#define SORVELA_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(part MAJOR MINOR PATCH)
  if(NOT sorvela_version_lines MATCHES "SORVELA_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "include/sorvela/core.h defines no SORVELA_VERSION_${part}")
  endif()
  set(sorvela_version_${part} ${CMAKE_MATCH_1})
endforeach()
set(SORVELA_HEADER_VERSION ${sorvela_version_MAJOR}.${sorvela_version_MINOR}.${sorvela_version_PATCH})
