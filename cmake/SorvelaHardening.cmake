# The hardening a distribution builds with, for every ELF object of ours: stack protector,
# fortified libc calls where the compiler optimises (they need it), a read-only GOT bound at
# start-up. Sanitizer builds leave the fortified calls out, which would hide accesses from them.
# SORVELA_FORTIFIED tells the package test whether this build can have them at all.
set(SORVELA_FORTIFIED OFF)
if(NOT WIN32)
  add_compile_options(-fstack-protector-strong)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
      set(SORVELA_FORTIFIED ON)
    endif()
  endif()
  add_link_options(LINKER:-z,relro,-z,now)
endif()
