# The Debian packages of the Linux build, one per install component, installed under /usr:
#   zephan                 the host in /usr/lib/zephan, /usr/bin/zephan, the runtime libraries, the manual page
#   zephan-gtk             the GTK 4 desktop backend, the desktop entry and the icon, recommended by zephan
#   zephan-dev             the headers, the CMake package, the pkg-config files, the authors' guides
#   zephan-samples         the sample plug-ins, which a real suite's package replaces
#   zephan-dbgsym, zephan-gtk-dbgsym, zephan-samples-dbgsym
#                          the debug symbols stripped from the binaries of the three, by build ID
set(packaging ${PROJECT_SOURCE_DIR}/packaging/debian)
set(staged ${CMAKE_CURRENT_BINARY_DIR}/debian)

# Debian ships the changelog and the manual page compressed, without a time stamp.
find_program(SORVELA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${staged}/changelog.gz ${staged}/zephan.1.gz ${staged}/zephan-inspect.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
  COMMAND ${SORVELA_GZIP} -9nc ${packaging}/changelog > ${staged}/changelog.gz
  COMMAND ${SORVELA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/zephan.1 > ${staged}/zephan.1.gz
  COMMAND ${SORVELA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/zephan-inspect.1 > ${staged}/zephan-inspect.1.gz
  DEPENDS ${packaging}/changelog ${PROJECT_SOURCE_DIR}/docs/zephan.1 ${PROJECT_SOURCE_DIR}/docs/zephan-inspect.1
  VERBATIM)
add_custom_target(debian_package_files ALL
  DEPENDS ${staged}/changelog.gz ${staged}/zephan.1.gz ${staged}/zephan-inspect.1.gz)

# The changelog's newest entry names the version being packaged.
file(STRINGS ${packaging}/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^zephan \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${newest_entry}\", not with version ${PROJECT_VERSION}")
endif()

install(FILES ${staged}/zephan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${staged}/zephan-inspect.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/docs/plugin-authors.md ${PROJECT_SOURCE_DIR}/docs/module-authors.md
  ${PROJECT_SOURCE_DIR}/docs/trace-example.png DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zephan-dev COMPONENT development)
# The complete example the guides quote, as it stands: it builds against the installed kit.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/out-of-tree/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zephan-dev/examples
  COMPONENT development)

# sorvela_debian_package(<component> <package> [EXCLUDE_FROM_ALL]): the component becomes the
# package <package>, with its copyright file, its changelog and packaging/debian/<package>.lintian-overrides
# where there is one.
macro(sorvela_debian_package component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${packaging}/copyright ${staged}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component} ${ARGN})
  if(EXISTS ${packaging}/${package}.lintian-overrides)
    install(FILES ${packaging}/${package}.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME ${package} COMPONENT ${component} ${ARGN})
  endif()
endmacro()

# sorvela_debug_symbols(<component> <package> <built binaries> <installed paths>): the
# component's binaries are stripped when the install strips (cpack does, see below), and the
# component <component>_debug, package <package>-dbgsym, holds their symbols. A plain install
# leaves the binaries as built and installs no symbols.
function(sorvela_debug_symbols component package built installed)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SorvelaDebugSymbols.cmake)
  install(CODE "include(\"${script}\")\nif(CMAKE_INSTALL_DO_STRIP)\n  sorvela_strip_installed(\"${installed}\")\nendif()"
    COMPONENT ${component})
  install(CODE "include(\"${script}\")\nsorvela_split_debug_symbols(\"${built}\")"
    COMPONENT ${component}_debug EXCLUDE_FROM_ALL)
  sorvela_debian_package(${component}_debug ${package}-dbgsym EXCLUDE_FROM_ALL)
  set(debug CPACK_DEBIAN_${upper})  # the macro's, of <component>_debug
  set(${debug}_PACKAGE_NAME ${package}-dbgsym PARENT_SCOPE)
  set(${debug}_PACKAGE_SECTION debug PARENT_SCOPE)
  set(${debug}_PACKAGE_DEPENDS "${package} (= ${PROJECT_VERSION})" PARENT_SCOPE)
  set(${debug}_PACKAGE_SHLIBDEPS OFF PARENT_SCOPE)
  set(${debug}_DESCRIPTION "debug symbols for ${package}
The debug symbols of the binaries in ${package}, under
/usr/lib/debug/.build-id, where debuggers such as gdb find them by the build
ID of each binary. Needed only to debug zephan or its plug-ins." PARENT_SCOPE)
endfunction()

sorvela_debian_package(runtime zephan)
sorvela_debian_package(development zephan-dev)
sorvela_debian_package(samples zephan-samples)

set(host_built $<TARGET_FILE:zephan> $<TARGET_FILE:sorvela_platform> $<TARGET_FILE:sorvela_forms>)
set(host_installed ${SORVELA_INSTALL_APPDIR}/$<TARGET_FILE_NAME:zephan>
    ${SORVELA_INSTALL_LINKDIR}/$<TARGET_FILE_NAME:sorvela_platform> ${SORVELA_INSTALL_LINKDIR}/$<TARGET_FILE_NAME:sorvela_forms>)
sorvela_debug_symbols(runtime zephan "${host_built}" "${host_installed}")
sorvela_debug_symbols(development zephan-dev $<TARGET_FILE:zephan-inspect>
  ${SORVELA_INSTALL_APPDIR}/$<TARGET_FILE_NAME:zephan-inspect>)
set(components runtime development samples runtime_debug development_debug samples_debug)
if(TARGET sorvela_forms_gtk)
  sorvela_debian_package(desktop zephan-gtk)
  sorvela_debug_symbols(desktop zephan-gtk $<TARGET_FILE:sorvela_forms_gtk>
    ${SORVELA_INSTALL_LINKDIR}/$<TARGET_FILE_NAME:sorvela_forms_gtk>)
  list(APPEND components desktop desktop_debug)
endif()
set(samples_built)
set(samples_installed)
foreach(sample IN LISTS SORVELA_SAMPLE_PLUGINS)
  list(APPEND samples_built $<TARGET_FILE:${sample}>)
  list(APPEND samples_installed ${SORVELA_INSTALL_PLUGINDIR}/$<TARGET_FILE_NAME:${sample}>)
endforeach()
sorvela_debug_symbols(samples zephan-samples "${samples_built}" "${samples_installed}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zephan)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps computes what the binaries need. The samples link the host's libraries,
# which it finds in the build tree: they come with the zephan package, required below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${SORVELA_BUILD_APPDIR}/libs)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS zephan-samples)
if(TARGET sorvela_forms_gtk)
  # Recommended, not required: without it the host runs headless, so a server install can do
  # without GTK (apt-get --no-install-recommends).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS zephan-gtk)
endif()
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "host of the Sorvela softphone suite
zephan is the host process of the Sorvela softphone suite. It holds no
telephony and no window of its own: it loads one native telephony plug-in and
eight modules from /usr/lib/zephan/plugins, hands each of them the same
function table, keeps one registry of named services and one of hookable
events for all of them, carries their calls to the main thread, shuts their
worker threads down in order and runs the main window that one of the modules
creates.
.
A later start whose first argument holds call= or drop= hands its command
line to the running instance. The plug-ins themselves come in other packages,
such as zephan-samples. On a desktop the windows come with zephan-gtk; without
it zephan runs headless.")

# The backend's interface to the forms library is internal, so it needs exactly this host.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "zephan (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "GTK 4 desktop for the zephan host
With this package, zephan, the host of the Sorvela softphone suite, shows its
main window and its message boxes as GTK 4 windows on an X11 or Wayland
display, and appears in the desktop's application menu. Without it, or
without a display, zephan runs headless.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zephan (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "plug-in author kit for the zephan host
The headers, the CMake package (find_package(sorvela)) and the pkg-config
files (sorvela, sorvela-forms) for writing native telephony plug-ins and
modules for zephan, the host of the Sorvela softphone suite, in C or C++, with
the guides for plug-in and module authors and a complete example.
.
zephan-inspect lists what a plug-in registers when the host starts it, and
runs the installed host with an author's own build in place of one plug-in.")

set(CPACK_DEBIAN_SAMPLES_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_SAMPLES_PACKAGE_DEPENDS "zephan (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SAMPLES_DESCRIPTION "sample plug-ins for the zephan host
A sample native telephony plug-in, a sample main window and seven sample
feature modules for zephan, the host of the Sorvela softphone suite, under the
fixed file names the host loads. They show the host at work without a real
suite, whose package provides these file names instead.")
