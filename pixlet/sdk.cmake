# The Windows SDK of pixlet.dll (pe flavour): what a Windows host links against instead of
# finding the exports with GetProcAddress.
#   pixlet.def        the exports under their decorated names, in the form MSVC's
#                     `lib /def:pixlet.def /machine:x86` takes to make pixlet.lib
#   libpixlet.dll.a   the mingw import library: a call to LoadBMP (symbol _LoadBMP@8)
#                     imports the export named _LoadBMP@8
#   pixletWindows.cmake  pixlet::pixlet for find_package(pixlet) in a WIN32 build
# Both definition files are written from pixlet/pixlet.def, which links the DLL and stays
# the one list of exports. A Linux install puts them beside the DLL in lib/pixlet; the
# component windows-sdk (`cpack -G ZIP`) lays them out as Windows hosts expect.
set(PIXLET_SDK_DIR ${CMAKE_BINARY_DIR}/sdk)
set(msvc_def "; pixlet.dll's exports: lib /def:pixlet.def /machine:x86 /out:pixlet.lib\n")
string(APPEND msvc_def "LIBRARY pixlet.dll\nEXPORTS\n")
set(mingw_def "LIBRARY pixlet.dll\nEXPORTS\n")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/pixlet.def export_lines REGEX "^\"_")
foreach(line ${export_lines})
  if(NOT line MATCHES "^\"_([A-Za-z]+)@([0-9]+)\"")
    message(FATAL_ERROR "pixlet.def: cannot read the export line '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1}@${CMAKE_MATCH_2})
  # MSVC takes a name with a leading underscore and an @ as fully decorated: the import
  # library's symbol and the imported name are both _NAME@N.
  string(APPEND msvc_def "    _${name}\n")
  # dlltool prefixes the underscore itself; `== _NAME@N` names the export it imports.
  string(APPEND mingw_def "    ${name} == _${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${PIXLET_SDK_DIR}/pixlet.def CONTENT "${msvc_def}")
file(CONFIGURE OUTPUT ${PIXLET_SDK_DIR}/mingw.def CONTENT "${mingw_def}")

string(REGEX REPLACE "gcc$" "dlltool" dlltool_name "${CMAKE_C_COMPILER}")
find_program(PIXLET_DLLTOOL NAMES ${dlltool_name} i686-w64-mingw32-dlltool REQUIRED)
add_custom_command(OUTPUT ${PIXLET_SDK_DIR}/libpixlet.dll.a
  COMMAND ${PIXLET_DLLTOOL} -m i386 -d ${PIXLET_SDK_DIR}/mingw.def
          -l ${PIXLET_SDK_DIR}/libpixlet.dll.a
  DEPENDS ${PIXLET_SDK_DIR}/mingw.def ${CMAKE_CURRENT_LIST_DIR}/pixlet.def
  COMMENT "Writing the mingw import library libpixlet.dll.a")
add_custom_target(pixlet_import_library ALL DEPENDS ${PIXLET_SDK_DIR}/libpixlet.dll.a)

# pixletWindows.cmake for a layout: the package's folder is lib/cmake/pixlet in both.
set(PIXLET_PACKAGE_DIR ${PIXLET_INSTALL_CMAKEDIR})
set(package_in ${CMAKE_SOURCE_DIR}/host/package)
function(pixlet_windows_package out dll implib)
  set(PIXLET_WINDOWS_DLL ${dll})
  set(PIXLET_WINDOWS_IMPLIB ${implib})
  configure_file(${package_in}/pixletWindows.cmake.in ${out} @ONLY)
endfunction()

# A Linux install: beside the DLL.
pixlet_windows_package(${PIXLET_SDK_DIR}/prefix/pixletWindows.cmake
  ${PIXLET_INSTALL_DLLDIR}/pixlet.dll ${PIXLET_INSTALL_DLLDIR}/libpixlet.dll.a)
install(FILES ${PIXLET_SDK_DIR}/pixlet.def ${PIXLET_SDK_DIR}/libpixlet.dll.a
  DESTINATION ${PIXLET_INSTALL_DLLDIR})
install(FILES ${PIXLET_SDK_DIR}/prefix/pixletWindows.cmake DESTINATION ${PIXLET_PACKAGE_DIR})

# The Windows layout (component windows-sdk, left out of a plain install): bin, include, lib,
# the package with pixlet::headers and pixlet::pixlet, the documents at the top.
set(sdk COMPONENT windows-sdk EXCLUDE_FROM_ALL)
install(FILES $<TARGET_FILE:pixlet> DESTINATION bin ${sdk})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pixlet.h DESTINATION include/pixlet ${sdk})
install(FILES ${PIXLET_SDK_DIR}/pixlet.def ${PIXLET_SDK_DIR}/libpixlet.dll.a
  DESTINATION lib ${sdk})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION . ${sdk})
install(TARGETS pixlet_headers EXPORT pixletTargets ${sdk})
install(EXPORT pixletTargets NAMESPACE pixlet:: DESTINATION ${PIXLET_PACKAGE_DIR} ${sdk})
pixlet_windows_package(${PIXLET_SDK_DIR}/zip/pixletWindows.cmake
  bin/pixlet.dll lib/libpixlet.dll.a)
include(CMakePackageConfigHelpers)
set(PIXLET_PACKAGE_DLLDIR bin)
configure_package_config_file(${package_in}/pixletConfig.cmake.in
  ${PIXLET_SDK_DIR}/zip/pixletConfig.cmake
  INSTALL_DESTINATION ${PIXLET_PACKAGE_DIR} PATH_VARS PIXLET_PACKAGE_DLLDIR)
write_basic_package_version_file(${PIXLET_SDK_DIR}/zip/pixletConfigVersion.cmake
  VERSION ${PIXLET_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PIXLET_SDK_DIR}/zip/pixletConfig.cmake ${PIXLET_SDK_DIR}/zip/pixletConfigVersion.cmake
  ${PIXLET_SDK_DIR}/zip/pixletWindows.cmake DESTINATION ${PIXLET_PACKAGE_DIR} ${sdk})
