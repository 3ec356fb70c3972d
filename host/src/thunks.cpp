#include "thunks.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pxhost/tracer.h"

// Each stub is `push imm32 (ThunkInfo*)` + `jmp rel32 (entry)`.
//
// PxhostTraceEntry, reached with [esp] = info, [esp+4] = the DLL's return address and the
// arguments above: calls info->target with a copy of kTraceWindow argument words, measures
// the bytes the callee removed, reports the call, and returns to the DLL with the stack moved
// by exactly what the callee removed and its EAX and EDX intact.
//
// PxhostTrapEntry: calls PxhostUnboundImport(info), which does not return.
asm(R"(
    .text
    .globl PxhostTraceEntry
    .type PxhostTraceEntry, @function
PxhostTraceEntry:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $64, %esp
    movl $16, %ecx
1:  movl 8(%ebp,%ecx,4), %eax
    movl %eax, -4(%esp,%ecx,4)
    decl %ecx
    jnz 1b
    movl %esp, %esi
    movl 4(%ebp), %ebx
    call *(%ebx)
    movl %esp, %edi
    subl %esi, %edi
    pushl %edx
    pushl %eax
    pushl %edi
    pushl %eax
    leal 12(%ebp), %ecx
    pushl %ecx
    pushl %ebx
    call PxhostTraceHook
    addl $16, %esp
    popl %eax
    popl %edx
    leal 8(%ebp,%edi), %ecx
    movl 8(%ebp), %esi
    movl %esi, (%ecx)
    movl -4(%ebp), %ebx
    movl -8(%ebp), %esi
    movl -12(%ebp), %edi
    movl %ebp, %esp
    popl %ebp
    movl %ecx, %esp
    ret
    .size PxhostTraceEntry, .-PxhostTraceEntry

    .globl PxhostTrapEntry
    .type PxhostTrapEntry, @function
PxhostTrapEntry:
    call PxhostUnboundImport
    hlt
    .size PxhostTrapEntry, .-PxhostTrapEntry
)");

namespace {
constexpr uint32_t kTraceWindow = 16;  // argument words copied for the callee
constexpr std::size_t kStubBytes = 10;
}  // namespace

extern "C" void PxhostTraceEntry();
extern "C" void PxhostTrapEntry();

// Reached from DLL code, whose stack keeps only 4-byte alignment.
extern "C" __attribute__((force_align_arg_pointer, used)) void PxhostTraceHook(
    pxhost::ThunkInfo* info, const uint32_t* args, uint32_t result, int32_t removed) {
    pxhost::TraceRecord record;
    record.name = info->name;
    record.result = result;
    record.bytesRemoved = removed;
    record.bytesExpected = info->expectedBytes;
    int32_t words = info->expectedBytes >= 0 ? info->expectedBytes / 4 : removed / 4;
    if (words < 0) words = 0;
    if (words > static_cast<int32_t>(kTraceWindow)) words = kTraceWindow;
    record.args.assign(args, args + words);
    info->tracer->Add(std::move(record));
}

extern "C" __attribute__((force_align_arg_pointer, noreturn, used)) void PxhostUnboundImport(
    pxhost::ThunkInfo* info) {
    std::fprintf(stderr, "pxhost: call of unbound import %s\n", info->label.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace pxhost {

ThunkPool::~ThunkPool() {
    if (code_ != nullptr) munmap(code_, codeSize_);
}

std::size_t ThunkPool::AddTrace(std::unique_ptr<ThunkInfo> info) {
    stubs_.push_back(Stub{std::move(info), false});
    return stubs_.size() - 1;
}

std::size_t ThunkPool::AddTrap(std::unique_ptr<ThunkInfo> info) {
    stubs_.push_back(Stub{std::move(info), true});
    return stubs_.size() - 1;
}

bool ThunkPool::Seal(std::string& error) {
    if (stubs_.empty()) return true;
    codeSize_ = (stubs_.size() * kStubBytes + 4095) & ~std::size_t(4095);
    void* code = mmap(nullptr, codeSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (code == MAP_FAILED) {
        error = "cannot map memory for import stubs";
        codeSize_ = 0;
        return false;
    }
    code_ = static_cast<uint8_t*>(code);
    for (std::size_t i = 0; i < stubs_.size(); ++i) {
        uint8_t* stub = code_ + i * kStubBytes;
        const uint32_t info = reinterpret_cast<uintptr_t>(stubs_[i].info.get());
        const uint32_t entry = reinterpret_cast<uintptr_t>(
            stubs_[i].trap ? &PxhostTrapEntry : &PxhostTraceEntry);
        const uint32_t rel = entry - (reinterpret_cast<uintptr_t>(stub) + kStubBytes);
        stub[0] = 0x68;  // push imm32
        std::memcpy(stub + 1, &info, 4);
        stub[5] = 0xE9;  // jmp rel32
        std::memcpy(stub + 6, &rel, 4);
    }
    if (mprotect(code_, codeSize_, PROT_READ | PROT_EXEC) != 0) {
        error = "cannot make the import stubs executable";
        return false;
    }
    return true;
}

uint32_t ThunkPool::Address(std::size_t index) const {
    return reinterpret_cast<uintptr_t>(code_ + index * kStubBytes);
}

}  // namespace pxhost
