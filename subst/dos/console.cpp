/* Console text and cursor placement: DOS function 09h and video BIOS function 02h.
 *
 * Function 09h prints up to the first "$". The caller's text is neither written into nor
 * read past its counted characters, so each piece of it is copied into a buffer of the
 * library's own and ended with "$" there. */
#include "common/backend_calls.h"
#include "dos_functions.h"
#include "dos_services.h"

namespace {

const uint32_t kPieceBuffer = 256;  // one piece of text and its "$"

char pieceBuffer[kPieceBuffer];

void DisplayString(const char* text) {
    uint32_t eax = dos::kDisplayString << 8;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = reinterpret_cast<uint32_t>(text);
    dos::Int21(eax, ebx, ecx, edx);  // function 09h reports nothing
}

/* Prints `count` characters of `text`, stopping at a "$" among them as DOS would. */
void PrintCounted(const char* text, uint32_t count) {
    while (count != 0) {
        uint32_t length = 0;
        bool ended = false;
        while (length < count && length < kPieceBuffer - 1) {
            char c = text[length];
            if (c == dos::kStringEnd) {
                ended = true;
                break;
            }
            pieceBuffer[length++] = c;
        }
        if (length != 0) {
            pieceBuffer[length] = dos::kStringEnd;
            DisplayString(pieceBuffer);
        }
        if (ended) return;
        text += length;
        count -= length;
    }
}

}  // namespace

SUBST_API int32_t SUBST_CALL WriteConsoleA(uint32_t hConsoleOutput, const void* lpBuffer,
                                           uint32_t nNumberOfCharsToWrite,
                                           uint32_t* lpNumberOfCharsWritten, void* lpReserved) {
    (void)hConsoleOutput;  // the text goes to DOS's standard output
    if (lpReserved != nullptr) return 0;
    /* The count is stored before printing, whatever is printed; a NULL pointer is skipped. */
    if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    PrintCounted(static_cast<const char*>(lpBuffer), nNumberOfCharsToWrite);
    return 1;
}

SUBST_API int32_t SUBST_CALL SetConsoleCursorPosition(uint32_t hConsoleOutput,
                                                      uint32_t dwCursorPosition) {
    (void)hConsoleOutput;
    uint32_t column = dwCursorPosition & 0xFFu;       // low byte of X
    uint32_t row = (dwCursorPosition >> 16) & 0xFFu;  // low byte of Y
    dos::Int10(dos::kSetCursorPosition << 8, 0 /* BH: display page 0 */, (row << 8) | column);
    return 1;
}
