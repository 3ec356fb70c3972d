# What an install gives a host developer and a user: pxhost, the loader library and its
# headers, and the descriptions of them for find_package(pixlet) and pkg-config (pixlet-host).
include(CMakePackageConfigHelpers)
set(package_dir ${PIXLET_INSTALL_CMAKEDIR})

install(TARGETS pxhost RUNTIME DESTINATION ${PIXLET_INSTALL_BINDIR})
install(TARGETS pxhost_loader pixlet_headers EXPORT pixletTargets
  ARCHIVE DESTINATION ${PIXLET_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/include/pxhost
  DESTINATION ${PIXLET_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT pixletTargets NAMESPACE pixlet:: DESTINATION ${package_dir})

set(PIXLET_PACKAGE_DLLDIR ${PIXLET_INSTALL_DLLDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/pixletConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/pixletConfig.cmake
  INSTALL_DESTINATION ${package_dir} PATH_VARS PIXLET_PACKAGE_DLLDIR)
# The consumer's own word size does not matter: pixlet::host makes its program 32-bit.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pixletConfigVersion.cmake
  VERSION ${PIXLET_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pixletConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/pixletConfigVersion.cmake DESTINATION ${package_dir})

# The prefix, seen from the folder of the .pc file.
file(RELATIVE_PATH PIXLET_PC_TO_PREFIX /prefix/${PIXLET_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/pixlet-host.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/pixlet-host.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pixlet-host.pc
  DESTINATION ${PIXLET_INSTALL_LIBDIR}/pkgconfig)

# The manual pages, compressed as Debian keeps them (man reads them so anywhere); pxwin's
# program file is pxwin.exe, so its page has that name too. The bash completion of pxhost.
set(PIXLET_INSTALL_MANDIR share/man/man1)
set(pages)
foreach(page pxhost pxwin)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c \"$0\" >\"$1\"" ${CMAKE_CURRENT_LIST_DIR}/man/${page}.1 ${gz}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/man/${page}.1 VERBATIM)
  list(APPEND pages ${gz})
endforeach()
add_custom_target(pxhost_manual_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${PIXLET_INSTALL_MANDIR})
install(CODE "file(CREATE_LINK pxwin.1.gz
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PIXLET_INSTALL_MANDIR}/pxwin.exe.1.gz\" SYMBOLIC)")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completion/pxhost.bash
  DESTINATION share/bash-completion/completions RENAME pxhost)
