# What `cmake --install` lays out, the package that plug-in and module authors build against
# (find_package(sorvela) and pkg-config), and the distributable packages (a Debian package of
# the Linux build, a zip of the Windows build).
#
# The host finds its plug-ins in plugins/ beside its executable, so the executable, and on
# Windows every DLL it needs, go into one application folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # A Windows user unpacks the zip and runs zephan.exe: the application folder is the top.
  set(SORVELA_INSTALL_APPDIR .)
else()
  set(SORVELA_INSTALL_APPDIR ${CMAKE_INSTALL_BINDIR})
endif()
set(SORVELA_INSTALL_PLUGINDIR ${SORVELA_INSTALL_APPDIR}/plugins)
set(SORVELA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/sorvela)
set(SORVELA_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed binaries find the installed shared libraries relative to themselves, so the tree
# can be moved (a --prefix of the user's choice, the Debian package's /opt/zephan).
file(RELATIVE_PATH app_to_lib /${SORVELA_INSTALL_APPDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH plugins_to_lib /${SORVELA_INSTALL_PLUGINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(zephan PROPERTIES INSTALL_RPATH "$ORIGIN/${app_to_lib}")
set_target_properties(${SORVELA_SAMPLE_PLUGINS} PROPERTIES INSTALL_RPATH "$ORIGIN/${plugins_to_lib}")
set_target_properties(sorvela_forms PROPERTIES INSTALL_RPATH "$ORIGIN")

# --- the host and its sample plug-ins ---
install(TARGETS zephan RUNTIME DESTINATION ${SORVELA_INSTALL_APPDIR} COMPONENT runtime)
# The samples' import libraries are of no use to anyone, so they are left out.
install(TARGETS ${SORVELA_SAMPLE_PLUGINS}
  LIBRARY DESTINATION ${SORVELA_INSTALL_PLUGINDIR} COMPONENT runtime
  RUNTIME DESTINATION ${SORVELA_INSTALL_PLUGINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sample_import_libraries EXCLUDE_FROM_ALL)

# --- what plug-in and module authors build against ---
target_include_directories(sorvela_headers INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(sorvela_forms INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(sorvela_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(sorvela_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(sorvela_forms PROPERTIES EXPORT_NAME forms)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/sorvela ${PROJECT_SOURCE_DIR}/forms/include/sorvela
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
# On Windows sorvela_platform is an interface target over kernel32 and user32; on Linux it is
# our shared library, which the host and every plug-in load.
install(TARGETS sorvela_headers sorvela_platform sorvela_forms EXPORT sorvelaTargets
  RUNTIME DESTINATION ${SORVELA_INSTALL_APPDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT sorvelaTargets NAMESPACE sorvela:: DESTINATION ${SORVELA_INSTALL_CMAKEDIR}
  COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sorvelaConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/sorvelaConfig.cmake
  INSTALL_DESTINATION ${SORVELA_INSTALL_CMAKEDIR}
  PATH_VARS SORVELA_INSTALL_PLUGINDIR)
# The function table and the module descriptor keep their layout within a major version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/sorvelaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sorvelaConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/sorvelaConfigVersion.cmake
  DESTINATION ${SORVELA_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: "sorvela" for plug-ins, "sorvela-forms" for modules that create forms.
if(WIN32)
  set(SORVELA_PC_PLATFORM_LIBS "-lkernel32 -luser32")
else()
  set(SORVELA_PC_PLATFORM_LIBS "-L\${libdir} -lsorvela_platform")
endif()
# The prefix is found from the file's own place, so a moved install or the package's
# /opt/zephan needs no edit.
file(RELATIVE_PATH SORVELA_PC_TO_PREFIX /${SORVELA_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" SORVELA_PC_TO_PREFIX "${SORVELA_PC_TO_PREFIX}")
foreach(pc sorvela sorvela-forms)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${SORVELA_INSTALL_PKGCONFIGDIR}
    COMPONENT development)
endforeach()

# --- packages ---
set(CPACK_PACKAGE_NAME zephan)
set(CPACK_PACKAGE_VENDOR "Sorvela")
# A placeholder until the project publishes a contact address.
set(CPACK_PACKAGE_CONTACT "Sorvela maintainers <maintainers@sorvela.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host of the Sorvela softphone suite, with its sample plug-ins and the plug-in author kit")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zephan-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  # The host looks for plugins/ beside its executable, which has no place in /usr/bin: the
  # package keeps the install layout under one folder of its own, and links /usr/bin/zephan.
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/zephan)
  set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/SorvelaDebianLauncher.cmake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  # Everything else the binaries need ships inside the package.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
