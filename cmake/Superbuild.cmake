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
set(_common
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
# (tools/format.sh; tools/format.sh --fix formats them). Off until the tree has had its one
# formatting pass; -DPIXLET_FORMAT_CHECK=ON runs it.
option(PIXLET_FORMAT_CHECK "Check the formatting of the C and C++ files in the tests" OFF)
add_test(NAME tree.format COMMAND ${CMAKE_SOURCE_DIR}/tools/format.sh)
if(NOT PIXLET_FORMAT_CHECK)
  set_tests_properties(tree.format PROPERTIES DISABLED TRUE)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/flavours.cmake
  "subdirs(\"${CMAKE_BINARY_DIR}/pe\" \"${CMAKE_BINARY_DIR}/host32\" \"${CMAKE_BINARY_DIR}/native\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/flavours.cmake)
