#include "call_frames.h"

#include <signal.h>

#include "faults.h"
#include "pxhost/call.h"

namespace pxhost {
namespace calls {
namespace {

constexpr int kMaxDepth = 64;
thread_local Frame tFrames[kMaxDepth];
thread_local int tDepth = 0;

uint32_t Changed(const SavedRegisters& before, const SavedRegisters& after) {
    uint32_t changed = 0;
    if (before.ebx != after.ebx) changed |= kEbx;
    if (before.esi != after.esi) changed |= kEsi;
    if (before.edi != after.edi) changed |= kEdi;
    if (before.ebp != after.ebp) changed |= kEbp;
    return changed;
}

}  // namespace

Frame& OpenFrame(const SavedRegisters& saved, uint32_t returnAddress) {
    if (tDepth == kMaxDepth) {
        faults::StopWith(SIGABRT, "pxhost: calls between host and DLL code nest deeper than %d\n",
                         kMaxDepth);
    }
    // Every field but the argument copy is set here; OpenFrame runs on every call.
    Frame& frame = tFrames[tDepth++];
    frame.saved = saved;
    frame.returnAddress = returnAddress;
    frame.resumeEsp = frame.eax = frame.edx = frame.argsEsp = 0;
    frame.bytesRemoved = 0;
    frame.brokenRegisters = 0;
    frame.info = nullptr;
    frame.argWords = 0;
    return frame;
}

Frame& CloseFrame(const AfterCall* after) {
    Frame& frame = tFrames[--tDepth];
    const uint32_t calleeEsp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(after + 1));
    frame.eax = after->eax;
    frame.edx = after->edx;
    frame.bytesRemoved = static_cast<int32_t>(calleeEsp - frame.argsEsp);
    frame.brokenRegisters = Changed(frame.saved, after->registers);
    return frame;
}

const Frame& LastClosedFrame() { return tFrames[tDepth]; }

}  // namespace calls
}  // namespace pxhost
