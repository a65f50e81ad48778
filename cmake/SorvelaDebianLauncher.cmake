# Run by CPack while it stages the Debian package: puts the command `zephan` on the PATH as a
# link to the host, which itself stays beside its plugins folder.
file(RELATIVE_PATH target /usr/bin ${CPACK_PACKAGING_INSTALL_PREFIX}/bin/zephan)
file(MAKE_DIRECTORY $ENV{DESTDIR}/usr/bin)
file(CREATE_LINK ${target} $ENV{DESTDIR}/usr/bin/zephan SYMBOLIC)
