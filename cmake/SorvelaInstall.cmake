# What `cmake --install` lays out, the package that plug-in and module authors build against
# (find_package(sorvela) and pkg-config), and the distributable packages (Debian packages of
# the Linux build, a zip of the Windows build), in the places of SorvelaInstallDirs. Install
# components: "runtime" (the host and its libraries), "desktop" (the GTK backend with the
# desktop entry and its icon), "development" (the author kit), "samples" (the sample plug-ins);
# on Linux each becomes a Debian package of its own.
include(CMakePackageConfigHelpers)

# Installed binaries find the installed shared libraries relative to themselves, so the tree
# can be moved (a --prefix of the user's choice, the Debian packages' /usr). The build tree
# lays the host out as installed (sorvela_build_folder) and its binaries carry these run paths
# too: a build-tree run path that the install edits is padded with an empty entry, which the
# loader reads as the current folder, so a host started elsewhere would load libraries from there.
function(sorvela_runpath_to_libraries targets folder)
  file(RELATIVE_PATH relative /${folder} /${SORVELA_INSTALL_LINKDIR})
  if(relative)
    set(relative /${relative})
  endif()
  set_target_properties(${targets} PROPERTIES INSTALL_RPATH "$ORIGIN${relative}" BUILD_WITH_INSTALL_RPATH ON)
endfunction()
# Puts the targets' files where the build tree's host has the install folder `folder`.
function(sorvela_build_folder targets folder)
  if(NOT WIN32)
    file(RELATIVE_PATH relative /${SORVELA_INSTALL_APPDIR} /${folder})
    set_target_properties(${targets} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SORVELA_BUILD_APPDIR}/${relative}
                                                RUNTIME_OUTPUT_DIRECTORY ${SORVELA_BUILD_APPDIR}/${relative})
  endif()
endfunction()
sorvela_build_folder("sorvela_platform;sorvela_forms" ${SORVELA_INSTALL_LINKDIR})
sorvela_runpath_to_libraries(zephan ${SORVELA_INSTALL_APPDIR})
sorvela_runpath_to_libraries("${SORVELA_SAMPLE_PLUGINS}" ${SORVELA_INSTALL_PLUGINDIR})
sorvela_runpath_to_libraries(sorvela_forms ${SORVELA_INSTALL_LINKDIR})

# Versioned sonames: a plug-in built against one version keeps loading while the ABI stays.
if(NOT WIN32)
  set_target_properties(sorvela_platform sorvela_forms PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# Debian wants shared objects, plug-ins included, not marked executable.
set(shared_object_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# --- the host and its sample plug-ins ---
install(TARGETS zephan RUNTIME DESTINATION ${SORVELA_INSTALL_APPDIR} COMPONENT runtime)
if(NOT WIN32)
  # The command on the PATH: a relative link, so that it holds in any prefix (and Debian wants
  # links within /usr relative).
  file(RELATIVE_PATH bin_to_host /${CMAKE_INSTALL_BINDIR} /${SORVELA_INSTALL_APPDIR}/zephan)
  file(CREATE_LINK ${bin_to_host} ${CMAKE_CURRENT_BINARY_DIR}/zephan-command SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zephan-command DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME zephan
    COMPONENT runtime)
endif()
if(TARGET zephan-inspect)
  # The author's look into the host, beside the host it starts privately with --run.
  sorvela_runpath_to_libraries(zephan-inspect ${SORVELA_INSTALL_APPDIR})
  sorvela_build_folder(zephan-inspect ${SORVELA_INSTALL_APPDIR})
  install(TARGETS zephan-inspect RUNTIME DESTINATION ${SORVELA_INSTALL_APPDIR} COMPONENT development)
  file(RELATIVE_PATH bin_to_inspect /${CMAKE_INSTALL_BINDIR} /${SORVELA_INSTALL_APPDIR}/zephan-inspect)
  file(CREATE_LINK ${bin_to_inspect} ${CMAKE_CURRENT_BINARY_DIR}/zephan-inspect-command SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zephan-inspect-command DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME zephan-inspect COMPONENT development)
endif()
if(TARGET sorvela_forms_gtk)
  # The desktop backend, which the forms library loads from beside itself when there is a
  # display: a component of its own, so that a headless install needs no GTK.
  sorvela_runpath_to_libraries(sorvela_forms_gtk ${SORVELA_INSTALL_LINKDIR})
  sorvela_build_folder(sorvela_forms_gtk ${SORVELA_INSTALL_LINKDIR})
  install(TARGETS sorvela_forms_gtk LIBRARY DESTINATION ${SORVELA_INSTALL_LINKDIR} COMPONENT desktop
    PERMISSIONS ${shared_object_permissions})
  # The desktop's application menu: the entry and the icon it names. They come with the
  # backend, since a host started from the menu without it would show no window at all.
  install(FILES ${PROJECT_SOURCE_DIR}/shell/zephan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/shell/icons/zephan.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
endif()
# The samples' import libraries are of no use to anyone, so they are left out.
install(TARGETS ${SORVELA_SAMPLE_PLUGINS}
  LIBRARY DESTINATION ${SORVELA_INSTALL_PLUGINDIR} COMPONENT samples PERMISSIONS ${shared_object_permissions}
  RUNTIME DESTINATION ${SORVELA_INSTALL_PLUGINDIR} COMPONENT samples
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sample_import_libraries EXCLUDE_FROM_ALL)

# --- what plug-in and module authors build against ---
target_include_directories(sorvela_headers INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(sorvela_forms INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(sorvela_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(sorvela_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(sorvela_forms PROPERTIES EXPORT_NAME forms)

# The public headers; the forms library's internal ones live beside its sources.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/sorvela ${PROJECT_SOURCE_DIR}/forms/include/sorvela
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
# On Windows sorvela_platform is an interface target over kernel32 and user32; on Linux it is
# our shared library, which the host and every plug-in load.
install(TARGETS sorvela_headers sorvela_platform sorvela_forms EXPORT sorvelaTargets
  RUNTIME DESTINATION ${SORVELA_INSTALL_APPDIR} COMPONENT runtime
  LIBRARY DESTINATION ${SORVELA_INSTALL_LINKDIR} COMPONENT runtime NAMELINK_COMPONENT development
    PERMISSIONS ${shared_object_permissions}
  ARCHIVE DESTINATION ${SORVELA_INSTALL_LINKDIR} COMPONENT development)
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
  # The libraries' folder is off the system's search path, so the plug-in records it.
  set(SORVELA_PC_PLATFORM_LIBS "-L\${libdir} -Wl,-rpath,\${libdir} -lsorvela_platform")
endif()
# The prefix is found from the file's own place, so a moved install needs no edit.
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
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zephan-${PROJECT_VERSION}-windows-x86_64)
else()
  include(SorvelaDebianPackage)
endif()
include(CPack)
