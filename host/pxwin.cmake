# pxwin: pxhost's command line (host/tools/cli.h) as a Windows program over LoadLibraryA, for
# Wine and Windows. Built by the pe flavour, which includes this file where the Windows
# loading code (pixlet_dll_api) is defined.
include(${CMAKE_CURRENT_LIST_DIR}/cli_sources.cmake)
# Static zlib from libz-mingw-w64-dev, so that pxwin.exe needs no zlib1.dll beside it.
find_library(PIXLET_MINGW_ZLIB NAMES libz.a REQUIRED)
add_executable(pxwin
  ${PIXLET_CLI_DIR}/pxwin.cpp
  ${PIXLET_CLI_DIR}/platform_win32.cpp
  ${PIXLET_CLI_SOURCES})
target_include_directories(pxwin PRIVATE ${PIXLET_CLI_DIR})
target_include_directories(pxwin SYSTEM PRIVATE ${PIXLET_STB_INCLUDE_DIR})
target_compile_definitions(pxwin PRIVATE PIXLET_VERSION="${PROJECT_VERSION}")
target_link_libraries(pxwin PRIVATE pixlet_dll_api ${PIXLET_MINGW_ZLIB})
pixlet_deliver(pxwin)
if(TARGET pixlet)
  add_dependencies(pxwin pixlet)
endif()
