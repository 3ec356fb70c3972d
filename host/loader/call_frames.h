// What the call helper and the trace thunks keep about a call while DLL code runs: the
// caller's callee-saved registers, its return address and stack pointer, and afterwards what
// the callee left. It lives in a per-thread stack of frames, not in registers or on the stack
// the callee uses, so a callee that breaks a register or the stack cannot break the host's
// bookkeeping; the assembly reads it back through the pointer that CloseFrame returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxhost/machine_state.h"

namespace pxhost {

struct ThunkInfo;

namespace calls {

// The four callee-saved registers as the assembly pushes them, lowest address first.
struct SavedRegisters {
    uint32_t ebx, esi, edi, ebp;
};

// Field offsets are used by the assembly: keep the order.
struct Frame {
    SavedRegisters saved;    // 0: at the call, restored on return
    uint32_t returnAddress;  // 16: where the caller continues
    uint32_t resumeEsp;      // 20: the caller's stack pointer on return, less the return address
    uint32_t eax, edx;       // 24, 28: the callee's results
    uint32_t argsEsp;  // the stack pointer the callee was entered with, less its return address
    int32_t bytesRemoved;
    uint32_t brokenRegisters;  // kEbx | kEsi | ... : registers the callee left changed
    MachineState stateBefore;  // the caller's, taken at the call and given back on return
    MachineState stateLeft;    // what the callee left
    uint32_t brokenState;      // kDirectionFlag | kX87Stack | ... : parts left broken
    ThunkInfo* info;           // the import, for a trace thunk
    uint32_t argWords;         // words of `args` copied for the record
    static constexpr std::size_t kMaxArgWords = 64;
    uint32_t args[kMaxArgWords];
};
static_assert(offsetof(Frame, saved) == 0 && offsetof(Frame, returnAddress) == 16 &&
                  offsetof(Frame, resumeEsp) == 20 && offsetof(Frame, eax) == 24 &&
                  offsetof(Frame, edx) == 28,
              "the call helper and the trace entry read these offsets");

// The 28 bytes that FNSTENV stores in 32-bit protected mode.
struct X87Environment {
    uint16_t control, unused0;
    uint16_t status, unused1;
    uint16_t tag, unused2;  // two bits per register, 11 for empty
    uint32_t instructionOffset, instructionSelector, operandOffset, operandSelector;
};
static_assert(sizeof(X87Environment) == 28, "FNSTENV stores 28 bytes");

// What the assembly pushes after the callee returns, lowest address first; the callee's
// stack pointer is the address right after it. Right after the call, before any host code
// runs, it takes EFLAGS, clears the direction flag, stores the x87 environment and MXCSR and
// empties the x87 stack (FNINIT); CloseFrame checks them and loads the caller's control words.
struct AfterCall {
    uint32_t eax, edx;
    SavedRegisters registers;
    X87Environment x87;
    uint32_t mxcsr;
    uint32_t eflags;
};
static_assert(sizeof(AfterCall) == 60 && offsetof(AfterCall, x87) == 24 &&
                  offsetof(AfterCall, mxcsr) == 52 && offsetof(AfterCall, eflags) == 56,
              "the call helper and the trace entry push these in this order");

// The assembly that ends the call helper and the trace entry once the callee has returned:
// pushes what the callee left (AfterCall: EFLAGS, then the x87 environment and MXCSR, the
// direction flag cleared and the x87 stack emptied before any host code runs, then the
// registers) and a pointer to it, calls END (a C function that closes the frame and returns
// it) and resumes the caller from that frame: its callee-saved registers, its stack pointer
// with its return address on top, the callee's EAX and EDX.
#define PXHOST_RESUME_FROM_FRAME(END) \
  "    pushfl\n"                      \
  "    cld\n"                         \
  "    subl $32, %esp\n"              \
  "    fnstenv (%esp)\n"              \
  "    stmxcsr 28(%esp)\n"            \
  "    fninit\n"                      \
  "    pushl %ebp\n"                  \
  "    pushl %edi\n"                  \
  "    pushl %esi\n"                  \
  "    pushl %ebx\n"                  \
  "    pushl %edx\n"                  \
  "    pushl %eax\n"                  \
  "    pushl %esp\n"                  \
  "    call " END                     \
  "\n"                                \
  "    movl %eax, %ecx\n"             \
  "    movl 0(%ecx), %ebx\n"          \
  "    movl 4(%ecx), %esi\n"          \
  "    movl 8(%ecx), %edi\n"          \
  "    movl 12(%ecx), %ebp\n"         \
  "    movl 20(%ecx), %esp\n"         \
  "    movl 16(%ecx), %edx\n"         \
  "    movl %edx, (%esp)\n"           \
  "    movl 28(%ecx), %edx\n"         \
  "    movl 24(%ecx), %eax\n"         \
  "    ret\n"

// Opens a frame for a call made with the registers at `saved`. Stops the process when calls
// nest deeper than the frame stack.
Frame& OpenFrame(const SavedRegisters& saved, uint32_t returnAddress);
// Closes the innermost frame with what the callee left at `after`, and loads the caller's x87
// control word and MXCSR; the frame stays readable until the next OpenFrame of this thread.
Frame& CloseFrame(const AfterCall* after);
// The frame that CloseFrame closed last on this thread.
const Frame& LastClosedFrame();

}  // namespace calls
}  // namespace pxhost
