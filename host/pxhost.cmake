# pxhost: the command-line host for people (exports, imports, load, convert, batch, gallery),
# put into the bin folder beside pixlet.dll and the substitutes that it finds there. pxwin
# (host/pxwin.cmake) is the same command line built for Windows.
include(${CMAKE_CURRENT_LIST_DIR}/cli_sources.cmake)
find_package(ZLIB REQUIRED)
add_executable(pxhost
  ${CMAKE_CURRENT_LIST_DIR}/tools/pxhost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/pixlet_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/platform_posix.cpp
  ${PIXLET_CLI_SOURCES})
target_include_directories(pxhost PRIVATE ${CMAKE_SOURCE_DIR}/pixlet)
target_include_directories(pxhost SYSTEM PRIVATE ${PIXLET_STB_INCLUDE_DIR})
target_compile_definitions(pxhost PRIVATE PIXLET_VERSION="${PROJECT_VERSION}")
target_link_libraries(pxhost PRIVATE pxhost_loader ZLIB::ZLIB)
target_compile_options(pxhost PRIVATE -Wall -Wextra)
pixlet_deliver(pxhost)
