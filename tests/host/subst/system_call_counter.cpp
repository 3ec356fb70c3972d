/*
 * Forks a child that asks to be traced, stops itself and runs the body between two marker calls.
 * The parent resumes it from one system-call stop to the next and keeps the numbers it sees at
 * entry while exactly one marker has passed. The number is read at the i386 register offset, so
 * this fits a 32-bit build.
 */
#include "system_call_counter.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/reg.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace subst_test {

namespace {
// The marker: a call without effect that the code under test never makes.
constexpr long kMarker = SYS_getppid;
}  // namespace

std::vector<long> SystemCallsOf(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {-1};
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        syscall(kMarker);
        body();
        syscall(kMarker);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return {-1};
    // Adds bit 0x80 to system-call stops, which tells them from a real SIGTRAP.
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD));
    std::vector<long> calls;
    int markers = 0;
    // Each call stops the child at entry and again at exit, so this flips at every system-call
    // stop; signal stops leave it alone.
    bool entering = true;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(signal)) != 0) break;
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
        signal = 0;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // pass on a real signal
            continue;
        }
        if (entering) {
            const long number = ptrace(PTRACE_PEEKUSER, child,
                                       reinterpret_cast<void*>(4 * ORIG_EAX), nullptr);
            if (number == kMarker) {
                ++markers;
            } else if (markers == 1) {
                calls.push_back(number);
            }
        }
        entering = !entering;
    }
    waitpid(child, &status, WNOHANG);
    if (markers != 2) return {-1};
    return calls;
}

}  // namespace subst_test
