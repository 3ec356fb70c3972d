# pxwin: pxhost's command line (host/tool/cli.h) as a Windows program over LoadLibraryA, for
# Wine and Windows. Built by the pe flavour: host/windows, which defines the Windows loading
# code (pixlet_dll_api), includes this file.
include(${CMAKE_CURRENT_LIST_DIR}/cli_sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tool/formats.cmake)
# Static zlib from libz-mingw-w64-dev, so that pxwin.exe needs no zlib1.dll beside it.
find_library(PIXLET_MINGW_ZLIB NAMES libz.a REQUIRED)
enable_language(RC)
add_executable(pxwin
  ${PIXLET_CLI_DIR}/pxwin.cpp
  ${PIXLET_CLI_DIR}/pxwin.rc
  ${PIXLET_CLI_DIR}/platform_win32.cpp
  ${PIXLET_CLI_SOURCES}
  ${PIXLET_FORMAT_COMMON}
  ${PIXLET_FORMAT_DIR}/formats/pxwin_formats.cpp
  ${PIXLET_FORMAT_DIR}/formats/png_stb_format.cpp)
target_include_directories(pxwin PRIVATE ${PIXLET_CLI_DIR} ${PIXLET_FORMAT_DIR})
target_include_directories(pxwin SYSTEM PRIVATE ${PIXLET_STB_INCLUDE_DIR})
target_compile_definitions(pxwin PRIVATE PIXLET_VERSION="${PIXLET_VERSION}")
target_link_libraries(pxwin PRIVATE pixlet_dll_api ${PIXLET_MINGW_ZLIB} shell32)
set_source_files_properties(${PIXLET_CLI_DIR}/pxwin.rc PROPERTIES
  OBJECT_DEPENDS ${PIXLET_CLI_DIR}/pxwin.manifest)
pixlet_deliver(pxwin)
install(PROGRAMS $<TARGET_FILE:pxwin> DESTINATION ${PIXLET_INSTALL_BINDIR})
add_dependencies(pxwin pixlet)
