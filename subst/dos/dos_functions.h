/* Function numbers and values of the DOS, video BIOS and extender services that subst-dos
 * uses, named once. */
#pragma once

#include <stdint.h>

namespace dos {

/* Interrupt 21h, function number in AH. */
const uint32_t kDisplayString = 0x09;
const uint32_t kCreateFile = 0x3C;
const uint32_t kOpenFile = 0x3D;
const uint32_t kCloseFile = 0x3E;
const uint32_t kReadFile = 0x3F;
const uint32_t kWriteFile = 0x40;
const uint32_t kMoveFilePointer = 0x42;

/* Interrupt 10h, function number in AH. */
const uint32_t kSetCursorPosition = 0x02;

/* Interrupt 31h, the extender's memory-block services, function number in AX. */
const uint32_t kAllocateBlock = 0xFF11;
const uint32_t kReleaseBlock = 0xFF15;

const uint32_t kOpenReadWrite = 2;  // highest open mode: 0 read, 1 write, 2 read and write
const uint32_t kSeekFromEnd = 2;    // highest origin: 0 start, 1 current, 2 end
const char kStringEnd = '$';        // where function 09h stops printing

}  // namespace dos
