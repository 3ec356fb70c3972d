#include "thunks.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstring>

#include "call_frames.h"
#include "faults.h"
#include "pxhost/tracer.h"

// Each stub is `push imm32 (ThunkInfo*)` + `jmp rel32 (entry)`.
//
// PxhostTraceEntry, reached with [esp] = info, [esp+4] = the DLL's return address and the
// arguments above: opens a call frame (call_frames.h) with the DLL's registers and return
// address, copies exactly the argument bytes that the record shows, and calls info's target
// with the arguments where the DLL put them. On return the frame takes what the callee left
// (registers, the direction flag, the x87 stack and control words) and the call is reported;
// the DLL gets back its registers, its control words, the callee's EAX and EDX, and its stack
// moved by exactly what the callee removed. Host code always runs with the direction flag
// clear, however the DLL called.
//
// PxhostTrapEntry: calls PxhostUnboundImport(info), which does not return.
asm(R"(
    .text
    .globl PxhostTraceEntry
    .type PxhostTraceEntry, @function
PxhostTraceEntry:
    cld
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    pushl %esp
    call PxhostTraceBegin
    addl $4, %esp
    popl %ebx
    popl %esi
    popl %edi
    popl %ebp
    addl $8, %esp
    call *%eax
)" PXHOST_RESUME_FROM_FRAME("PxhostTraceEnd") R"(
    .size PxhostTraceEntry, .-PxhostTraceEntry

    .globl PxhostTrapEntry
    .type PxhostTrapEntry, @function
PxhostTrapEntry:
    cld
    call PxhostUnboundImport
    hlt
    .size PxhostTrapEntry, .-PxhostTrapEntry
)");

namespace {
constexpr std::size_t kStubBytes = 10;

// What PxhostTraceEntry pushes before it opens the frame, lowest address first.
struct TraceEntry {
    pxhost::calls::SavedRegisters registers;
    pxhost::ThunkInfo* info;
    uint32_t returnAddress;
    uint32_t args[1];  // the first argument word; the callee's arguments go on above it
};
}  // namespace

extern "C" void PxhostTraceEntry();
extern "C" void PxhostTrapEntry();

// The three are reached from DLL code, whose stack keeps only 4-byte alignment.
extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t PxhostTraceBegin(
    const TraceEntry* entry) {
    pxhost::calls::Frame& frame = pxhost::calls::OpenFrame(entry->registers, entry->returnAddress);
    const uint32_t argsEsp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->args));
    frame.argsEsp = argsEsp;
    frame.info = entry->info;
    const int expected = entry->info->expectedBytes;
    uint32_t words = expected > 0 ? static_cast<uint32_t>(expected) / 4 : 0;
    if (words > pxhost::calls::Frame::kMaxArgWords) words = pxhost::calls::Frame::kMaxArgWords;
    frame.argWords = words;
    for (uint32_t i = 0; i < words; ++i) frame.args[i] = entry->args[i];
    return entry->info->target;
}

extern "C" __attribute__((force_align_arg_pointer, used)) pxhost::calls::Frame* PxhostTraceEnd(
    const pxhost::calls::AfterCall* after) {
    pxhost::calls::Frame& frame = pxhost::calls::CloseFrame(after);
    // The DLL continues where a `ret` of the callee's size leaves it; the slot below takes
    // its return address.
    frame.resumeEsp = frame.argsEsp + static_cast<uint32_t>(frame.bytesRemoved) - 4;
    const pxhost::ThunkInfo& info = *frame.info;
    pxhost::TraceRecord record;
    record.name = info.name;
    record.result = frame.eax;
    record.bytesRemoved = frame.bytesRemoved;
    record.bytesExpected = info.expectedBytes;
    record.brokenRegisters = frame.brokenRegisters;
    record.brokenState = frame.brokenState;
    record.stateBefore = frame.stateBefore;
    record.stateLeft = frame.stateLeft;
    record.args.assign(frame.args, frame.args + frame.argWords);
    info.tracer->Add(std::move(record));
    return &frame;
}

extern "C" __attribute__((force_align_arg_pointer, noreturn, used)) void PxhostUnboundImport(
    pxhost::ThunkInfo* info) {
    pxhost::faults::StopWith(SIGABRT, "pxhost: call of unbound import %s\n", info->label.c_str());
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
    void* code = mmap(nullptr, codeSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                      0);
    if (code == MAP_FAILED) {
        error = "cannot map memory for import stubs";
        codeSize_ = 0;
        return false;
    }
    code_ = static_cast<uint8_t*>(code);
    for (std::size_t i = 0; i < stubs_.size(); ++i) {
        uint8_t* stub = code_ + i * kStubBytes;
        const uint32_t info = reinterpret_cast<uintptr_t>(stubs_[i].info.get());
        const uint32_t entry = reinterpret_cast<uintptr_t>(stubs_[i].trap ? &PxhostTrapEntry
                                                                          : &PxhostTraceEntry);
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
