/* The exports besides the six primitives that each back end with platform services
 * (subst/linux, subst/dos) defines: console output, cursor placement and memory. subst-null
 * defines VirtualAlloc and VirtualFree itself and lacks the other four.
 *
 * A back end includes this as "common/backend_calls.h" (subst/ on the include path) and
 * defines each function with exactly this signature, so that its decorated symbol matches
 * the generated .def file (_WriteConsoleA@20 and so on). */
#pragma once

#include <stdint.h>

#include "common/subst.h"

/* COORD is passed by value as one 32-bit word: X in the low half, Y in the high half. */
SUBST_API int32_t SUBST_CALL WriteConsoleA(uint32_t hConsoleOutput, const void* lpBuffer,
                                           uint32_t nNumberOfCharsToWrite,
                                           uint32_t* lpNumberOfCharsWritten, void* lpReserved);
SUBST_API int32_t SUBST_CALL SetConsoleCursorPosition(uint32_t hConsoleOutput,
                                                      uint32_t dwCursorPosition);
SUBST_API void* SUBST_CALL LocalAlloc(uint32_t uFlags, uint32_t uBytes);
SUBST_API void* SUBST_CALL LocalFree(void* hMem);
SUBST_API void* SUBST_CALL VirtualAlloc(void* lpAddress, uint32_t dwSize, uint32_t flAllocationType,
                                        uint32_t flProtect);
SUBST_API int32_t SUBST_CALL VirtualFree(void* lpAddress, uint32_t dwSize, uint32_t dwFreeType);
