# pxhost: the command-line host for people (exports, imports, load, convert, batch), put into
# the bin folder beside pixlet.dll and the substitutes that it finds there.
add_executable(pxhost
  ${CMAKE_CURRENT_LIST_DIR}/tools/pxhost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/image_files.cpp)
target_link_libraries(pxhost PRIVATE pxhost_loader)
target_compile_options(pxhost PRIVATE -Wall -Wextra)
target_compile_definitions(pxhost PRIVATE PIXLET_VERSION="${PIXLET_VERSION}")
pixlet_deliver(pxhost)
