# pxhost: the command-line host for people (exports, imports, load, convert, batch, gallery),
# put into the bin folder beside pixlet.dll and the substitutes that it finds there. pxwin
# (host/pxwin.cmake) is the same command line built for Windows.
include(${CMAKE_CURRENT_LIST_DIR}/cli_sources.cmake)
# Debian's shared i386 zlib (zlib1g:i386), which the package depends on instead of carrying
# a copy of it.
find_library(PIXLET_HOST_SHARED_ZLIB NAMES libz.so REQUIRED)
set(PIXLET_HOST_ZLIB ${PIXLET_HOST_SHARED_ZLIB})
# pxhost's words for the session's reports and kernel names, which the host tests check too
# (as "tool/session_report.h").
add_library(pxhost_report STATIC ${PIXLET_CLI_DIR}/session_report.cpp)
target_include_directories(pxhost_report PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pxhost_report PUBLIC pxhost_loader)
target_compile_options(pxhost_report PRIVATE -Wall -Wextra)
add_executable(pxhost
  ${PIXLET_CLI_DIR}/pxhost.cpp
  ${PIXLET_CLI_DIR}/platform_posix.cpp
  ${PIXLET_CLI_DIR}/supervised_posix.cpp
  ${PIXLET_CLI_SOURCES})
target_link_libraries(pxhost PRIVATE pxhost_report pxhost_loader pxtool_formats ${PIXLET_HOST_ZLIB})
target_compile_options(pxhost PRIVATE -Wall -Wextra)
target_compile_definitions(pxhost PRIVATE PIXLET_VERSION="${PIXLET_VERSION}")
pixlet_deliver(pxhost)
