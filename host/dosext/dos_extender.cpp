// The DOS-extender stand-in's fault handler and its public face.
//
// On Linux/i386 `int 21h`, `int 10h` and `int 31h` raise a general-protection fault, which
// arrives as SIGSEGV from the kernel (SI_KERNEL, trap 13) with EIP on the `CD xx`
// instruction and the error code naming the vector. The library's fault handler (faults.cpp)
// hands every SIGSEGV to the stand-in first: it checks all three, performs the service on the
// saved registers and carry flag, and resumes after the instruction. Every other SIGSEGV, and
// one inside a service (a text or buffer that the caller's pointer does not reach), is
// reported by the fault handler with what the stand-in knows about the address.
//
// The services run inside the signal handler and use the C++ library. That is sound because
// the signal is synchronous: it comes from the interrupt instruction itself, never from inside
// the library's own code. The machine serves one thread: the first one that raises a service
// after a Reset. Another thread's service stops the process with a message, since the
// machine's tables are not shared between threads.
#include "pxhost/dos_extender.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "dos_extender_machine.h"
#include "loader/faults.h"

namespace pxhost {

struct DosExtender::Impl : dosext::Machine {};

namespace {

const uint32_t kCarryFlag = 0x1;

// The machine the handler serves; set once, before the hooks are installed.
dosext::Machine* gMachine = nullptr;
// The thread the machine serves (a kernel thread id), 0 until one raises a service.
std::atomic<long> gOwnerThread{0};

// The calling thread's kernel id, asked of the kernel once per thread (and again in a child
// of fork(), see ForgetThread).
thread_local long tThreadId = 0;
long ThisThread() {
    if (tThreadId == 0) tThreadId = syscall(SYS_gettid);
    return tThreadId;
}

// The interrupt this thread is serving and where it was raised; 0 outside a service. A fault
// while it is set comes from the service touching memory the caller pointed it at.
thread_local uint8_t tServingVector = 0;
thread_local uint32_t tServingEip = 0;

void ClaimThread(uint8_t vector, uint32_t eip) {
    const long self = ThisThread();
    long owner = 0;
    if (gOwnerThread.compare_exchange_strong(owner, self) || owner == self) return;
    faults::StopWith(SIGABRT,
                     "pxhost DOS-extender stand-in: int %02Xh raised at EIP 0x%08x by "
                     "thread %ld, but the stand-in serves one thread, thread %ld; a second "
                     "thread is refused\n",
                     vector, eip, self, owner);
}

int Describe(uint32_t eip, uint32_t address, char* text, std::size_t size) {
    uint32_t block = 0, bytes = 0;
    if (tServingEip != 0) {
        return snprintf(text, size,
                        "pxhost: SIGSEGV, segmentation fault while serving int %02Xh raised at "
                        "EIP 0x%08x: address 0x%08x is not accessible\n",
                        tServingVector, tServingEip, address);
    }
    if (gMachine->blocks.FindGuarded(address, block, bytes)) {
        return snprintf(text, size,
                        "pxhost: SIGSEGV, segmentation fault at EIP 0x%08x: address 0x%08x lies "
                        "past the end of the %u-byte block at 0x%08x\n",
                        eip, address, bytes, block);
    }
    return 0;
}

bool Serve(siginfo_t* info, void* context) {
    ucontext_t* uc = static_cast<ucontext_t*>(context);
    mcontext_t& mc = uc->uc_mcontext;
    if (tServingEip != 0) return false;
    const uint8_t vector = faults::RaisedInterrupt(info, mc);
    if (vector == 0) return false;
    greg_t* g = mc.gregs;
    const uint32_t eip = static_cast<uint32_t>(g[REG_EIP]);
    ClaimThread(vector, eip);
    dosext::Registers r;
    r.eax = static_cast<uint32_t>(g[REG_EAX]);
    r.ebx = static_cast<uint32_t>(g[REG_EBX]);
    r.ecx = static_cast<uint32_t>(g[REG_ECX]);
    r.edx = static_cast<uint32_t>(g[REG_EDX]);
    r.esi = static_cast<uint32_t>(g[REG_ESI]);
    r.carry = (static_cast<uint32_t>(g[REG_EFL]) & kCarryFlag) != 0;
    tServingVector = vector;
    tServingEip = eip;
    gMachine->Serve(vector, r, eip);
    tServingEip = 0;
    g[REG_EAX] = static_cast<greg_t>(r.eax);
    g[REG_EBX] = static_cast<greg_t>(r.ebx);
    g[REG_ECX] = static_cast<greg_t>(r.ecx);
    g[REG_EDX] = static_cast<greg_t>(r.edx);
    g[REG_ESI] = static_cast<greg_t>(r.esi);
    const uint32_t flags = static_cast<uint32_t>(g[REG_EFL]);
    g[REG_EFL] = static_cast<greg_t>(r.carry ? flags | kCarryFlag : flags & ~kCarryFlag);
    g[REG_EIP] = static_cast<greg_t>(eip + 2);  // past `CD xx`
    return true;
}

// A child of fork() has one thread, the one that forked, under an id of its own: it may serve
// it, whoever the parent's served thread was.
void ForgetThread() { gOwnerThread.store(0); }
void ForgetThreadInChild() {
    tThreadId = 0;
    ForgetThread();
}

}  // namespace

DosExtender::DosExtender() : impl_(new Impl) {
    gMachine = impl_;
    pthread_atfork(nullptr, nullptr, ForgetThreadInChild);
    faults::SetDosExtenderHooks(Serve, Describe);
}

DosExtender& DosExtender::Instance() {
    // Never destroyed: DLL code may raise a service while the process is ending.
    static DosExtender* instance = new DosExtender;
    faults::EnsureAltStack();
    return *instance;
}

void StartDosExtender() { DosExtender::Instance(); }

void DosExtender::Reset() {
    impl_->Reset();
    ForgetThread();
}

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
void DosExtender::ClearCalls() { impl_->ClearCalls(); }
std::size_t DosExtender::DroppedCalls() const { return impl_->droppedCalls; }

}  // namespace pxhost
