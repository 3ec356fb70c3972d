# pxhost: the command-line host for people (exports, imports, load, convert, batch, gallery),
# put into the bin folder beside pixlet.dll and the substitutes that it finds there. pxwin
# (host/pxwin.cmake) is the same command line built for Windows.
include(${CMAKE_CURRENT_LIST_DIR}/cli_sources.cmake)
# Static zlib (zlib1g-dev:i386), so that the installed pxhost needs no 32-bit libz beside it.
find_library(PIXLET_HOST_ZLIB NAMES libz.a REQUIRED)
add_executable(pxhost
  ${CMAKE_CURRENT_LIST_DIR}/tools/pxhost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/platform_posix.cpp
  ${PIXLET_CLI_SOURCES})
target_link_libraries(pxhost PRIVATE pxhost_loader pxtool_formats ${PIXLET_HOST_ZLIB})
target_compile_options(pxhost PRIVATE -Wall -Wextra)
target_compile_definitions(pxhost PRIVATE PIXLET_VERSION="${PIXLET_VERSION}")
pixlet_deliver(pxhost)
