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

// The control words as they are now; the direction flag is clear and the x87 stack empty
// wherever host code runs.
MachineState CurrentState() {
    MachineState state;
    uint16_t control = 0;
    uint32_t mxcsr = 0;
    __asm__ volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(control), "=m"(mxcsr));
    state.x87Control = control;
    state.mxcsr = mxcsr;
    return state;
}

void LoadControlWords(const MachineState& state) {
    const uint16_t control = state.x87Control;
    const uint32_t mxcsr = state.mxcsr;
    __asm__ volatile("fldcw %0\n\tldmxcsr %1" : : "m"(control), "m"(mxcsr));
}

constexpr uint32_t kEflagsDirection = 1u << 10;
// MXCSR's low six bits are sticky exception flags, which any SSE arithmetic may set; the
// rest (masks, rounding, flush-to-zero, denormals-are-zero) is the callee's to keep.
constexpr uint32_t kMxcsrControlBits = 0xFFC0;

MachineState LeftState(const AfterCall& after) {
    MachineState state;
    state.directionFlag = (after.eflags & kEflagsDirection) != 0;
    for (int i = 0; i < 8; ++i) state.x87Depth += ((after.x87.tag >> (2 * i)) & 3) != 3 ? 1 : 0;
    state.x87Control = after.x87.control;
    state.mxcsr = after.mxcsr;
    return state;
}

uint32_t Broken(const MachineState& before, const MachineState& left) {
    uint32_t broken = 0;
    if (left.directionFlag) broken |= kDirectionFlag;
    if (left.x87Depth != 0) broken |= kX87Stack;
    // The exception masks, precision and rounding of the x87 (bits 0 to 11; the rest is
    // reserved).
    if (((left.x87Control ^ before.x87Control) & 0x0F3F) != 0) broken |= kX87Control;
    if (((left.mxcsr ^ before.mxcsr) & kMxcsrControlBits) != 0) broken |= kMxcsr;
    return broken;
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
    frame.stateBefore = CurrentState();
    frame.stateLeft = MachineState{};
    frame.brokenState = 0;
    return frame;
}

Frame& CloseFrame(const AfterCall* after) {
    Frame& frame = tFrames[--tDepth];
    const uint32_t calleeEsp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(after + 1));
    frame.eax = after->eax;
    frame.edx = after->edx;
    frame.bytesRemoved = static_cast<int32_t>(calleeEsp - frame.argsEsp);
    frame.brokenRegisters = Changed(frame.saved, after->registers);
    frame.stateLeft = LeftState(*after);
    frame.brokenState = Broken(frame.stateBefore, frame.stateLeft);
    LoadControlWords(frame.stateBefore);
    return frame;
}

const Frame& LastClosedFrame() { return tFrames[tDepth]; }

}  // namespace calls
}  // namespace pxhost
