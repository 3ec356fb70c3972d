# The checked parse of PE32 files (headers, section table, directories, relocation blocks)
# and the inspection built on it: the loader's first steps, which need nothing of a 32-bit
# process. The loader library compiles these sources; fuzz/pe builds them natively.
set(PXHOST_PARSE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/loader/pe_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader/inspect.cpp)

# pxhost_add_parse(<target> [FLAGS ...]): the parse as a static library, compiled and used
# with FLAGS; its users see the loader's public headers and the parse's own (pe_image.h).
function(pxhost_add_parse target)
  cmake_parse_arguments(A "" "" "FLAGS" ${ARGN})
  add_library(${target} STATIC ${PXHOST_PARSE_SOURCES})
  target_include_directories(${target} PUBLIC
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/loader)
  target_compile_options(${target} PRIVATE -Wall -Wextra ${A_FLAGS})
  target_compile_options(${target} INTERFACE ${A_FLAGS})
  target_link_options(${target} INTERFACE ${A_FLAGS})
endfunction()
