# Flags shared by every target of one flavour.
if(PIXLET_FLAVOR STREQUAL "pe")
  # Freestanding PE32 code for any i386-class processor: no runtime library, no exceptions,
  # no RTTI, no CMOV or SSE.
  set(PIXLET_PE_CFLAGS
    -march=i386 -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-stack-protector -Wall -Wextra)
  set(PIXLET_PE_DLL_LDFLAGS -nostdlib -shared -Wl,--image-base,0x10000000 -Wl,--dynamicbase
    -Wl,--enable-reloc-section)
  set(PIXLET_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
elseif(PIXLET_FLAVOR STREQUAL "native")
  option(PIXLET_SANITIZE "Build the native tests with AddressSanitizer and UBSan" ON)
  set(PIXLET_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()
