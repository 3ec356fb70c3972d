// Calling stdcall code with a check of the bytes it removes from the stack and of the
// registers it must preserve.
#include <cctype>
#include <cstdint>
#include <string>

#include "call_frames.h"
#include "faults.h"
#include "pxhost/call.h"

// uint32_t PxhostCallStdcall(const void* fn, const uint32_t* args, uint32_t count)  -- cdecl
// Pushes args[count-1] .. args[0] and calls fn. The caller's registers, return address and
// stack pointer wait in a call frame (call_frames.h) and come back from there, whatever fn
// did to the stack and the registers; the frame also takes what fn left, the direction flag
// and the x87 and SSE state included (PXHOST_RESUME_FROM_FRAME).
asm(R"(
    .text
    .globl PxhostCallStdcall
    .type PxhostCallStdcall, @function
PxhostCallStdcall:
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    pushl %esp
    call PxhostCallBegin
    addl $4, %esp
    movl 28(%esp), %ecx
    movl 24(%esp), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  call *%eax
)" PXHOST_RESUME_FROM_FRAME("PxhostCallEnd") R"(
    .size PxhostCallStdcall, .-PxhostCallStdcall
)");

extern "C" uint32_t PxhostCallStdcall(const void* fn, const uint32_t* args, uint32_t count);

namespace {

// What PxhostCallStdcall pushes before it opens the frame, lowest address first.
struct CallEntry {
    pxhost::calls::SavedRegisters registers;
    uint32_t returnAddress;
    const void* fn;
    const uint32_t* args;
    uint32_t count;
};

}  // namespace

// Both are entered from the assembly above with whatever alignment the stack has.
extern "C" __attribute__((force_align_arg_pointer, used)) const void* PxhostCallBegin(
    const CallEntry* entry) {
    pxhost::calls::Frame& frame = pxhost::calls::OpenFrame(entry->registers, entry->returnAddress);
    const uint32_t entryEsp = static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(&entry->returnAddress));
    frame.resumeEsp = entryEsp;
    frame.argsEsp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry)) - 4 * entry->count;
    return entry->fn;
}

extern "C" __attribute__((force_align_arg_pointer, used)) pxhost::calls::Frame* PxhostCallEnd(
    const pxhost::calls::AfterCall* after) {
    return &pxhost::calls::CloseFrame(after);
}

namespace pxhost {

CallResult CallStdcall(const void* fn, const uint32_t* args, std::size_t count) {
    faults::EnterCall();
    CallResult result;
    result.eax = PxhostCallStdcall(fn, args, static_cast<uint32_t>(count));
    faults::LeaveCall();
    const calls::Frame& frame = calls::LastClosedFrame();
    result.bytesRemoved = frame.bytesRemoved;
    result.brokenRegisters = frame.brokenRegisters;
    result.brokenState = frame.brokenState;
    result.stateBefore = frame.stateBefore;
    result.stateLeft = frame.stateLeft;
    result.balanced = result.bytesRemoved == static_cast<int32_t>(4 * count);
    return result;
}

std::string SavedRegisterNames(uint32_t registers) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {{kEbx, "EBX"}, {kEsi, "ESI"}, {kEdi, "EDI"}, {kEbp, "EBP"}};
    std::string names;
    for (const auto& r : kNames) {
        if ((registers & r.bit) == 0) continue;
        if (!names.empty()) names += ", ";
        names += r.name;
    }
    return names;
}

int StdcallArgumentBytes(const std::string& name) {
    const std::size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == name.size() || name.size() - at > 6) {
        return -1;
    }
    if (name[0] == '_' && at == 1) return -1;  // "_@8": no function name
    int bytes = 0;
    for (std::size_t i = at + 1; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
        bytes = bytes * 10 + (name[i] - '0');
    }
    return bytes;
}

}  // namespace pxhost
