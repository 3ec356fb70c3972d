// The system-call filter: a classic BPF program over the call's architecture and number.
// Every architecture but i386 is refused first, since the numbers mean other calls there (an
// i386 process can far-jump to 64-bit code and use the x86-64 table); then the calls that
// start programs, open sockets or reach into other processes.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "pxhost/confine.h"

namespace pxhost {

namespace {

// struct seccomp_data: the call number, then the architecture.
constexpr uint32_t kNumberOffset = 0;
constexpr uint32_t kArchOffset = 4;
static_assert(offsetof(seccomp_data, nr) == kNumberOffset, "seccomp_data layout");
static_assert(offsetof(seccomp_data, arch) == kArchOffset, "seccomp_data layout");

// i386 call numbers.
constexpr uint32_t kRefusedCalls[] = {
    11,   // execve
    26,   // ptrace
    102,  // socketcall (socket, connect, socketpair... through one number)
    347,  // process_vm_readv
    348,  // process_vm_writev
    358,  // execveat
    359,  // socket
    360,  // socketpair
};
constexpr std::size_t kRefusedCount = sizeof kRefusedCalls / sizeof kRefusedCalls[0];

constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

sock_filter Statement(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter Jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    return sock_filter{code, ifTrue, ifFalse, k};
}

}  // namespace

bool RefuseDangerousCalls(std::string& error) {
    // Jumps count the instructions skipped; the last two are "allow" and "refuse".
    sock_filter program[4 + kRefusedCount + 2];
    std::size_t n = 0;
    const std::size_t total = sizeof program / sizeof program[0];
    const std::size_t refuseAt = total - 1;
    program[n++] = Statement(BPF_LD | BPF_W | BPF_ABS, kArchOffset);
    program[n] = Jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 1, 0);
    ++n;
    program[n++] = Statement(BPF_RET | BPF_K, kRefuse);
    program[n++] = Statement(BPF_LD | BPF_W | BPF_ABS, kNumberOffset);
    for (uint32_t number : kRefusedCalls) {
        program[n] = Jump(BPF_JMP | BPF_JEQ | BPF_K, number, static_cast<uint8_t>(refuseAt - n - 1),
                          0);
        ++n;
    }
    program[n++] = Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[n++] = Statement(BPF_RET | BPF_K, kRefuse);
    static_assert(4 + kRefusedCount + 2 <= 255, "every jump fits in 8 bits");
    sock_fprog filter = {static_cast<unsigned short>(n), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = std::string("seccomp: cannot set no_new_privs: ") + std::strerror(errno);
        return false;
    }
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) {
        error = std::string("seccomp: cannot install the filter: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pxhost
