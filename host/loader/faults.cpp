// The fault handlers: every fatal signal that DLL code can raise ends in one message naming
// the signal and EIP, on a stack of the handler's own so that a stack overflow is reported too.
//
// SIGSEGV is shared with the DOS-extender stand-in: `int 21h`, `int 10h` and `int 31h` arrive
// as SIGSEGV, and the stand-in serves them through its hook before anything is reported. When
// no stand-in exists, such an interrupt is named as what it is.
#include "faults.h"

#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pxhost/faults.h"

namespace pxhost {
namespace faults {
namespace {

const std::size_t kAltStackBytes = 64 * 1024;
// A fault this close below the stack pointer (or just above it) is the stack running out.
const uint32_t kStackReachBelow = 64 * 1024;
const uint32_t kStackReachAbove = 256;

std::atomic<ServeHook> gServe{nullptr};
std::atomic<DescribeHook> gDescribe{nullptr};
std::atomic<int> gStopStatus{0};
std::atomic<unsigned> gTimeoutSeconds{0};
std::atomic<int> gCallsRunning{0};

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

void WriteAll(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t put = write(2, text, length);
        if (put <= 0) return;
        text += put;
        length -= static_cast<std::size_t>(put);
    }
}

bool NearStackPointer(uint32_t address, uint32_t esp) {
    return (address <= esp && esp - address <= kStackReachBelow) ||
           (address > esp && address - esp <= kStackReachAbove);
}

const char* SignalText(int signal, int code) {
    switch (signal) {
        case SIGBUS:
            return "SIGBUS, bus error";
        case SIGILL:
            return "SIGILL, illegal instruction";
        case SIGFPE:
            return code == FPE_INTDIV   ? "SIGFPE, integer division by zero"
                   : code == FPE_INTOVF ? "SIGFPE, integer overflow"
                                        : "SIGFPE, arithmetic fault";
        case SIGTRAP:
            return "SIGTRAP, breakpoint or trap";
        default:
            return "SIGSEGV, segmentation fault";
    }
}

thread_local int tHandlerDepth = 0;

// The handlers' flags. SA_NODEFER with an empty mask also means that delivering the signal
// leaves the thread's signal mask as it was, which ResumeServed relies on.
const int kHandlerFlags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;

// Where the kernel's signal frame keeps the FPU state of a 32-bit process: the 112-byte
// FSAVE image, whose last 16 bits say whether the 512-byte FXSAVE image follows.
const std::size_t kFsaveBytes = 112;
const std::size_t kFxsaveMagicAt = 110;
const uint16_t kFxsaveFollows = 0x0000;
const uintptr_t kFxsaveAlignment = 16;

// Resumes the code that raised a served interrupt without returning through the kernel's
// sigreturn, which costs most of a service: the FPU and SSE state that the kernel saved for
// the interrupted code is reloaded from the signal frame, then its general registers, flags
// and EIP, from ten words put just below its stack pointer (code on i386 keeps nothing
// there). Nothing else needs restoring: the handler changed neither the signal mask (see
// kHandlerFlags) nor the alternate stack, and the interrupted code is 32-bit x86 code that
// keeps nothing in the upper halves of vector registers. Returns, for the usual way back,
// only when the frame holds no FXSAVE image where one is expected.
void ResumeServed(const ucontext_t& uc) {
    const uint8_t* fpu = reinterpret_cast<const uint8_t*>(uc.uc_mcontext.fpregs);
    if (fpu == nullptr) return;
    uint16_t magic;
    std::memcpy(&magic, fpu + kFxsaveMagicAt, sizeof magic);
    const uint8_t* fxsave = fpu + kFsaveBytes;
    if (magic != kFxsaveFollows || reinterpret_cast<uintptr_t>(fxsave) % kFxsaveAlignment != 0) {
        return;
    }
    const greg_t* g = uc.uc_mcontext.gregs;
    // In the order that `popal; popfl; ret` takes them.
    const uint32_t words[] = {uint32_t(g[REG_EDI]),
                              uint32_t(g[REG_ESI]),
                              uint32_t(g[REG_EBP]),
                              0,  // popal skips the saved ESP
                              uint32_t(g[REG_EBX]),
                              uint32_t(g[REG_EDX]),
                              uint32_t(g[REG_ECX]),
                              uint32_t(g[REG_EAX]),
                              uint32_t(g[REG_EFL]),
                              uint32_t(g[REG_EIP])};
    uint32_t* frame = reinterpret_cast<uint32_t*>(uint32_t(g[REG_ESP])) -
                      sizeof words / sizeof words[0];
    std::memcpy(frame, words, sizeof words);
    __asm__ volatile(
        "fxrstor (%[fxsave])\n\t"
        "movl %[frame], %%esp\n\t"
        "popal\n\t"
        "popfl\n\t"
        "ret"
        :
        : [fxsave] "r"(fxsave), [frame] "r"(frame)
        : "memory");
    __builtin_unreachable();
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    ucontext_t* uc = static_cast<ucontext_t*>(context);
    const mcontext_t& mc = uc->uc_mcontext;
    const uint32_t eip = static_cast<uint32_t>(mc.gregs[REG_EIP]);
    if (signal == SIGALRM) {
        StopWith(SIGALRM,
                 "pxhost: a call into DLL code did not return within %u seconds "
                 "(stopped at EIP 0x%08x)\n",
                 gTimeoutSeconds.load(), eip);
    }
    const ServeHook serve = gServe.load();
    if (signal == SIGSEGV && serve != nullptr && tHandlerDepth == 0) {
        ++tHandlerDepth;
        const bool served = serve(info, context);
        --tHandlerDepth;
        if (served) ResumeServed(*uc);  // returns only where the kernel must do it
    }
    if (++tHandlerDepth > 2) Stop(signal, "pxhost: fault while reporting a fault\n");
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    const uint32_t esp = static_cast<uint32_t>(mc.gregs[REG_UESP]);
    char text[512];
    const DescribeHook describe = gDescribe.load();
    if (signal == SIGSEGV && describe != nullptr && describe(eip, address, text, sizeof text) > 0) {
        Stop(signal, text);
    }
    if (signal == SIGSEGV && serve == nullptr) {
        if (const uint8_t vector = RaisedInterrupt(info, mc)) {
            StopWith(
                signal,
                "pxhost: int %02Xh raised at EIP 0x%08x, but the DOS-extender "
                "stand-in is not running: load the module with LoadOptions::beforeCode "
                "= pxhost::StartDosExtender (or create pxhost::DosExtender::Instance() first)\n",
                vector, eip);
        }
    }
    const char* what = SignalText(signal, info->si_code);
    if (info->si_code <= 0) {  // sent by kill() or the like: no faulting address
        StopWith(signal, "pxhost: %s at EIP 0x%08x (sent by process %d)\n", what, eip,
                 static_cast<int>(info->si_pid));
    }
    if (signal == SIGSEGV && NearStackPointer(address, esp)) {
        StopWith(signal,
                 "pxhost: %s at EIP 0x%08x, address 0x%08x: stack overflow (ESP "
                 "0x%08x)\n",
                 what, eip, address, esp);
    }
    if (signal == SIGSEGV || signal == SIGBUS) {
        StopWith(signal, "pxhost: %s at EIP 0x%08x, address 0x%08x%s\n", what, eip, address,
                 serve != nullptr ? " (not a DOS-extender service)" : "");
    }
    StopWith(signal, "pxhost: %s at EIP 0x%08x\n", what, eip);
}

void Handle(int signal) {
    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    // SA_NODEFER: a fault inside a DOS-extender service comes back here and is reported,
    // instead of killing the process without a word.
    action.sa_flags = kHandlerFlags;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) {
        perror("pxhost: sigaction");
        abort();
    }
}

void Install() {
    for (int signal : kFatalSignals) Handle(signal);
}

void SetTimer(unsigned seconds) {
    itimerval timer = {};
    timer.it_value.tv_sec = seconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

const int kGeneralProtectionTrap = 13;
const uint8_t kIntOpcode = 0xCD;

}  // namespace

uint8_t RaisedInterrupt(const siginfo_t* info, const mcontext_t& mc) {
    if (info->si_code != SI_KERNEL || mc.gregs[REG_TRAPNO] != kGeneralProtectionTrap) return 0;
    // The fault came from executing the instruction at EIP, so its bytes are readable.
    const uint8_t* code = reinterpret_cast<const uint8_t*>(mc.gregs[REG_EIP]);
    const uint8_t vector = code[1];
    if (code[0] != kIntOpcode || (vector != 0x21 && vector != 0x10 && vector != 0x31)) return 0;
    // The error code of a #GP raised by `int n` is the vector's IDT entry, flagged as such.
    return static_cast<uint32_t>(mc.gregs[REG_ERR]) == ((uint32_t{vector} << 3) | 2) ? vector : 0;
}

void SetDosExtenderHooks(ServeHook serve, DescribeHook describe) {
    gDescribe.store(describe);
    gServe.store(serve);
    InstallFaultHandlers();
}

void Stop(int signal, const char* message) {
    WriteAll(message, std::strlen(message));
    const int status = gStopStatus.load();
    if (status != 0) _exit(status);
    DieBySignal(signal);
}

void DieBySignal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void StopWith(int signal, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Stop(signal, text);
}

void EnsureAltStack() {
    thread_local bool ready = false;
    if (ready) return;
    void* stack = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (stack == MAP_FAILED) {
        perror("pxhost: alternate signal stack");
        abort();
    }
    stack_t alt = {};
    alt.ss_sp = stack;
    alt.ss_size = kAltStackBytes;
    if (sigaltstack(&alt, nullptr) != 0) {
        perror("pxhost: sigaltstack");
        abort();
    }
    ready = true;
}

void EnterCall() {
    InstallFaultHandlers();
    if (gCallsRunning.fetch_add(1) == 0 && gTimeoutSeconds.load() != 0) {
        SetTimer(gTimeoutSeconds.load());
    }
}

void LeaveCall() {
    if (gCallsRunning.fetch_sub(1) == 1 && gTimeoutSeconds.load() != 0) SetTimer(0);
}

}  // namespace faults

void InstallFaultHandlers() {
    static const bool installed = (faults::Install(), true);
    (void)installed;
    faults::EnsureAltStack();
}

void SetStopExitStatus(int status) { faults::gStopStatus.store(status); }

void SetCallTimeout(unsigned seconds) {
    // SIGALRM is the host's own until it asks for a timeout.
    if (seconds != 0) faults::Handle(SIGALRM);
    faults::gTimeoutSeconds.store(seconds);
}

}  // namespace pxhost
