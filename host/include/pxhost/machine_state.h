// The machine state besides the callee-saved registers that every i386 calling convention
// makes a callee leave as it found it: the direction flag clear, the x87 register stack empty,
// the x87 control word and MXCSR (SSE's control and status) unchanged. The call helper and the
// trace thunks check it after every call into DLL code and give the caller its own back.
#pragma once

#include <cstdint>

namespace pxhost {

struct MachineState {
    bool directionFlag = false;  // EFLAGS.DF: string instructions run downwards when set
    uint32_t x87Depth = 0;       // registers of the x87 stack in use, 0 to 8
    uint16_t x87Control = 0;     // precision, rounding and exception masks
    uint32_t mxcsr = 0;          // SSE rounding, exception masks and flags
};

// The parts of the state a callee left other than the convention wants, as bits.
enum BrokenState : uint32_t {
    kDirectionFlag = 1,  // left set
    kX87Stack = 2,       // values left on the x87 stack
    kX87Control = 4,     // control word changed
    kMxcsr = 8,          // MXCSR changed (the sticky exception flags aside)
};

}  // namespace pxhost
