// The confinement applied in a worker process: what it still allows and what it refuses, each
// refusal an error the caller sees (EACCES from the file restriction, EPERM from the filter),
// and the same calls allowed in a worker without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host_test.h"
#include "pxhost/confine.h"
#include "pxhost/supervisor.h"

namespace {

// The result of an i386 system call made through `int 0x80`: the value, or minus the error.
int32_t Int80(int32_t number, uint32_t a1, uint32_t a2, uint32_t a3) {
    int32_t result;
    __asm__ volatile("pushl %%ebx\n\tmovl %2, %%ebx\n\tint $0x80\n\tpopl %%ebx"
                     : "=a"(result)
                     : "0"(number), "r"(a1), "c"(a2), "d"(a3)
                     : "memory");
    return result;
}

// getpid through the x86-64 system-call table: a far jump to the 64-bit code segment, a
// `syscall` there, and a 32-bit far return. The value, or minus the error.
__asm__(
    ".text\n"
    "confine_test_getpid64:\n"
    "    .byte 0xb8, 0x27, 0x00, 0x00, 0x00\n"  // mov eax, 39 (getpid on x86-64)
    "    .byte 0x0f, 0x05\n"                    // syscall
    "    .byte 0xcb\n");                        // far return, 32-bit operands
extern "C" char confine_test_getpid64[];

int32_t GetpidThrough64BitTable() {
    struct __attribute__((packed)) {
        uint32_t offset;
        uint16_t selector;
    } far = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(confine_test_getpid64)), 0x33};
    int32_t result;
    __asm__ volatile(
        "pushl $0x23\n\t"
        "call 1f\n"
        "1:  popl %%eax\n\t"
        "addl $(2f - 1b), %%eax\n\t"
        "pushl %%eax\n\t"
        "ljmp *(%1)\n"
        "2:"
        : "=&a"(result)
        : "r"(&far)
        : "ecx", "memory");
    return result;
}

constexpr int32_t kSysOpen = 5;
constexpr int32_t kSysSocketcall = 102;
constexpr uint32_t kSocketcallSocket = 1;

enum class Call {
    kOpenOther,
    kOpenInput,
    kWriteTemp,
    kCreate,
    kRemove,
    kRename,
    kExecve,
    kSocket,
    kSocketcall,
    kGetpid64
};

struct CallCase {
    const char* name;
    Call call;
    int confined;  // the errno value under the confinement, 0 when allowed
};

const CallCase kCalls[] = {
    {"open_other", Call::kOpenOther, EACCES},
    {"open_input", Call::kOpenInput, 0},
    {"write_and_truncate_temp", Call::kWriteTemp, 0},
    {"create", Call::kCreate, EACCES},
    {"remove", Call::kRemove, EACCES},
    {"rename", Call::kRename, EACCES},
    {"execve", Call::kExecve, EPERM},
    {"socket", Call::kSocket, EPERM},
    {"socketcall_int80", Call::kSocketcall, EPERM},
    {"getpid_x86_64", Call::kGetpid64, EPERM},
};

// The errno value of the call, 0 when it succeeded.
int Make(Call call, const hosttest::Scratch& dir) {
    const std::string input = dir.Path("input"), temp = dir.Path("temp");
    errno = 0;
    switch (call) {
        case Call::kOpenOther: {
            const int32_t fd = Int80(kSysOpen, uint32_t(uintptr_t(dir.Path("other").c_str())),
                                     O_RDONLY, 0);
            return fd < 0 ? -fd : (close(fd), 0);
        }
        case Call::kOpenInput: {
            const int fd = open(input.c_str(), O_RDONLY);
            return fd < 0 ? errno : (close(fd), 0);
        }
        case Call::kWriteTemp: {
            const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) return errno;
            const bool wrote = write(fd, "x", 1) == 1;
            close(fd);
            return wrote ? 0 : errno;
        }
        case Call::kCreate: {
            const int fd = open(dir.Path("new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            return fd < 0 ? errno : (close(fd), 0);
        }
        case Call::kRemove:
            return unlink(temp.c_str()) == 0 ? 0 : errno;
        case Call::kRename:
            return rename(temp.c_str(), dir.Path("renamed").c_str()) == 0 ? 0 : errno;
        case Call::kExecve: {
            char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
            execve("/bin/true", argv, argv + 1);
            return errno;
        }
        case Call::kSocket: {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            return fd < 0 ? errno : (close(fd), 0);
        }
        case Call::kSocketcall: {
            const uint32_t args[3] = {AF_UNIX, SOCK_STREAM, 0};
            const int32_t fd = Int80(kSysSocketcall, kSocketcallSocket, uint32_t(uintptr_t(args)),
                                     0);
            return fd < 0 ? -fd : (close(fd), 0);
        }
        case Call::kGetpid64: {
            const int32_t pid = GetpidThrough64BitTable();
            return pid < 0 ? -pid : (pid == getpid() ? 0 : EINVAL);
        }
    }
    return EINVAL;
}

// Runs `call` in a worker, confined or not, and gives its errno value (or 100 + a failure of
// the confinement itself).
int InWorker(const CallCase& c, bool confined) {
    hosttest::Scratch dir("pxhost-confine");
    for (const char* name : {"input", "other", "temp"}) dir.Write(name, "bytes");
    pxhost::Supervisor supervisor;
    pxhost::WorkerSpec spec;
    spec.timeLimitMs = 20000;
    spec.body = [&](pxhost::WorkerChannel&) {
        if (confined) {
            pxhost::FileAccess access;
            // The folder itself grants nothing: a right on it would reach "other" too.
            access.readable = {dir.Path("input"), dir.Path("missing"), dir.Dir()};
            access.writable = {dir.Path("temp")};
            pxhost::Confinement applied;
            std::string error;
            if (!pxhost::Confine(access, pxhost::LandlockAbi(), applied, error)) return 100;
            if (applied.landlockAbi < pxhost::kLandlockTruncateAbi || !applied.callsRefused)
                return 101;
        }
        return Make(c.call, dir);
    };
    std::string error;
    EXPECT_TRUE(supervisor.Start(0, spec, error)) << error;
    std::size_t id = 1;
    pxhost::WorkerEnd end;
    EXPECT_TRUE(supervisor.WaitAny(
        [](std::size_t, const pxhost::Record&, pxhost::Record&) { return false; }, id, end));
    EXPECT_EQ(end.how, pxhost::WorkerEnd::How::kExited);
    return end.status;
}

class Confined : public ::testing::TestWithParam<CallCase> {};

TEST_P(Confined, RefusedCallsFailWithTheirErrorAndAllowedOnesWork) {
    ASSERT_GE(pxhost::LandlockAbi(), pxhost::kLandlockTruncateAbi)
        << "this machine's kernel is expected to control truncation";
    EXPECT_EQ(InWorker(GetParam(), true), GetParam().confined);
}

TEST_P(Confined, EveryCallWorksWithoutTheConfinement) { EXPECT_EQ(InWorker(GetParam(), false), 0); }

INSTANTIATE_TEST_SUITE_P(Calls, Confined, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ConfineFiles, AWritableFileThatIsNotThereIsAnError) {
    pxhost::Supervisor supervisor;
    pxhost::WorkerSpec spec;
    spec.body = [](pxhost::WorkerChannel&) {
        pxhost::FileAccess access;
        access.writable = {"/no/such/folder/temp"};
        std::string error;
        const bool restricted = pxhost::RestrictFileAccess(access, pxhost::LandlockAbi(), error);
        return !restricted && error.find("/no/such/folder/temp") != std::string::npos ? 0 : 1;
    };
    std::string error;
    ASSERT_TRUE(supervisor.Start(0, spec, error)) << error;
    std::size_t id;
    pxhost::WorkerEnd end;
    ASSERT_TRUE(supervisor.WaitAny(
        [](std::size_t, const pxhost::Record&, pxhost::Record&) { return false; }, id, end));
    EXPECT_EQ(end.status, 0);
}

// A confinement with each Landlock ABI that falls short of what pxhost wants, and the first that
// does not: what the host is told (once), which rights are asked for, and what the process may
// still do. This kernel honours every older ABI as that ABI defines it.
struct AbiCase {
    int abi;
    const char* warning;  // the first call's words; empty: none
    uint64_t handledFs;   // the kernel's documented rights: 13 in ABI 1, refer (2), truncate (3)
    uint64_t writable;    // read and write file, and truncate from ABI 3
    int openOther;        // errno of opening a file that was not named, 0 when allowed
    int truncateInput;    // errno of truncating a readable file through its path
};

const AbiCase kAbis[] = {
    {0,
     "this kernel offers no Landlock: the plug-in can open every file you can (its system calls "
     "are still filtered)",
     0, 0, 0, 0},
    {1,
     "this kernel's Landlock (ABI 1) does not control truncation: the plug-in can empty the "
     "files it may read (Linux 6.2 or later controls it)",
     0x1FFF, 0x6, EACCES, 0},
    {2,
     "this kernel's Landlock (ABI 2) does not control truncation: the plug-in can empty the "
     "files it may read (Linux 6.2 or later controls it)",
     0x3FFF, 0x6, EACCES, 0},
    {3, "", 0x7FFF, 0x4006, EACCES, EACCES},
};

void PrintTo(const AbiCase& c, std::ostream* out) { *out << "ABI " << c.abi; }

class ConfinedWithAbi : public ::testing::TestWithParam<AbiCase> {};

TEST_P(ConfinedWithAbi, WarnsOnceAndAsksForWhatTheAbiKnows) {
    const AbiCase& c = GetParam();
    const pxhost::LandlockRights rights = pxhost::LandlockRightsFor(c.abi);
    EXPECT_EQ(rights.handledFs, c.handledFs);
    EXPECT_EQ(rights.readable, c.abi > 0 ? 0x4u : 0u);  // read file
    EXPECT_EQ(rights.writable, c.writable);
    EXPECT_EQ(rights.handledNet, 0u);
    EXPECT_EQ(rights.scoped, 0u);

    hosttest::Scratch dir("pxhost-confine-abi");
    for (const char* name : {"input", "other", "temp"}) dir.Write(name, "bytes");
    pxhost::Supervisor supervisor;
    pxhost::WorkerSpec spec;
    spec.timeLimitMs = 20000;
    spec.body = [&](pxhost::WorkerChannel& channel) {
        // In a fresh process, as a worker is: the first call warns, the second does not.
        channel.Send({1, pxhost::WeakConfinementWarningOnce(c.abi)});
        channel.Send({1, pxhost::WeakConfinementWarningOnce(c.abi)});
        pxhost::FileAccess access;
        access.readable = {dir.Path("input")};
        access.writable = {dir.Path("temp")};
        pxhost::Confinement applied;
        std::string error;
        if (!pxhost::Confine(access, c.abi, applied, error)) return 100;
        if (applied.landlockAbi != c.abi || applied.truncateControl != (c.abi >= 3) ||
            !applied.callsRefused)
            return 101;
        const int other = open(dir.Path("other").c_str(), O_RDONLY);
        channel.Send({2, std::to_string(other < 0 ? errno : 0)});
        channel.Send({3, std::to_string(truncate(dir.Path("input").c_str(), 0) < 0 ? errno : 0)});
        return 0;
    };
    std::string error;
    ASSERT_TRUE(supervisor.Start(0, spec, error)) << error;
    std::vector<pxhost::Record> records;
    std::size_t id;
    pxhost::WorkerEnd end;
    ASSERT_TRUE(supervisor.WaitAny(
        [&](std::size_t, const pxhost::Record& record, pxhost::Record&) {
            records.push_back(record);
            return false;
        },
        id, end));
    EXPECT_EQ(end.status, 0);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].bytes, c.warning);
    EXPECT_EQ(records[1].bytes, "") << "a second warning";
    EXPECT_EQ(records[2].bytes, std::to_string(c.openOther)) << "opening a file not named";
    EXPECT_EQ(records[3].bytes, std::to_string(c.truncateInput)) << "truncating an input";
}

INSTANTIATE_TEST_SUITE_P(Abis, ConfinedWithAbi, ::testing::ValuesIn(kAbis),
                         [](const ::testing::TestParamInfo<AbiCase>& info) {
                             return "abi" + std::to_string(info.param.abi);
                         });

}  // namespace
