/* The four file calls of subst-linux and subst-dos, over the back end's handle-level
 * primitives (filecalls/primitives.h). Declared here for the test build that links them
 * against a recording stand-in of the primitives. */
#pragma once

#include <stdint.h>

#include "common/subst.h"

SUBST_API uint32_t SUBST_CALL CreateFileA(const char* lpFileName, uint32_t dwDesiredAccess,
                                          uint32_t dwShareMode, void* lpSecurityAttributes,
                                          uint32_t dwCreationDisposition,
                                          uint32_t dwFlagsAndAttributes, uint32_t hTemplateFile);
SUBST_API int32_t SUBST_CALL ReadFile(uint32_t hFile, void* lpBuffer, uint32_t nNumberOfBytesToRead,
                                      uint32_t* lpNumberOfBytesRead, void* lpOverlapped);
SUBST_API int32_t SUBST_CALL WriteFile(uint32_t hFile, const void* lpBuffer,
                                       uint32_t nNumberOfBytesToWrite,
                                       uint32_t* lpNumberOfBytesWritten, void* lpOverlapped);
SUBST_API int32_t SUBST_CALL CloseHandle(uint32_t hObject);
