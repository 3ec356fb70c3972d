# Builds the three flavours as external projects and lets one `ctest` in the superbuild
# tree run all of their tests (each flavour's tests are prefixed with its name).
include(ExternalProject)

set(PIXLET_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
# The BMP conformance suite is part of the repository; PIXLET_SUITE_DIR points elsewhere.
set(PIXLET_SUITE_DIR "${CMAKE_SOURCE_DIR}/tests/data/bmpsuite" CACHE PATH "BMP conformance suite")
if(NOT EXISTS "${PIXLET_SUITE_DIR}/g")
  message(FATAL_ERROR "BMP conformance suite not found at ${PIXLET_SUITE_DIR}: set PIXLET_SUITE_DIR")
endif()
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
# The native flavour's libFuzzer targets need clang's fuzzer runtime (libclang-rt); without it
# the configure stops and says so, unless this is OFF. Their replay tests are built either way.
option(PIXLET_FUZZERS "Build the libFuzzer targets bmp_fuzzer and pe_fuzz" ON)
set(_common
  -DPIXLET_FUZZERS=${PIXLET_FUZZERS}
  -DPIXLET_BIN_DIR=${PIXLET_BIN_DIR}
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DPIXLET_SUITE_DIR=${PIXLET_SUITE_DIR})

foreach(flavor pe host32 native)
  set(_toolchain_pe     ${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake)
  set(_toolchain_host32 ${CMAKE_SOURCE_DIR}/cmake/toolchain-linux-i386.cmake)
  set(_toolchain_native ${CMAKE_SOURCE_DIR}/cmake/toolchain-native-clang.cmake)
  set(_deps)
  if(flavor STREQUAL "host32")
    set(_deps DEPENDS pe)
  endif()
  ExternalProject_Add(${flavor}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${flavor}
    CMAKE_ARGS ${_common} -DPIXLET_FLAVOR=${flavor}
               -DCMAKE_TOOLCHAIN_FILE=${_toolchain_${flavor}}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    ${_deps})
endforeach()

enable_testing()
# tree.format: the tracked C and C++ files are formatted as .clang-format says
# (tools/format.sh; tools/format.sh --fix formats them). -DPIXLET_FORMAT_CHECK=OFF leaves it
# out, for a machine whose clang-format is another version than Debian 12's.
option(PIXLET_FORMAT_CHECK "Check the formatting of the C and C++ files in the tests" ON)
add_test(NAME tree.format COMMAND ${CMAKE_SOURCE_DIR}/tools/format.sh)
if(NOT PIXLET_FORMAT_CHECK)
  set_tests_properties(tree.format PROPERTIES DISABLED TRUE)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/flavours.cmake
  "subdirs(\"${CMAKE_BINARY_DIR}/pe\" \"${CMAKE_BINARY_DIR}/host32\" \"${CMAKE_BINARY_DIR}/native\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/flavours.cmake)

# cmake --install: the pe flavour's DLLs and pxwin.exe, the host32 flavour's pxhost, loader
# library, headers and package descriptions, and the documents. Each flavour installs from its
# own tree, under the same prefix and DESTDIR.
foreach(flavor pe host32)
  install(CODE "
    get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${CMAKE_BINARY_DIR}/${flavor}\"
                            --prefix \"\${prefix}\" RESULT_VARIABLE rc)
    if(rc)
      message(FATAL_ERROR \"installing the ${flavor} build failed\")
    endif()")
endforeach()
set(PIXLET_INSTALL_DOCDIR share/doc/pixlet)
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${PIXLET_INSTALL_DOCDIR})
install(FILES host/README.md DESTINATION ${PIXLET_INSTALL_DOCDIR}/host)

# cpack -G DEB, cpack -G TGZ: the installed tree under /usr. pxhost is a 32-bit program that
# needs the 32-bit C++ runtime.
set(CPACK_PACKAGE_NAME pixlet)
set(CPACK_PACKAGE_VERSION ${PIXLET_VERSION})
set(CPACK_PACKAGE_VENDOR "the pixlet developers")
set(CPACK_PACKAGE_CONTACT "the pixlet developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "BMP codec plug-in (PE32 DLL), substitute kernel libraries and a 32-bit Linux host for them")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# pxhost's picture formats: the i386 builds of the image libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lib32stdc++6, lib32gcc-s1, libc6-i386, libpng16-16:i386, \
libjpeg62-turbo:i386, libgif7:i386, libtiff6:i386, libwebp7:i386")
include(CPack)

# The install, its consumers and the packages, in a scratch folder.
add_test(NAME package.install
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/package-test ${PIXLET_VERSION})
set_tests_properties(package.install PROPERTIES TIMEOUT 600)
