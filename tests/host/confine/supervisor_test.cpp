// The supervisor: how each kind of worker end is reported, the channel both ways, a
// terminating signal that reaches a supervisor while its worker runs, and job control.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "host_test.h"
#include "pxhost/supervisor.h"

namespace {

using How = pxhost::WorkerEnd::How;

// Returning false means that no answer goes back to the worker.
const pxhost::Supervisor::Serve kNoAnswers = [](std::size_t, const pxhost::Record&,
                                                pxhost::Record&) { return false; };

int ExitSeven(pxhost::WorkerChannel&) { return 7; }

// What a DLL can do to the host's timer: block SIGALRM, ignore it, and never return.
int BlockAlarmAndLoop(pxhost::WorkerChannel&) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Blocked and ignored, the alarm set below can never wake the process, so pause() does not
    // return for it and only the supervisor's limit ends the loop.
    signal(SIGALRM, SIG_IGN);
    alarm(1);
    for (;;) pause();
}

// A fault with no handler left to report it: the page of the code's own data made
// inaccessible after the default action is back.
int FaultOnAnInaccessiblePage(pxhost::WorkerChannel&) {
    signal(SIGSEGV, SIG_DFL);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(page, 4096, PROT_NONE);
    // The volatile read cannot be optimised away, so the fault happens here and no value is
    // returned.
    return *static_cast<volatile int*>(page);
}

// One way for a worker to end and what WaitAny must report for it. `status` counts for a normal
// exit and `signal` for a killed worker; the other one is expected to be 0.
struct EndCase {
    const char* name;
    int (*body)(pxhost::WorkerChannel&);
    unsigned timeLimitMs;
    How how;
    int status, signal;
};

// Only the looping worker gets a limit, 300 ms, which runs out before its own alarm of one second.
// The other two end by themselves and have 0.
const EndCase kEnds[] = {
    {"exit_status", ExitSeven, 0, How::kExited, 7, 0},
    {"timeout_with_sigalrm_blocked", BlockAlarmAndLoop, 300, How::kTimedOut, 0, SIGKILL},
    {"fault_on_a_prot_none_page", FaultOnAnInaccessiblePage, 0, How::kSignaled, 0, SIGSEGV},
};

class WorkerEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(WorkerEnds, AreReportedAsTheyHappened) {
    const EndCase& c = GetParam();
    pxhost::Supervisor supervisor;
    pxhost::WorkerSpec spec;
    spec.body = c.body;
    spec.timeLimitMs = c.timeLimitMs;
    std::string error;
    // 42 differs from the 0 that `id` starts with, so the check below shows that WaitAny really
    // stored it.
    ASSERT_TRUE(supervisor.Start(42, spec, error)) << error;
    std::size_t id = 0;
    pxhost::WorkerEnd end;
    ASSERT_TRUE(supervisor.WaitAny(kNoAnswers, id, end));
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(end.how, c.how);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_EQ(supervisor.Running(), 0u);
    // The end was already handed out and no worker is left, so a second wait has to return false
    // instead of blocking.
    EXPECT_FALSE(supervisor.WaitAny(kNoAnswers, id, end));
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkerEnds, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Channel, CarriesRecordsAndAnswersBothWays) {
    pxhost::Supervisor supervisor;
    pxhost::WorkerSpec spec;
    // Each failing step has its own exit status, so a wrong `end.status` tells where the exchange
    // broke: 4 for the opening record, 1 for the ping, 2 for the answer, 3 for the long record.
    spec.body = [](pxhost::WorkerChannel& channel) {
        pxhost::Record first, answer;
        if (!channel.Receive(first) || first.type != 9 || first.bytes != "plans") return 4;
        if (!channel.Send({1, "ping"}) || !channel.Receive(answer)) return 1;
        if (answer.type != 2 || answer.bytes != "pong:ping") return 2;
        return channel.Send({3, std::string(100000, 'x')}) ? 0 : 3;
    };
    std::string error;
    ASSERT_TRUE(supervisor.Start(0, spec, error)) << error;
    ASSERT_TRUE(supervisor.Send(0, {9, "plans"}));
    // No worker was started with id 1, so the send must be refused.
    EXPECT_FALSE(supervisor.Send(1, {9, "to no worker"}));
    std::string last;
    std::size_t id;
    pxhost::WorkerEnd end;
    ASSERT_TRUE(supervisor.WaitAny(
        [&](std::size_t, const pxhost::Record& record, pxhost::Record& answer) {
            last = record.bytes;
            // The answer is filled in for every record, but the return value lets only the one for
            // type 1 go out. "ping" thus comes back as "pong:ping", while the long record gets no
            // answer.
            answer = {2, "pong:" + record.bytes};
            return record.type == 1;
        },
        id, end));
    EXPECT_EQ(end.how, How::kExited);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(last, std::string(100000, 'x'));
}

TEST(Channel, ARecordTooLongClosesIt) {
    pxhost::Supervisor supervisor;
    pxhost::WorkerSpec spec;
    spec.body = [](pxhost::WorkerChannel&) {
        // A raw header, type and then length, that announces one byte more than the limit. No body
        // follows, so the supervisor has to act on the length alone.
        const uint32_t header[2] = {1, uint32_t(pxhost::kMaxRecordBytes + 1)};
        if (write(pxhost::kChannelSend, header, sizeof header) != sizeof header) return 1;
        char byte;
        return read(pxhost::kChannelReceive, &byte, 1) == 0 ? 0 : 2;  // closed by the supervisor
    };
    // Ends the worker if the channel is never closed; its read() would otherwise block for good
    // and the test with it.
    spec.timeLimitMs = 20000;
    std::string error;
    ASSERT_TRUE(supervisor.Start(0, spec, error)) << error;
    int served = 0;
    std::size_t id;
    pxhost::WorkerEnd end;
    ASSERT_TRUE(supervisor.WaitAny(
        [&](std::size_t, const pxhost::Record&, pxhost::Record&) { return ++served, false; }, id,
        end));
    EXPECT_EQ(end.how, How::kExited);
    EXPECT_EQ(end.status, 0);
    // The record must be dropped before it reaches the handler.
    EXPECT_EQ(served, 0);
}

// A supervisor (itself a worker of the test) with a temporary file and a worker that ignores
// SIGTERM: SIGTERM to the supervisor leaves neither behind.
TEST(Termination, KillsAndReapsTheWorkersAndRemovesTheFiles) {
    hosttest::Scratch dir("pxhost-terminate");
    const std::string temp = dir.Write(".out.part", "half a picture");
    pxhost::Supervisor outer;
    pxhost::WorkerSpec spec;
    spec.body = [&](pxhost::WorkerChannel& channel) {
        pxhost::Supervisor inner;
        // Registered before the inner worker starts and long before the pid is sent, so the file
        // is already known when SIGTERM arrives.
        pxhost::RemoveOnTermination(temp);
        pxhost::WorkerSpec stubborn;
        stubborn.body = [&](pxhost::WorkerChannel&) {
            // Ignored before the pid file is written: once the file exists, a SIGTERM can no
            // longer end this worker.
            signal(SIGTERM, SIG_IGN);
            hosttest::WriteWholeFile(dir.Path("worker.pid"), std::to_string(getpid()));
            for (;;) pause();
            return 0;
        };
        std::string error;
        if (!inner.Start(0, stubborn, error)) return 1;
        while (!hosttest::FileExists(dir.Path("worker.pid"))) usleep(1000);
        // Sent only after the stubborn worker has shown itself, as this pid makes the test send
        // SIGTERM. Here getpid() is the supervisor's own.
        if (!channel.Send({1, std::to_string(getpid())})) return 2;
        std::size_t id;
        pxhost::WorkerEnd end;
        inner.WaitAny(kNoAnswers, id, end);
        // Reached only if the wait returns, which the test would then see as an ordinary exit with
        // status 3.
        return 3;
    };
    std::string error;
    ASSERT_TRUE(outer.Start(0, spec, error)) << error;
    std::size_t id;
    pxhost::WorkerEnd end;
    ASSERT_TRUE(outer.WaitAny(
        [&](std::size_t, const pxhost::Record& record, pxhost::Record&) {
            const pid_t supervisor = static_cast<pid_t>(std::stol(record.bytes));
            kill(supervisor, SIGTERM);
            return false;
        },
        id, end));
    // The supervisor must die of the signal itself after cleaning up, not exit with a status.
    EXPECT_EQ(end.how, How::kSignaled);
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_FALSE(hosttest::FileExists(temp));
    const pid_t worker = static_cast<pid_t>(
        std::stol(hosttest::ReadWholeFile(dir.Path("worker.pid"))));
    errno = 0;
    // Signal 0 only probes for the process. A killed but unreaped worker would still be found, so
    // ESRCH shows that it was reaped too.
    EXPECT_EQ(kill(worker, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the supervisor's worker outlived it";
}

// The state letter of /proc/PID/stat ('T': stopped), 0 when the process is gone.
char StateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may contain spaces or a ')' itself, so the last
    // one is searched for. In "812 (a) b) T 1" the letter two places after it is T. A process that
    // is gone gives an empty text and so 0.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Signals take effect some time after kill() returns, so the state is polled, up to 2000 times
// with a millisecond between, about two seconds at least.
bool WaitForState(pid_t pid, char state) {
    for (int i = 0; i < 2000; ++i) {
        if (StateOf(pid) == state) return true;
        usleep(1000);
    }
    return false;
}

// A supervisor (itself a worker of the test) whose worker needs 0.4 s of processor time and has
// 1 s: stopped by SIGTSTP for longer than that, with its worker, it continues both on SIGCONT
// and the worker ends by itself.
TEST(JobControl, StopsAndContinuesTheWorkersAndTheLimitSkipsTheStop) {
    pxhost::Supervisor outer;
    pxhost::WorkerSpec spec;
    spec.body = [](pxhost::WorkerChannel& channel) {
        pxhost::Supervisor inner;
        pxhost::WorkerSpec computing;
        computing.timeLimitMs = 1000;
        computing.body = [](pxhost::WorkerChannel&) {
            timespec used = {0, 0};
            // Processor time stands still while the process is stopped, so the work left is the
            // same after the stop. The test on tv_sec ends the loop even if the clock passes a
            // full second between two readings, when tv_nsec starts again from a small value.
            while (used.tv_sec == 0 && used.tv_nsec < 400000000)
                clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
            return 5;
        };
        std::string error;
        if (!inner.Start(0, computing, error)) return 1;
        if (!channel.Send({1, std::to_string(inner.Pid(0))})) return 2;
        std::size_t id;
        pxhost::WorkerEnd end;
        if (!inner.WaitAny(kNoAnswers, id, end)) return 3;
        // Passes the worker's 5 on as this process's own status, so that the outer test can tell
        // it from a killed worker, which gives 4.
        return end.how == How::kExited ? end.status : 4;
    };
    std::string error;
    ASSERT_TRUE(outer.Start(0, spec, error)) << error;
    const pid_t supervisor = outer.Pid(0);
    bool stopped = false, continued = false;
    std::size_t id;
    pxhost::WorkerEnd end;
    ASSERT_TRUE(outer.WaitAny(
        [&](std::size_t, const pxhost::Record& record, pxhost::Record&) {
            const pid_t worker = static_cast<pid_t>(std::stol(record.bytes));
            // Only the supervisor is signalled; that its worker stops as well is its own doing and
            // part of what is tested.
            kill(supervisor, SIGTSTP);
            stopped = WaitForState(supervisor, 'T') && WaitForState(worker, 'T');
            // 1.2 s is more than the worker's whole limit of 1000 ms, so a limit that counted the
            // stop would have run out by the time of SIGCONT.
            usleep(1200000);
            stopped = stopped && StateOf(worker) == 'T';
            kill(supervisor, SIGCONT);
            // A worker that finished before a poll caught it running is gone, which also proves
            // that it was continued.
            continued = WaitForState(worker, 'R') || StateOf(worker) == 0;
            return false;
        },
        id, end));
    EXPECT_TRUE(stopped) << "SIGTSTP did not stop the supervisor and its worker";
    EXPECT_TRUE(continued) << "SIGCONT did not reach the worker";
    EXPECT_EQ(end.how, How::kExited);
    EXPECT_EQ(end.status, 5) << "4: the worker was killed for the time it spent stopped";
}

}  // namespace
