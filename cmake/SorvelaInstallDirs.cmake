# Where `cmake --install` puts things, relative to the prefix (the packages' /usr, or a prefix of
# the user's choice); the install rules (SorvelaInstall) and the install tests use these.
#
# The host finds its plug-ins in plugins/ beside its executable, so the executable, its
# plugins folder and on Windows every DLL it needs go into one application folder.
include(GNUInstallDirs)

if(WIN32)
  # A Windows user unpacks the zip and runs zephan.exe: the application folder is the top.
  set(SORVELA_INSTALL_APPDIR .)
  # Import libraries, which modules link.
  set(SORVELA_INSTALL_LINKDIR ${CMAKE_INSTALL_LIBDIR})
  set(SORVELA_INSTALL_ARCHLIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  # A program folder of its own, as Debian keeps programs that need files beside them
  # (/usr/lib/zephan); bin/zephan links to the host. The shared libraries are for the host and
  # its plug-ins, not for general use, so they stay inside it too, in a folder of their own
  # that the dynamic linker's cache does not cover.
  set(SORVELA_INSTALL_APPDIR lib/zephan)
  set(SORVELA_INSTALL_LINKDIR ${SORVELA_INSTALL_APPDIR}/libs)
  # The CMake package and the pkg-config files go where the platform's tools look for this
  # architecture's (lib/x86_64-linux-gnu on Debian).
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(SORVELA_INSTALL_ARCHLIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
  else()
    set(SORVELA_INSTALL_ARCHLIBDIR ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
set(SORVELA_INSTALL_PLUGINDIR ${SORVELA_INSTALL_APPDIR}/plugins)
set(SORVELA_INSTALL_CMAKEDIR ${SORVELA_INSTALL_ARCHLIBDIR}/cmake/sorvela)
set(SORVELA_INSTALL_PKGCONFIGDIR ${SORVELA_INSTALL_ARCHLIBDIR}/pkgconfig)

# The build tree's host folder, laid out as the installed one: libs/ and plugins/ beside the
# executable (cmake/SorvelaInstall.cmake puts the files there).
set(SORVELA_BUILD_APPDIR ${CMAKE_BINARY_DIR}/shell)
