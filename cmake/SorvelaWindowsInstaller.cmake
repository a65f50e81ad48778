# The Windows installer, made with `cpack -G NSIS` from the build: zephan-<version>-windows-x86_64.exe
# installs the tree the zip holds into Program Files\Zephan (also silently, with /S), adds a
# Start-menu shortcut and an entry in the list of installed programs, and leaves an uninstaller
# that removes exactly the files it installed. The script is NSIS.template.in beside this file;
# CPack fills in the lists of files and folders.
set(CPACK_PACKAGE_INSTALL_DIRECTORY Zephan)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Zephan)
set(CPACK_NSIS_PACKAGE_NAME Zephan)
set(CPACK_NSIS_DISPLAY_NAME Zephan)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/shell/icons/zephan.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME zephan.exe)
# One tree, whatever components the install rules name.
set(CPACK_MONOLITHIC_INSTALL ON)
