// Workers and their supervisor: a host that runs DLL code it does not trust runs it in a
// worker process (forked, so it needs no program to start) and keeps, in the supervisor, what
// the DLL must not reach: the time limit, the report of how the worker ended, and the files to
// remove when the supervisor itself is stopped.
//
// - A worker runs its body in a process group of its own and ends with the body's result. It
//   keeps standard input, output and error (or the descriptors given for output and error)
//   and its channel, as descriptors kChannelSend and kChannelReceive, high enough that the
//   files the worker opens get the numbers they would get in one process; every other
//   descriptor of the supervisor is closed in it. It dies with the supervisor.
// - The supervisor kills a worker's whole process group (SIGKILL) once its time limit has
//   passed, whatever the DLL did with its own signals, and reports the end: an exit status, a
//   signal, or the time limit.
// - The channel carries records (a type and bytes) from the worker to the supervisor, which
//   may answer each with a record of its own, or send one the worker waits for. A record longer
//   than kMaxRecordBytes, or bytes that do not form records, close the channel.
// - On SIGINT, SIGTERM or SIGHUP the supervisor kills and reaps every worker, removes the
//   files registered with RemoveOnTermination, and ends by that signal.
// - Job control reaches the workers: on SIGTSTP the supervisor stops every worker's group
//   (SIGSTOP) and then itself; on SIGCONT it continues them. Time spent stopped by SIGTSTP does
//   not count towards a time limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace pxhost {

struct Record {
    uint32_t type = 0;
    std::string bytes;
};

constexpr std::size_t kMaxRecordBytes = 1 << 20;

// The worker's descriptors of its channel: records to the supervisor, answers from it.
constexpr int kChannelSend = 1000;
constexpr int kChannelReceive = 1001;

// The worker's end of the channel.
class WorkerChannel {
public:
    WorkerChannel(int send, int receive) : send_(send), receive_(receive) {}
    // False when the supervisor is gone or the record is too long.
    bool Send(const Record& record);
    // Waits for the supervisor's answer. False when the channel is closed.
    bool Receive(Record& record);

private:
    int send_, receive_;
};

struct WorkerEnd {
    enum class How { kExited, kSignaled, kTimedOut };
    How how = How::kExited;
    int status = 0;  // kExited: the exit status
    int signal = 0;  // kSignaled: the signal that ended it
};

struct WorkerSpec {
    std::function<int(WorkerChannel&)> body;
    int stdoutFd = -1;  // -1: the supervisor's own
    int stderrFd = -1;
    uint64_t timeLimitMs = 0;  // 0: none
};

class Supervisor {
public:
    // Answers one record of worker `id`; true when `answer` is to be sent back.
    using Serve = std::function<bool(std::size_t id, const Record& record, Record& answer)>;

    Supervisor();
    ~Supervisor();  // kills and reaps the workers still running
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Forks a worker that runs `spec.body`. False with the system's reason when it cannot.
    bool Start(std::size_t id, const WorkerSpec& spec, std::string& error);
    std::size_t Running() const { return workers_.size(); }
    // Sends worker `id` a record it waits for; false when it cannot take it now (gone, or its
    // channel full or closed).
    bool Send(std::size_t id, const Record& record);
    // The process (and process group) of running worker `id`; 0 when none runs.
    pid_t Pid(std::size_t id) const;
    // Serves the channels until a worker ends, then gives its id and how it ended; every
    // record it sent before its end has been served. False when no worker is running.
    bool WaitAny(const Serve& serve, std::size_t& id, WorkerEnd& end);
    // Kills every worker's process group and reaps them.
    void StopAll();

private:
    struct Worker {
        std::size_t id;
        pid_t pid;
        int fromWorker, toWorker;  // -1 once closed
        uint64_t deadlineMs;       // 0: none
        uint64_t stoppedMs;        // the supervisor's time stopped when the worker started
        std::string pending;       // bytes of a record not yet complete
    };
    void ReadChannel(Worker& worker, const Serve& serve);
    void Finish(std::map<pid_t, Worker>::iterator it);

    std::map<pid_t, Worker> workers_;
};

// Files removed when SIGINT, SIGTERM or SIGHUP ends a process that has a Supervisor (or that
// called InstallTerminationCleanup): temporary files a worker writes.
void InstallTerminationCleanup();
void RemoveOnTermination(const std::string& path);
void ForgetOnTermination(const std::string& path);  // kept, renamed or already removed

}  // namespace pxhost
