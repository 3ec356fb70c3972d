# What an install gives a host developer and a user: pxhost, the loader library and its
# headers, and the descriptions of them for find_package(pixlet) and pkg-config (pixlet-host).
include(CMakePackageConfigHelpers)
set(package_dir ${PIXLET_INSTALL_LIBDIR}/cmake/pixlet)

install(TARGETS pxhost RUNTIME DESTINATION ${PIXLET_INSTALL_BINDIR})
install(TARGETS pxhost_loader pixlet_headers EXPORT pixletTargets
  ARCHIVE DESTINATION ${PIXLET_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/include/pxhost
  DESTINATION ${PIXLET_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT pixletTargets NAMESPACE pixlet:: DESTINATION ${package_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/pixletConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/pixletConfig.cmake
  INSTALL_DESTINATION ${package_dir} PATH_VARS PIXLET_INSTALL_DLLDIR)
# The consumer's own word size does not matter: pixlet::host makes its program 32-bit.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pixletConfigVersion.cmake
  VERSION ${PIXLET_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pixletConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/pixletConfigVersion.cmake DESTINATION ${package_dir})

configure_file(${CMAKE_CURRENT_LIST_DIR}/package/pixlet-host.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/pixlet-host.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pixlet-host.pc
  DESTINATION ${PIXLET_INSTALL_LIBDIR}/pkgconfig)
