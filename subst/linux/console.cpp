/* Console calls: text goes to standard output unchanged; the cursor is not placed. */
#include "common/backend_calls.h"

#include "linux/syscalls.h"

namespace {
constexpr int32_t kStandardOutput = 1;
}

/* hConsoleOutput is not read: the text always goes to descriptor 1, in one write whose
 * result is not looked at. The count word reports the full request, stored before the write;
 * a NULL count pointer is not written through. */
SUBST_API int32_t SUBST_CALL WriteConsoleA(uint32_t /*hConsoleOutput*/, const void* lpBuffer,
                                           uint32_t nNumberOfCharsToWrite,
                                           uint32_t* lpNumberOfCharsWritten, void* lpReserved) {
    if (lpReserved != 0) return 0;
    if (lpNumberOfCharsWritten != 0) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    sys::Write(kStandardOutput, lpBuffer, nNumberOfCharsToWrite);
    return 1;
}

SUBST_API int32_t SUBST_CALL SetConsoleCursorPosition(uint32_t, uint32_t) { return 1; }
