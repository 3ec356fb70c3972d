// The DOS-extender stand-in's fault handler and its public face.
//
// On Linux/i386 `int 21h`, `int 10h` and `int 31h` raise a general-protection fault, which
// arrives as SIGSEGV from the kernel (SI_KERNEL, trap 13) with EIP on the `CD xx`
// instruction and the error code naming the vector. The handler checks all three, performs
// the service on the saved registers and carry flag, and resumes after the instruction.
// Every other SIGSEGV, and one inside a service (a text or buffer that the caller's pointer
// does not reach), gets a short message and the default action again, so it still kills
// the process. The handler runs on an alternate stack: the faulting code may be DLL code
// whose stack is only 4-byte aligned, or a stack that has just overflowed.
//
// The services run inside the signal handler and use the C++ library. That is sound because
// the signal is synchronous: it comes from the interrupt instruction itself, never from inside
// the library's own code.
#include "pxhost/dos_extender.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dos_extender_machine.h"

namespace pxhost {

struct DosExtender::Impl : dosext::Machine {};

namespace {

const int kGeneralProtectionTrap = 13;
const uint8_t kIntOpcode = 0xCD;
const uint32_t kCarryFlag = 0x1;
const std::size_t kAltStackBytes = 64 * 1024;

// The machine the handler serves; set once, before the handler is installed.
dosext::Machine* gMachine = nullptr;

// The error code of a #GP raised by `int n`: the vector's IDT entry, flagged as such.
uint32_t InterruptErrorCode(uint8_t vector) { return (uint32_t{vector} << 3) | 2; }

// The vector of the interrupt instruction that raised this fault, or 0 when it was
// something else.
uint8_t RaisedInterrupt(const siginfo_t* info, const mcontext_t& mc) {
    if (info->si_code != SI_KERNEL || mc.gregs[REG_TRAPNO] != kGeneralProtectionTrap) return 0;
    // The fault came from executing the instruction at EIP, so its bytes are readable.
    const uint8_t* code = reinterpret_cast<const uint8_t*>(mc.gregs[REG_EIP]);
    if (code[0] != kIntOpcode || !dosext::Machine::Serves(code[1])) return 0;
    if (static_cast<uint32_t>(mc.gregs[REG_ERR]) != InterruptErrorCode(code[1])) return 0;
    return code[1];
}

// The interrupt being served and where it was raised; 0 outside a service. A fault while it
// is set comes from the service touching memory the caller pointed it at.
uint8_t gServingVector = 0;
uint32_t gServingEip = 0;

[[noreturn]] void FailLoudly(const siginfo_t* info, const mcontext_t& mc) {
    // The default action first: a fault from here on ends the process at once.
    signal(SIGSEGV, SIG_DFL);
    const uint32_t eip = static_cast<uint32_t>(mc.gregs[REG_EIP]);
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    char message[200];
    uint32_t block = 0, bytes = 0;
    int length;
    if (gServingEip != 0) {
        length = snprintf(message, sizeof message,
                          "pxhost: segmentation fault while serving int %02Xh raised at EIP "
                          "0x%08x: address 0x%08x is not accessible\n",
                          gServingVector, gServingEip, address);
    } else if (gMachine != nullptr && gMachine->blocks.FindGuarded(address, block, bytes)) {
        length = snprintf(message, sizeof message,
                          "pxhost: segmentation fault at EIP 0x%08x: address 0x%08x lies past "
                          "the end of the %u-byte block at 0x%08x\n",
                          eip, address, bytes, block);
    } else {
        length = snprintf(message, sizeof message,
                          "pxhost: segmentation fault at EIP 0x%08x, address 0x%08x (not a "
                          "DOS-extender service)\n",
                          eip, address);
    }
    if (length > 0) {
        const ssize_t ignored = write(2, message, static_cast<std::size_t>(length));
        (void)ignored;
    }
    // The signal unblocked, so the raise ends the process here with SIGSEGV, as the fault
    // itself would have.
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    sigprocmask(SIG_UNBLOCK, &segv, nullptr);
    raise(SIGSEGV);
    _exit(128 + SIGSEGV);  // not reached
}

void OnSegmentationFault(int, siginfo_t* info, void* context) {
    ucontext_t* uc = static_cast<ucontext_t*>(context);
    mcontext_t& mc = uc->uc_mcontext;
    const uint8_t vector = RaisedInterrupt(info, mc);
    if (gServingEip != 0 || vector == 0 || gMachine == nullptr) FailLoudly(info, mc);
    greg_t* g = mc.gregs;
    dosext::Registers r;
    r.eax = static_cast<uint32_t>(g[REG_EAX]);
    r.ebx = static_cast<uint32_t>(g[REG_EBX]);
    r.ecx = static_cast<uint32_t>(g[REG_ECX]);
    r.edx = static_cast<uint32_t>(g[REG_EDX]);
    r.esi = static_cast<uint32_t>(g[REG_ESI]);
    r.carry = (static_cast<uint32_t>(g[REG_EFL]) & kCarryFlag) != 0;
    const uint32_t eip = static_cast<uint32_t>(g[REG_EIP]);
    gServingVector = vector;
    gServingEip = eip;
    gMachine->Serve(vector, r, eip);
    gServingEip = 0;
    g[REG_EAX] = static_cast<greg_t>(r.eax);
    g[REG_EBX] = static_cast<greg_t>(r.ebx);
    g[REG_ECX] = static_cast<greg_t>(r.ecx);
    g[REG_EDX] = static_cast<greg_t>(r.edx);
    g[REG_ESI] = static_cast<greg_t>(r.esi);
    const uint32_t flags = static_cast<uint32_t>(g[REG_EFL]);
    g[REG_EFL] = static_cast<greg_t>(r.carry ? flags | kCarryFlag : flags & ~kCarryFlag);
    g[REG_EIP] = static_cast<greg_t>(eip + 2);  // past `CD xx`
}

// The alternate stack belongs to a thread: every thread that reaches the stand-in gets one.
void EnsureAltStack() {
    thread_local bool ready = false;
    if (ready) return;
    void* stack = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        perror("pxhost: DOS-extender stand-in: alternate signal stack");
        abort();
    }
    stack_t alt = {};
    alt.ss_sp = stack;
    alt.ss_size = kAltStackBytes;
    if (sigaltstack(&alt, nullptr) != 0) {
        perror("pxhost: DOS-extender stand-in: sigaltstack");
        abort();
    }
    ready = true;
}

void InstallHandler() {
    struct sigaction action = {};
    action.sa_sigaction = OnSegmentationFault;
    // SA_NODEFER: a fault inside a service comes back here and is reported, instead of
    // killing the process without a word.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, nullptr) != 0) {
        perror("pxhost: DOS-extender stand-in: sigaction");
        abort();
    }
}

}  // namespace

DosExtender::DosExtender() : impl_(new Impl) {
    gMachine = impl_;
    InstallHandler();
}

DosExtender& DosExtender::Instance() {
    // Never destroyed: DLL code may raise a service while the process is ending.
    static DosExtender* instance = new DosExtender;
    EnsureAltStack();
    return *instance;
}

void DosExtender::Reset() { impl_->Reset(); }

void DosExtender::SetConsoleFd(int fd) { impl_->files.SetConsoleFd(fd); }

int DosExtender::CursorRow() const { return impl_->cursorRow; }
int DosExtender::CursorColumn() const { return impl_->cursorColumn; }
int DosExtender::CursorPage() const { return impl_->cursorPage; }

void DosExtender::SetFillByte(uint8_t value) { impl_->blocks.SetFillByte(value); }
void DosExtender::LeaveBlocksUnfilled() { impl_->blocks.LeaveUnfilled(); }
void DosExtender::SetGuardPages(bool on) { impl_->blocks.SetGuardPages(on); }
std::size_t DosExtender::LiveBlocks() const { return impl_->blocks.LiveBlocks(); }

void DosExtender::FailNextAllocation() { impl_->blocks.FailNextAllocation(); }
void DosExtender::FailNextRead() { impl_->files.FailNextRead(); }
void DosExtender::FailNextWrite() { impl_->files.FailNextWrite(); }
void DosExtender::ShortNextRead(uint32_t bytes) { impl_->files.ShortNextRead(bytes); }
void DosExtender::ShortNextWrite(uint32_t bytes) { impl_->files.ShortNextWrite(bytes); }

const std::vector<DosServiceCall>& DosExtender::Calls() const { return impl_->calls; }
void DosExtender::ClearCalls() { impl_->calls.clear(); }

}  // namespace pxhost
