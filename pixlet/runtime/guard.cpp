// Guarded calls: a structured-exception frame around a routine. When the routine raises an
// exception (a fault, for instance), the frame's handler first has the kernel library unwind
// every frame above it, the exception dispatcher's own included, and then resumes in the
// guarded call with the exception code as its result, as if the routine had returned.
#include "kernel.h"
#include "runtime.h"

namespace runtime {

// The registration record on the stack while a guarded routine runs; fs:[0] points at it.
struct GuardFrame {
    GuardFrame* next;
    void* handler;
    uint32_t savedEbp;  // the guarded call's frame pointer, restored on resumption
};
static_assert(sizeof(GuardFrame) == 12, "guard frame is 12 bytes");
static_assert(offsetof(GuardFrame, savedEbp) == 8, "the assembly below reads savedEbp at 8");

}  // namespace runtime

extern "C" {
uint32_t RuntimeGuardedCall(runtime::GuardedRoutine fn, void* arg);
void RuntimeUnwindTo(runtime::GuardFrame* frame, runtime::ExceptionRecord* record);
[[noreturn]] void RuntimeGuardLeave(runtime::GuardFrame* frame, uint32_t code);
int RuntimeGuardHandler(runtime::ExceptionRecord* record, runtime::GuardFrame* frame,
                        runtime::ThreadContext* context, void* dispatcherContext);
}

// RuntimeGuardedCall(fn, arg): saves the callee-saved registers, pushes the registration
// record {next, handler, ebp} and links it into fs:[0], calls fn(arg), and at the resume point
// (reached with esp at the record and the result in eax) unlinks it and returns.
// RuntimeUnwindTo(frame, record): RtlUnwind(frame, <return address>, record, 0); the kernel
// library continues at the return address once the frames above `frame` are gone.
// RuntimeGuardLeave(frame, code): continues at the resume point of the call that owns frame.
asm(R"(
    .text
    .globl _RuntimeGuardedCall
_RuntimeGuardedCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    pushl $_RuntimeGuardHandler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    leal -24(%ebp), %esp
    xorl %eax, %eax
RuntimeGuardResume:
    popl %ecx
    movl %ecx, %fs:0
    addl $8, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _RuntimeUnwindTo
_RuntimeUnwindTo:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $0
    pushl 12(%ebp)
    pushl $1f
    pushl 8(%ebp)
    call *__imp__RtlUnwind@16
1:
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _RuntimeGuardLeave
_RuntimeGuardLeave:
    movl 4(%esp), %edx
    movl 8(%esp), %eax
    movl 8(%edx), %ebp
    movl %edx, %esp
    jmp RuntimeGuardResume
)");

extern "C" int RuntimeGuardHandler(runtime::ExceptionRecord* record, runtime::GuardFrame* frame,
                                   runtime::ThreadContext*, void*) {
    using namespace runtime;
    // During an unwind the frame has nothing to clean up.
    if (record->ExceptionFlags & (kExceptionUnwinding | kExceptionExitUnwind))
        return kExceptionContinueSearch;
    RuntimeUnwindTo(frame, record);
    RuntimeGuardLeave(frame, record->ExceptionCode);
}

namespace runtime {

uint32_t GuardedCall(GuardedRoutine fn, void* arg) { return RuntimeGuardedCall(fn, arg); }

}  // namespace runtime
