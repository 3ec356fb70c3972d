# Flags shared by every target of one flavour.
if(PIXLET_FLAVOR STREQUAL "pe")
  # Freestanding PE32 code for any i386-class processor: no runtime library, no exceptions,
  # no RTTI, no CMOV or SSE.
  set(PIXLET_PE_CFLAGS
    -march=i386 -O2 -ffreestanding -fno-exceptions $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    -fno-asynchronous-unwind-tables -fno-stack-protector -Wall -Wextra)
  set(PIXLET_PE_DLL_LDFLAGS -nostdlib -shared -Wl,--image-base,0x10000000 -Wl,--dynamicbase
    -Wl,--enable-reloc-section)
  set(PIXLET_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
elseif(PIXLET_FLAVOR STREQUAL "native")
  option(PIXLET_SANITIZE "Build the native tests with AddressSanitizer and UBSan" ON)
  option(PIXLET_FUZZERS "Build the libFuzzer targets bmp_fuzzer and pe_fuzz (clang's -fsanitize=fuzzer)" ON)
  set(PIXLET_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

# Where an install puts the deliverables under its prefix: pxhost (and pxwin.exe) in bin, the
# DLLs and the Windows SDK in lib/pixlet (where pxhost looks for them, relative to itself), the
# loader library and pixlet-host.pc where multiarch puts i386 files (lib/i386-linux-gnu), the
# CMake package in lib/cmake/pixlet (where find_package looks whatever the consumer's word
# size), the headers in include/pixlet and include/pxhost.
set(PIXLET_INSTALL_DLLDIR lib/pixlet)
set(PIXLET_INSTALL_LIBDIR lib/i386-linux-gnu)
set(PIXLET_INSTALL_CMAKEDIR lib/cmake/pixlet)
set(PIXLET_INSTALL_BINDIR bin)
set(PIXLET_INSTALL_INCLUDEDIR include)

# Puts a deliverable (a DLL, the host library, pxhost, a tool for people) into PIXLET_BIN_DIR.
# Test programs stay in their flavour's build tree.
function(pixlet_deliver target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PIXLET_BIN_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${PIXLET_BIN_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endfunction()

if(PIXLET_FLAVOR STREQUAL "pe")
  # Nothing is linked that a target does not name: a freestanding DLL that refers to an
  # undefined symbol fails to link instead of quietly importing it.
  set(CMAKE_C_STANDARD_LIBRARIES "")
  set(CMAKE_CXX_STANDARD_LIBRARIES "")

  # pixlet_add_pe_dll(<target> SOURCES ... DEF <file.def> ENTRY <symbol> [LIBS ...])
  # A freestanding PE32 DLL named <target>.dll, preferring 0x10000000, with relocations.
  # ENTRY is the decorated entry symbol, for instance _PixletDllEntry@12.
  function(pixlet_add_pe_dll target)
    cmake_parse_arguments(A "" "DEF;ENTRY" "SOURCES;LIBS" ${ARGN})
    add_library(${target} SHARED ${A_SOURCES} ${A_DEF})
    target_compile_options(${target} PRIVATE ${PIXLET_PE_CFLAGS})
    target_link_options(${target} PRIVATE ${PIXLET_PE_DLL_LDFLAGS} -Wl,-e,${A_ENTRY})
    if(A_LIBS)
      target_link_libraries(${target} PRIVATE ${A_LIBS})
    endif()
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
    pixlet_deliver(${target})
  endfunction()
endif()
