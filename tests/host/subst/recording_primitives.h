// A recording stand-in of the six handle-level primitives, linked with the file calls in a
// 32-bit test program. Each call is logged and answered from a script; a scripted failure
// stores its error code in the last-error word, as a back end does.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace recording {

struct Step {
    int32_t result;
    uint32_t error = 0;  // stored in the last-error word when not 0
};

struct Call {
    std::string name;       // "_lopen", "_lcreat", "_lread", "_lwrite", "_lclose", "_llseek"
    const void* pointer;    // path or buffer, as passed
    int32_t handle;         // hFile, or -1 for the two opens
    int32_t value;          // iReadWrite, iAttribute, uBytes, lOffset; 0 for _lclose
    uint32_t errorOnEntry;  // the last-error word when the call came in
};

// Clears the log and sets the answers, one per call in order. A call beyond the script is
// logged and answered -1 without storing anything.
void Script(std::deque<Step> steps);
const std::vector<Call>& Log();

}  // namespace recording
