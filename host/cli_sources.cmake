# The command-line module that pxhost (host/pxhost.cmake) and pxwin (host/pxwin.cmake) share:
# each adds its own main, platform file and way to reach pixlet.
set(PIXLET_CLI_DIR ${CMAKE_CURRENT_LIST_DIR}/tool)
set(PIXLET_CLI_SOURCES
  ${PIXLET_CLI_DIR}/arguments.cpp
  ${PIXLET_CLI_DIR}/batch.cpp
  ${PIXLET_CLI_DIR}/bmp_header.cpp
  ${PIXLET_CLI_DIR}/crc32.cpp
  ${PIXLET_CLI_DIR}/verbs.cpp
  ${PIXLET_CLI_DIR}/gallery.cpp
  ${PIXLET_CLI_DIR}/image_files.cpp
  ${PIXLET_CLI_DIR}/file_record.cpp
  ${PIXLET_CLI_DIR}/load_reasons.cpp
  ${PIXLET_CLI_DIR}/installed_dlls.cpp
  ${PIXLET_CLI_DIR}/output_files.cpp
  ${PIXLET_CLI_DIR}/words.cpp)
# pxwin writes PNG through stb_image_write (libstb-dev); pxhost through libpng.
set(PIXLET_STB_INCLUDE_DIR /usr/include/stb CACHE PATH "Folder of stb_image_write.h (libstb-dev)")
