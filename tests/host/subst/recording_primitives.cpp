/*
 * Replaces the file primitives with functions that log their arguments and reply from a queue.
 * Script loads the queue, the code under test then calls the primitives, and Log shows what
 * arrived. All of them go through Answer, which works on one shared queue and log, so the state
 * lasts until the next Script.
 */
#include "recording_primitives.h"

#include <utility>

#include "common/subst.h"
#include "filecalls/primitives.h"

namespace recording {
namespace {

std::deque<Step> gSteps;
std::vector<Call> gLog;

int32_t Answer(std::string name, const void* pointer, int32_t handle, int32_t value) {
    // Logged before the step's error is stored, so errorOnEntry holds what the caller left there.
    gLog.push_back({std::move(name), pointer, handle, value, subst::LoadLastError()});
    if (gSteps.empty()) return -1;
    const Step step = gSteps.front();
    gSteps.pop_front();
    if (step.error != 0) subst::StoreLastError(step.error);
    return step.result;
}

}  // namespace

void Script(std::deque<Step> steps) {
    gSteps = std::move(steps);
    gLog.clear();
}

const std::vector<Call>& Log() { return gLog; }

}  // namespace recording

using recording::Answer;

SUBST_API int32_t SUBST_CALL _lopen(const char* lpPathName, int32_t iReadWrite) {
    return Answer("_lopen", lpPathName, -1, iReadWrite);
}
SUBST_API int32_t SUBST_CALL _lcreat(const char* lpPathName, int32_t iAttribute) {
    return Answer("_lcreat", lpPathName, -1, iAttribute);
}
// The origin is not logged, so a test cannot check it through Log.
SUBST_API int32_t SUBST_CALL _llseek(int32_t hFile, int32_t lOffset, int32_t /*iOrigin*/) {
    return Answer("_llseek", nullptr, hFile, lOffset);
}
SUBST_API uint32_t SUBST_CALL _lread(int32_t hFile, void* lpBuffer, uint32_t uBytes) {
    return static_cast<uint32_t>(Answer("_lread", lpBuffer, hFile, static_cast<int32_t>(uBytes)));
}
SUBST_API uint32_t SUBST_CALL _lwrite(int32_t hFile, const void* lpBuffer, uint32_t uBytes) {
    return static_cast<uint32_t>(Answer("_lwrite", lpBuffer, hFile, static_cast<int32_t>(uBytes)));
}
SUBST_API int32_t SUBST_CALL _lclose(int32_t hFile) { return Answer("_lclose", nullptr, hFile, 0); }
