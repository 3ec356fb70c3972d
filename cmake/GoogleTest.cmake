# googletest, built from the sources of Debian's googletest package by each flavour that has
# tests, with that flavour's compiler and flags (the host tests need a 32-bit build of it).
set(PIXLET_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "googletest sources (Debian: googletest)")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${PIXLET_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)
