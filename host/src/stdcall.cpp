// Calling stdcall code with a check of the bytes it removes from the stack.
#include <cctype>
#include <cstdint>
#include <string>

#include "pxhost/pe_loader.h"

// uint32_t PxhostCallStdcall(const void* fn, const uint32_t* args, uint32_t count,
//                            int32_t* bytesRemoved)   -- cdecl
// Pushes args[count-1] .. args[0], calls fn, and measures how far the stack pointer moved
// back on return; the frame is restored from EBP whatever the callee removed.
asm(R"(
    .text
    .globl PxhostCallStdcall
    .type PxhostCallStdcall, @function
PxhostCallStdcall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 12(%ebp), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  movl %esp, %esi
    call *8(%ebp)
    movl %esp, %ecx
    subl %esi, %ecx
    movl 20(%ebp), %edi
    movl %ecx, (%edi)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size PxhostCallStdcall, .-PxhostCallStdcall
)");

extern "C" uint32_t PxhostCallStdcall(const void* fn, const uint32_t* args, uint32_t count,
                                      int32_t* bytesRemoved);

namespace pxhost {

CallResult CallStdcall(const void* fn, const uint32_t* args, std::size_t count) {
    CallResult result;
    result.eax = PxhostCallStdcall(fn, args, static_cast<uint32_t>(count), &result.bytesRemoved);
    result.balanced = result.bytesRemoved == static_cast<int32_t>(4 * count);
    return result;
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
