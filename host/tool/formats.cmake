# The picture formats besides BMP and the quantiser, for pxhost (every format through Debian's
# i386 libraries: libpng, libjpeg-turbo, giflib, libtiff, libwebp) and for pxwin (netpbm's by
# hand and PNG through stb_image_write, since Debian has no Windows builds of the libraries).
set(PIXLET_FORMAT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PIXLET_FORMAT_COMMON
  ${PIXLET_FORMAT_DIR}/formats/picture.cpp
  ${PIXLET_FORMAT_DIR}/formats/format_signatures.cpp
  ${PIXLET_FORMAT_DIR}/formats/netpbm_format.cpp
  ${PIXLET_FORMAT_DIR}/quantise.cpp
  ${PIXLET_FORMAT_DIR}/bmp_bridge.cpp
  ${PIXLET_FORMAT_DIR}/picture_input.cpp)

if(PIXLET_FLAVOR STREQUAL "host32")
  find_package(PkgConfig REQUIRED)
  # The i386 multiarch packages' pkg-config files, whatever the build machine's own are.
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
  set(pixlet_format_packages libpng libjpeg libtiff-4 libwebp)
  foreach(package ${pixlet_format_packages})
    pkg_check_modules(PIXLET_${package} QUIET ${package})
    if(NOT PIXLET_${package}_FOUND)
      message(FATAL_ERROR "pxhost needs the i386 build of ${package} (tools/deps.sh installs "
        "libpng-dev:i386 libjpeg62-turbo-dev:i386 libgif-dev:i386 libtiff-dev:i386 "
        "libwebp-dev:i386)")
    endif()
  endforeach()
  # giflib has a pkg-config file only in newer Debian releases: found as a library.
  find_library(PIXLET_GIF_LIBRARY NAMES gif PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
  if(NOT PIXLET_GIF_LIBRARY)
    message(FATAL_ERROR "pxhost needs the i386 build of giflib (libgif-dev:i386, tools/deps.sh)")
  endif()
  add_library(pxtool_formats STATIC ${PIXLET_FORMAT_COMMON}
    ${PIXLET_FORMAT_DIR}/formats/png_format.cpp
    ${PIXLET_FORMAT_DIR}/formats/jpeg_format.cpp
    ${PIXLET_FORMAT_DIR}/formats/gif_format.cpp
    ${PIXLET_FORMAT_DIR}/formats/tiff_format.cpp
    ${PIXLET_FORMAT_DIR}/formats/webp_format.cpp
    ${PIXLET_FORMAT_DIR}/formats/pxhost_formats.cpp)
  target_compile_options(pxtool_formats PRIVATE -m32 -Wall -Wextra)
  target_link_options(pxtool_formats INTERFACE -m32)
  target_include_directories(pxtool_formats PUBLIC ${PIXLET_FORMAT_DIR})
  foreach(package ${pixlet_format_packages})
    target_include_directories(pxtool_formats SYSTEM PRIVATE ${PIXLET_${package}_INCLUDE_DIRS})
    target_link_libraries(pxtool_formats PUBLIC ${PIXLET_${package}_LINK_LIBRARIES})
  endforeach()
  target_link_libraries(pxtool_formats PUBLIC ${PIXLET_GIF_LIBRARY} pixlet_headers)
endif()
