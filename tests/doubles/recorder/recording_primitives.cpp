/* The recording stand-in of the six handle-level primitives, and the exports that script and
 * read it. Freestanding like the substitutes: no runtime library, no allocation. */
#include "common/subst.h"
#include "filecalls/primitives.h"
#include "recorder/recorder.h"

namespace {

// Until the first RecorderReset the step count is 0, so a primitive called before it is answered
// with kHfileError.
recorder::Step gSteps[recorder::kMaxSteps];
uint32_t gStepCount = 0;
uint32_t gNextStep = 0;
recorder::Call gCalls[recorder::kMaxCalls];
// Counts calls that the log had no room for as well, so only the smaller of this and kMaxCalls
// entries of gCalls are valid.
uint32_t gCallCount = 0;

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// All six primitives end here: the call is logged, then the next scripted step is used up,
// whichever primitive asks for it.
int32_t Answer(recorder::Primitive primitive, const void* pointer, int32_t handle, int32_t value,
               int32_t origin) {
    if (gCallCount < recorder::kMaxCalls) {
        // The last-error word is read before a step can overwrite it below, so the log shows what
        // the caller had left there.
        gCalls[gCallCount] = {primitive, Address(pointer), handle,
                              value,     origin,           subst::LoadLastError()};
    }
    // Counted even when the log is full: ten calls give a count of 10 with 8 entries kept.
    ++gCallCount;
    if (gNextStep >= gStepCount) return subst::kHfileError;
    const recorder::Step step = gSteps[gNextStep++];
    if (step.error != 0) subst::StoreLastError(step.error);
    return step.result;
}

}  // namespace

// Old log entries are not wiped; the zeroed call count is what makes them stale.
SUBST_API uint32_t SUBST_CALL RecorderReset(const recorder::Step* steps, uint32_t count,
                                            uint32_t lastError) {
    if (count > recorder::kMaxSteps) count = recorder::kMaxSteps;
    for (uint32_t i = 0; i < count; ++i) gSteps[i] = steps[i];
    gStepCount = count;
    gNextStep = 0;
    gCallCount = 0;
    subst::StoreLastError(lastError);
    return count;
}

// The address is that of the live log, so a later call or reset changes what the caller sees
// through it.
SUBST_API const recorder::Call* SUBST_CALL RecorderCalls(uint32_t* count) {
    *count = gCallCount;
    return gCalls;
}

SUBST_API uint32_t SUBST_CALL RecorderLastError() { return subst::LoadLastError(); }

SUBST_API int32_t SUBST_CALL _lopen(const char* lpPathName, int32_t iReadWrite) {
    return Answer(recorder::kLopen, lpPathName, -1, iReadWrite, 0);
}
SUBST_API int32_t SUBST_CALL _lcreat(const char* lpPathName, int32_t iAttribute) {
    return Answer(recorder::kLcreat, lpPathName, -1, iAttribute, 0);
}
SUBST_API int32_t SUBST_CALL _llseek(int32_t hFile, int32_t lOffset, int32_t iOrigin) {
    return Answer(recorder::kLlseek, nullptr, hFile, lOffset, iOrigin);
}
// The buffer is not filled, only its address logged. An answer of -1 comes out as 0xFFFFFFFF.
SUBST_API uint32_t SUBST_CALL _lread(int32_t hFile, void* lpBuffer, uint32_t uBytes) {
    return static_cast<uint32_t>(
        Answer(recorder::kLread, lpBuffer, hFile, static_cast<int32_t>(uBytes), 0));
}
SUBST_API uint32_t SUBST_CALL _lwrite(int32_t hFile, const void* lpBuffer, uint32_t uBytes) {
    return static_cast<uint32_t>(
        Answer(recorder::kLwrite, lpBuffer, hFile, static_cast<int32_t>(uBytes), 0));
}
SUBST_API int32_t SUBST_CALL _lclose(int32_t hFile) {
    return Answer(recorder::kLclose, nullptr, hFile, 0, 0);
}
