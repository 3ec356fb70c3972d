/* subst-recorder.dll, a test build only: the file calls of subst-linux and subst-dos (the same
 * object code) linked with a recording stand-in of the six handle-level primitives instead of
 * a back end. A test scripts the primitives' answers, calls the file calls through the DLL's
 * exports and reads back what the primitives were asked.
 *
 * This header is shared by the DLL and by the 32-bit test programs that load it, so every
 * record here has one layout for both. */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace recorder {

enum Primitive : uint32_t {
    kLopen = 1,
    kLcreat = 2,
    kLlseek = 3,
    kLread = 4,
    kLwrite = 5,
    kLclose = 6,
};

/* One scripted answer: the primitive returns `result`; when `error` is not 0 it is stored in
 * the last-error word first, as a failing back-end primitive does. */
struct Step {
    int32_t result;
    uint32_t error;
};
static_assert(sizeof(Step) == 8, "Step is 8 bytes");

/* One primitive call as it came in. */
struct Call {
    uint32_t primitive;     // Primitive
    uint32_t pointer;       // lpPathName or lpBuffer; 0 for _llseek and _lclose
    int32_t handle;         // hFile; -1 for _lopen and _lcreat
    int32_t value;          // iReadWrite, iAttribute, uBytes or lOffset; 0 for _lclose
    int32_t origin;         // iOrigin of _llseek, else 0
    uint32_t errorOnEntry;  // the last-error word when the call came in
};
static_assert(sizeof(Call) == 24, "Call is 24 bytes");
static_assert(offsetof(Call, errorOnEntry) == 20, "errorOnEntry at 20");

constexpr uint32_t kMaxSteps = 8;
constexpr uint32_t kMaxCalls = 8;

}  // namespace recorder

/* The DLL's own exports besides CreateFileA, ReadFile, WriteFile and CloseHandle:
 *   RecorderReset(steps, count, lastError)  sets the script (at most kMaxSteps answers; a call
 *       beyond it is answered -1 and stores nothing), clears the log and stores lastError in
 *       the last-error word; returns the number of steps taken.
 *   RecorderCalls(count)  stores the number of primitive calls made since the reset at *count
 *       (the log keeps the first kMaxCalls) and returns the log's address.
 *   RecorderLastError()  returns the last-error word. */
