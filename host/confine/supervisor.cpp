// Workers forked from the supervisor, their channels, time limits and ends, and the clean-up
// when a terminating signal reaches the supervisor.
#include "pxhost/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "loader/faults.h"

namespace pxhost {

namespace {

// Precedes the bytes of each record in both pipes. It travels as raw memory in native byte order,
// which is enough because the worker is a fork of the supervisor and shares its layout.
struct RecordHeader {
    uint32_t type;
    uint32_t length;
};
static_assert(sizeof(RecordHeader) == 8, "two 32-bit words");

const int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the terminating-signal handler reads. Changed only with the signals blocked.
std::vector<std::string>& RegisteredFiles() {
    // Allocated once and never freed, so a signal that arrives while static objects are being
    // destroyed still finds a valid list.
    static auto* files = new std::vector<std::string>;
    return *files;
}
std::vector<pid_t>& RegisteredWorkers() {
    static auto* workers = new std::vector<pid_t>;
    return *workers;
}

// Blocks the terminating signals, the job-control ones and SIGCHLD for the life of the object.
class SignalsHeld {
public:
    // The previous mask goes to old_ and comes back in the destructor, so holds may nest: Start
    // holds the signals while it calls StoppedMs, whose own hold ends without unblocking them.
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kTerminatingSignals) sigaddset(&set, s);
        sigaddset(&set, SIGTSTP);
        sigaddset(&set, SIGCONT);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// All groups are killed before the first wait, so no worker runs on while another is reaped. The
// files go last, once the workers that could still be writing them are dead.
void OnTerminatingSignal(int signal) {
    for (pid_t pid : RegisteredWorkers()) kill(-pid, SIGKILL);
    for (pid_t pid : RegisteredWorkers()) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const std::string& path : RegisteredFiles()) unlink(path.c_str());
    faults::DieBySignal(signal);
}

// SIGCHLD wakes the supervisor's poll through this pipe.
int gChildPipe[2] = {-1, -1};

// The pipe does not block. When it is full the byte is lost without harm, since the unread ones
// already wake poll. errno is restored because the handler may run between a failed call and the
// check of its errno.
void OnChild(int) {
    const int saved = errno;
    const char byte = 0;
    const ssize_t ignored = write(gChildPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void InstallChildWakeUp() {
    if (gChildPipe[0] >= 0 || pipe2(gChildPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = OnChild;
    // Without SA_NOCLDSTOP, each stop or continue of a worker would also wake the supervisor,
    // although only its end matters here.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
}

bool gCleanupInstalled = false;

// The monotonic clock keeps deadlines in place when the system's date is changed. 2 s and
// 500000000 ns give 2500.
uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Milliseconds the supervisor has spent stopped by SIGTSTP: time limits do not count them.
// Written by the handler, read with the signals held.
uint64_t gStoppedMs = 0;

void OnStopSignal(int);

void InstallStopHandler() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A SIGCONT that arrives during OnStopSignal still continues the process, but its handler
    // waits until OnStopSignal has returned.
    sigaddset(&action.sa_mask, SIGCONT);
    sigaction(SIGTSTP, &action, nullptr);
}

// SIGCONT, however the supervisor was stopped: its workers continue with it.
void OnContinueSignal(int) {
    const int saved = errno;
    for (pid_t pid : RegisteredWorkers()) kill(-pid, SIGCONT);
    errno = saved;
}

// SIGTSTP (Ctrl-Z): the workers' groups stop (SIGSTOP, which no DLL can refuse), then the
// supervisor stops itself by the default action; once continued, it continues them.
void OnStopSignal(int) {
    const int saved = errno;
    const uint64_t stoppedAt = NowMs();
    for (pid_t pid : RegisteredWorkers()) kill(-pid, SIGSTOP);
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    // A signal is blocked while its own handler runs, so the raise below would only stay pending.
    // Unblocked and with the default action, it stops the process right there, and raise returns
    // once the process is continued.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    InstallStopHandler();
    // Stopped at 10000 and continued at 15000 adds 5000, which WaitAny then adds to the deadline
    // of each worker that was running.
    gStoppedMs += NowMs() - stoppedAt;
    for (pid_t pid : RegisteredWorkers()) kill(-pid, SIGCONT);
    errno = saved;
}

bool gJobControlInstalled = false;

// The flag is also read by RunWorker, which resets SIGTSTP only when this ran, and is cleared
// there so that the worker can install job control of its own.
void InstallJobControl() {
    if (gJobControlInstalled) return;
    gJobControlInstalled = true;
    struct sigaction previous = {};
    sigaction(SIGTSTP, nullptr, &previous);
    // A shell without job control starts its jobs with SIGTSTP ignored; it stays so.
    if (previous.sa_handler != SIG_IGN) InstallStopHandler();
    struct sigaction action = {};
    action.sa_handler = OnContinueSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCONT, &action, nullptr);
}

uint64_t StoppedMs() {
    // A 64-bit value takes two loads on i386; the stop handler running between them would leave
    // halves of two different values.
    SignalsHeld held;
    return gStoppedMs;
}

// Keeps writing after a partial write or an interruption. It suits the worker's blocking end; the
// supervisor's end does not block and goes through SendToWorker.
bool WriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        length -= std::size_t(put);
    }
    return true;
}

// The end of the stream before `length` bytes is a failure, even after some have arrived. A length
// of 0 succeeds without reading, so a record may be empty.
bool ReadAll(int fd, char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t got = read(fd, bytes, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= std::size_t(got);
    }
    return true;
}

// A record of 3 bytes becomes 11: the 8 of the header, then its own.
std::string Encode(const Record& record) {
    const RecordHeader header = {record.type, static_cast<uint32_t>(record.bytes.size())};
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    return bytes + record.bytes;
}

// A write to a worker that may be gone: no SIGPIPE, and never blocking the supervisor.
bool SendToWorker(int fd, const std::string& bytes) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    // The failed write left a SIGPIPE pending. It is taken here with a zero timeout, since
    // restoring the mask would otherwise deliver it and could end the supervisor.
    if (put < 0 && errno == EPIPE) {
        const timespec now = {0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // There is a single attempt: a full pipe gives EAGAIN or a short count, and both are reported
    // as failure instead of being waited out.
    return put == static_cast<ssize_t>(bytes.size());
}

// Closes every descriptor from `lowest` to `highest`.
void CloseRange(int lowest, int highest) {
    if (lowest > highest) return;
    constexpr long kSysCloseRange = 436;  // i386, Linux 5.9
    if (syscall(kSysCloseRange, lowest, highest, 0) == 0) return;
    const long limit = sysconf(_SC_OPEN_MAX);
    // Only reached when close_range fails. The cap matters because CloseAllBut passes the largest
    // int as the upper end; with no known limit the loop stops at 1023.
    const int last = std::min<long>(highest, limit > 0 ? limit - 1 : 1023);
    for (int fd = lowest; fd <= last; ++fd) close(fd);
}

// Closes every descriptor above standard error but `a` and `b`.
void CloseAllBut(int a, int b) {
    const int low = std::min(a, b), high = std::max(a, b);
    // With 5 and 6 to keep, this closes 3 to 4, the next call has an empty range (6 to 5) and does
    // nothing, and the last closes everything from 7 up.
    CloseRange(STDERR_FILENO + 1, low - 1);
    CloseRange(low + 1, high - 1);
    CloseRange(high + 1, ~0u >> 1);
}

// The child's side of Start, which never returns to it. The child begins with the signals still
// blocked by Start's SignalsHeld; handlers and inherited lists are reset before the mask is
// cleared, so no signal can make it kill its siblings or delete the supervisor's files.
[[noreturn]] void RunWorker(const WorkerSpec& spec, pid_t parent, int send, int receive) {
    for (int s : kTerminatingSignals) signal(s, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    if (gJobControlInstalled) signal(SIGTSTP, SIG_DFL);
    gCleanupInstalled = gJobControlInstalled = false;
    gChildPipe[0] = gChildPipe[1] = -1;
    RegisteredFiles().clear();
    RegisteredWorkers().clear();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl. If it died earlier, this
    // process already has another parent and leaves by itself.
    if (getppid() != parent) _exit(127);
    // Must come before CloseAllBut, which closes the descriptors that the spec names.
    if (spec.stdoutFd >= 0) dup2(spec.stdoutFd, STDOUT_FILENO);
    if (spec.stderrFd >= 0) dup2(spec.stderrFd, STDERR_FILENO);
    // The channel at its two numbers, every other descriptor of the supervisor closed.
    CloseAllBut(send, receive);
    // Copies above both numbers first, so that neither move overwrites the other end.
    const int sendCopy = fcntl(send, F_DUPFD, kChannelReceive + 1);
    const int receiveCopy = fcntl(receive, F_DUPFD, kChannelReceive + 1);
    // The originals are closed before the dup2 calls: one of them may already have a channel
    // number, and closing it later would close the new end.
    close(send);
    close(receive);
    if (sendCopy < 0 || receiveCopy < 0 || dup2(sendCopy, kChannelSend) != kChannelSend ||
        dup2(receiveCopy, kChannelReceive) != kChannelReceive)
        _exit(127);
    close(sendCopy);
    close(receiveCopy);
    WorkerChannel channel(kChannelSend, kChannelReceive);
    const int status = spec.body(channel);
    // _exit skips the stdio flush along with the exit handlers and destructors inherited from the
    // supervisor, so the output is flushed by hand. Of the status only the low 8 bits remain: -1
    // arrives as 255 and 256 as 0.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status & 0xFF);
}

}  // namespace

bool WorkerChannel::Send(const Record& record) {
    // The receiving side closes the channel on a longer record, so it is refused before a byte is
    // written.
    if (record.bytes.size() > kMaxRecordBytes) return false;
    const std::string bytes = Encode(record);
    return WriteAll(send_, bytes.data(), bytes.size());
}

// Blocks until a whole record is in. False means that the supervisor's end is closed, a read
// failed or the length is over the limit; `record` may be partly overwritten by then.
bool WorkerChannel::Receive(Record& record) {
    RecordHeader header;
    if (!ReadAll(receive_, reinterpret_cast<char*>(&header), sizeof header)) return false;
    if (header.length > kMaxRecordBytes) return false;
    record.type = header.type;
    record.bytes.assign(header.length, '\0');
    return ReadAll(receive_, &record.bytes[0], header.length);
}

Supervisor::Supervisor() {
    InstallTerminationCleanup();
    InstallChildWakeUp();
    InstallJobControl();
}

Supervisor::~Supervisor() { StopAll(); }

bool Supervisor::Start(std::size_t id, const WorkerSpec& spec, std::string& error) {
    int up[2], down[2];  // worker to supervisor, supervisor to worker
    if (pipe2(up, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pipe2(down, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(up[0]);
        close(up[1]);
        return false;
    }
    // Text still buffered at the fork would exist in both processes and be printed twice, since
    // RunWorker flushes too.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    SignalsHeld held;  // the worker is registered before a signal can look for it
    const pid_t pid = fork();
    if (pid == 0) RunWorker(spec, parent, up[1], down[0]);
    // The worker's ends must be closed here: while the supervisor held a copy, it would never see
    // the end of the stream or EPIPE after the worker is gone.
    close(up[1]);
    close(down[0]);
    if (pid < 0) {
        error = std::strerror(errno);
        close(up[0]);
        close(down[1]);
        return false;
    }
    setpgid(pid, pid);  // also here, so that a kill of the group never misses it
    // The flag belongs to one end of a pipe, so the worker's ends keep blocking.
    fcntl(up[0], F_SETFL, O_NONBLOCK);
    fcntl(down[1], F_SETFL, O_NONBLOCK);
    // 0 stands for no limit. A limit of 5000 set at 12000 gives a deadline of 17000.
    const uint64_t deadline = spec.timeLimitMs ? NowMs() + spec.timeLimitMs : 0;
    Worker worker{id, pid, up[0], down[1], deadline, StoppedMs(), {}};
    workers_[pid] = worker;
    RegisteredWorkers().push_back(pid);
    return true;
}

// The map is keyed by pid, so the id is searched for. False covers an unknown id, a closed
// channel, a record over the limit and a pipe without room for all of it.
bool Supervisor::Send(std::size_t id, const Record& record) {
    for (auto& w : workers_) {
        if (w.second.id == id)
            return w.second.toWorker >= 0 && record.bytes.size() <= kMaxRecordBytes &&
                   SendToWorker(w.second.toWorker, Encode(record));
    }
    return false;
}

pid_t Supervisor::Pid(std::size_t id) const {
    for (const auto& w : workers_) {
        if (w.second.id == id) return w.first;
    }
    return 0;
}

// Reads until the pipe is empty and serves each complete record; an incomplete one stays in
// `pending` for the next call. Closing the channel does not end the worker, which WaitAny still
// reaps or times out.
void Supervisor::ReadChannel(Worker& worker, const Serve& serve) {
    auto closeChannel = [&worker] {
        if (worker.fromWorker >= 0) close(worker.fromWorker);
        if (worker.toWorker >= 0) close(worker.toWorker);
        worker.fromWorker = worker.toWorker = -1;
        worker.pending.clear();
    };
    char buffer[65536];
    while (worker.fromWorker >= 0) {
        const ssize_t got = read(worker.fromWorker, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return;
        if (got <= 0) {
            closeChannel();
            return;
        }
        worker.pending.append(buffer, std::size_t(got));
        while (worker.pending.size() >= sizeof(RecordHeader)) {
            RecordHeader header;
            std::memcpy(&header, worker.pending.data(), sizeof header);
            if (header.length > kMaxRecordBytes) {
                closeChannel();
                return;
            }
            // With 60 bytes pending and a length of 100, 52 are there after the header, so the
            // rest is awaited. The loop condition guarantees at least 8 bytes, so the subtraction
            // cannot wrap.
            if (worker.pending.size() - sizeof header < header.length) break;
            Record record{header.type, worker.pending.substr(sizeof header, header.length)};
            worker.pending.erase(0, sizeof header + header.length);
            Record answer;
            // `serve` returns true when `answer` is to be sent. A worker that cannot be given its
            // answer loses the channel, so it does not wait for one that will never come.
            if (serve(worker.id, record, answer) &&
                (worker.toWorker < 0 || !SendToWorker(worker.toWorker, Encode(answer)))) {
                closeChannel();
                return;
            }
        }
    }
}

// Callers have already reaped the process. The iterator is invalid afterwards, so they copy what
// they need from the worker first.
void Supervisor::Finish(std::map<pid_t, Worker>::iterator it) {
    if (it->second.fromWorker >= 0) close(it->second.fromWorker);
    if (it->second.toWorker >= 0) close(it->second.toWorker);
    SignalsHeld held;
    std::vector<pid_t>& registered = RegisteredWorkers();
    registered.erase(std::remove(registered.begin(), registered.end(), it->first),
                     registered.end());
    workers_.erase(it);
}

// Each round looks for ended workers, then for passed deadlines, and only then sleeps in poll.
// Ends come first, so a worker that finished right at its limit is reported with its real status.
// False means that there are no workers.
bool Supervisor::WaitAny(const Serve& serve, std::size_t& id, WorkerEnd& end) {
    if (workers_.empty()) return false;
    for (;;) {
        for (auto it = workers_.begin(); it != workers_.end(); ++it) {
            int status = 0;
            // Asks for each known pid instead of any child, so other children of the process are
            // not reaped by mistake.
            if (waitpid(it->first, &status, WNOHANG) != it->first) continue;
            ReadChannel(it->second, serve);  // what it sent before its end
            id = it->second.id;
            end = WorkerEnd{};
            if (WIFSIGNALED(status)) {
                end.how = WorkerEnd::How::kSignaled;
                end.signal = WTERMSIG(status);
            } else {
                end.status = WEXITSTATUS(status);
            }
            Finish(it);
            return true;
        }
        const uint64_t now = NowMs();
        const uint64_t stopped = StoppedMs();
        uint64_t nearest = 0;
        for (auto it = workers_.begin(); it != workers_.end(); ++it) {
            if (it->second.deadlineMs == 0) continue;
            // Moved on by the time the supervisor (and so the worker) spent stopped since.
            const uint64_t deadline = it->second.deadlineMs + (stopped - it->second.stoppedMs);
            // A deadline of 17000 recorded with 2000 ms stopped, when the total is now 5000, falls
            // at 20000. Deadlines equal to `now` count as passed, so `nearest - now` below is at
            // least 1.
            if (deadline <= now) {
                kill(-it->first, SIGKILL);
                kill(it->first, SIGKILL);
                while (waitpid(it->first, nullptr, 0) < 0 && errno == EINTR) {
                }
                // Unlike a worker that ended by itself, this one does not have its channel read
                // again: records still in the pipe are dropped.
                id = it->second.id;
                end = WorkerEnd{};
                end.how = WorkerEnd::How::kTimedOut;
                end.signal = SIGKILL;
                Finish(it);
                return true;
            }
            nearest = nearest == 0 ? deadline : std::min(nearest, deadline);
        }
        std::vector<pollfd> polled;
        std::vector<pid_t> owners;
        // `polled` and `owners` run in parallel; entry 0 is the wake-up pipe, which has no owner.
        // A worker with a closed channel is left out, and its end is noticed through SIGCHLD.
        polled.push_back({gChildPipe[0], POLLIN, 0});
        owners.push_back(0);
        for (const auto& w : workers_) {
            if (w.second.fromWorker < 0) continue;
            polled.push_back({w.second.fromWorker, POLLIN, 0});
            owners.push_back(w.first);
        }
        const int wait = nearest == 0 ? -1
                                      : static_cast<int>(std::min<uint64_t>(nearest - now, 60000));
        // A timeout or an interrupted poll starts a new round, which works out the deadlines
        // again. So the 60000 ms cap, which keeps the value within an int, only costs an extra
        // round.
        if (poll(polled.data(), polled.size(), wait) <= 0) continue;
        char drain[64];
        // One read may take the bytes of several ended workers; none is missed, since the next
        // round asks after all of them.
        while (read(gChildPipe[0], drain, sizeof drain) > 0) {
        }
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (polled[i].revents == 0) continue;
            auto it = workers_.find(owners[i]);
            if (it != workers_.end()) ReadChannel(it->second, serve);
        }
    }
}

// SIGKILL also ends workers that are stopped. Their remaining records are not read, and each
// Finish removes an entry, which ends the loop.
void Supervisor::StopAll() {
    while (!workers_.empty()) {
        auto it = workers_.begin();
        kill(-it->first, SIGKILL);
        kill(it->first, SIGKILL);
        while (waitpid(it->first, nullptr, 0) < 0 && errno == EINTR) {
        }
        Finish(it);
    }
}

void InstallTerminationCleanup() {
    if (gCleanupInstalled) return;
    gCleanupInstalled = true;
    struct sigaction action = {};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    // All three signals are blocked while the handler runs, so a second one cannot interrupt the
    // clean-up and start it again.
    for (int s : kTerminatingSignals) sigaddset(&action.sa_mask, s);
    for (int s : kTerminatingSignals) {
        struct sigaction previous = {};
        sigaction(s, nullptr, &previous);
        // A signal ignored by whoever started the host (nohup) stays ignored.
        if (previous.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
    }
}

void RemoveOnTermination(const std::string& path) {
    // Adding to the vector may move its storage, which the handler must not walk at that moment.
    SignalsHeld held;
    RegisteredFiles().push_back(path);
}

void ForgetOnTermination(const std::string& path) {
    SignalsHeld held;
    std::vector<std::string>& files = RegisteredFiles();
    // Paths are compared as text and every equal entry goes, so one call undoes repeated
    // registrations. The file itself is not touched.
    files.erase(std::remove(files.begin(), files.end(), path), files.end());
}

}  // namespace pxhost
