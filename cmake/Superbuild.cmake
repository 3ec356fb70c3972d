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

# cmake --install: the pe flavour's DLLs, Windows SDK and pxwin.exe, the host32 flavour's
# pxhost, loader library, headers, manual pages, completion and package descriptions, and the
# documents. Each flavour installs from its own tree, under the same prefix and DESTDIR
# (stripped for the packages: CPACK_STRIP_FILES asks).
foreach(flavor pe host32)
  install(CODE "
    get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(strip)
    if(CMAKE_INSTALL_DO_STRIP)
      set(strip --strip)
    endif()
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${CMAKE_BINARY_DIR}/${flavor}\"
                            --prefix \"\${prefix}\" \${strip} RESULT_VARIABLE rc)
    if(rc)
      message(FATAL_ERROR \"installing the ${flavor} build failed\")
    endif()")
endforeach()

# The Debian package's documents, written from the repository's: the machine-readable
# copyright from LICENSE, changelog.Debian.gz from CHANGELOG.md, and CHANGELOG.md as
# changelog.gz. cmake/debian/stage.cmake puts them in place of LICENSE and CHANGELOG.md.
set(PIXLET_MAINTAINER "pixlet maintainers <maintainers@pixlet.invalid>")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(debian_docs ${CMAKE_SOURCE_DIR}/cmake/debian/debian_docs.py)
set(PIXLET_DEBIAN_DOCS ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${PIXLET_DEBIAN_DOCS})
add_custom_command(OUTPUT ${PIXLET_DEBIAN_DOCS}/copyright
  COMMAND ${Python3_EXECUTABLE} ${debian_docs} copyright ${CMAKE_SOURCE_DIR}/LICENSE
          ${PIXLET_DEBIAN_DOCS}/copyright ${PIXLET_MAINTAINER}
  DEPENDS ${debian_docs} ${CMAKE_SOURCE_DIR}/LICENSE VERBATIM)
add_custom_command(OUTPUT ${PIXLET_DEBIAN_DOCS}/changelog.Debian.gz
  COMMAND ${Python3_EXECUTABLE} ${debian_docs} changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md
          ${PIXLET_DEBIAN_DOCS}/changelog.Debian.gz ${PIXLET_MAINTAINER}
  DEPENDS ${debian_docs} ${CMAKE_SOURCE_DIR}/CHANGELOG.md VERBATIM)
add_custom_command(OUTPUT ${PIXLET_DEBIAN_DOCS}/changelog.gz
  COMMAND ${Python3_EXECUTABLE} ${debian_docs} gzip ${CMAKE_SOURCE_DIR}/CHANGELOG.md
          ${PIXLET_DEBIAN_DOCS}/changelog.gz
  DEPENDS ${debian_docs} ${CMAKE_SOURCE_DIR}/CHANGELOG.md VERBATIM)
add_custom_target(debian_docs ALL DEPENDS ${PIXLET_DEBIAN_DOCS}/copyright
  ${PIXLET_DEBIAN_DOCS}/changelog.Debian.gz ${PIXLET_DEBIAN_DOCS}/changelog.gz)

set(PIXLET_INSTALL_DOCDIR share/doc/pixlet)
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${PIXLET_INSTALL_DOCDIR})
install(FILES host/README.md DESTINATION ${PIXLET_INSTALL_DOCDIR}/host)

# cpack -G DEB, cpack -G TGZ: the installed tree under /usr; cpack -G ZIP: the Windows SDK,
# pixlet-VERSION-win32.zip (cmake/CPackPerGenerator.cmake.in). The .deb is for i386, since
# pxhost is an i386 program, and dpkg-shlibdeps names the i386 libraries that pxhost links.
set(CPACK_PACKAGE_NAME pixlet)
set(CPACK_PACKAGE_VERSION ${PIXLET_VERSION})
set(CPACK_PACKAGE_VENDOR "the pixlet developers")
set(CPACK_PACKAGE_CONTACT "${PIXLET_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BMP codec plug-in for Windows hosts, and a Linux host for it")
file(READ ${CMAKE_SOURCE_DIR}/cmake/debian/description.txt CPACK_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR "DEB;TGZ;ZIP")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackPerGenerator.cmake)
configure_file(${CMAKE_SOURCE_DIR}/cmake/CPackPerGenerator.cmake.in
  ${CMAKE_BINARY_DIR}/CPackPerGenerator.cmake @ONLY)
include(CPack)

# The install, its consumers and the packages, in a scratch folder.
add_test(NAME package.install
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/package-test ${PIXLET_VERSION})
set_tests_properties(package.install PROPERTIES TIMEOUT 600)
# The manual pages and the completion against the programs' --help.
add_test(NAME package.manual_pages
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/manual_test.py
          --pxhost ${PIXLET_BIN_DIR}/pxhost --pxwin ${PIXLET_BIN_DIR}/pxwin.exe
          --wine-run ${CMAKE_BINARY_DIR}/pe/wine-run.sh --source ${CMAKE_SOURCE_DIR}
          --work ${CMAKE_BINARY_DIR}/manual-test)
