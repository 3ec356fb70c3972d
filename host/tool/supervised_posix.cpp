// pxhost's supervisor and workers: the files each command may touch, its outputs, whose
// temporary files the supervisor makes and puts in place at the worker's word, its
// confinement, its time limit, and the words for how it ended. Batch lines and gallery files
// run in workers of the same kind, several at a time.
#include "supervised.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "output_files.h"
#include "platform.h"
#include "pxhost/confine.h"
#include "pxhost/supervisor.h"
#include "session_report.h"

namespace pxtool {

namespace {

constexpr unsigned kDefaultTimeout = 300;  // seconds a call into a DLL may take
// What a worker gets beyond its calls' time: mapping the DLLs, writing its outputs.
constexpr unsigned kWorkerGraceMs = 2000;

// The channel's records, worker to supervisor unless said otherwise.
enum RecordType : uint32_t {
    kPutInPlace = 1,  // the bytes name a finished output
    kPlaced = 2,      // supervisor's answer: it is in place
    kNotPlaced = 3,   // supervisor's answer: it is not; the bytes say why
    kLoaded = 4,      // a load's result (EncodeLoad)
    kFinished = 5,    // the command's exit status (one byte): all is written and flushed
    kPlans = 6,       // supervisor to worker: the outputs it prepared (EncodePlans)
};

// A kLoaded record: status, width, height, bpp (int32 each), the name's length (uint32),
// the name, then the reason the load failed (the rest; empty on success).
std::string EncodeLoad(const LoadReport& load) {
    const int32_t fields[4] = {load.status, load.width, load.height, load.bitsPerPixel};
    const uint32_t nameLength = static_cast<uint32_t>(load.name.size());
    std::string bytes(reinterpret_cast<const char*>(fields), sizeof fields);
    bytes.append(reinterpret_cast<const char*>(&nameLength), sizeof nameLength);
    return bytes + load.name + load.reason;
}

bool DecodeLoad(const std::string& bytes, LoadReport& load) {
    int32_t fields[4];
    uint32_t nameLength = 0;
    const std::size_t fixed = sizeof fields + sizeof nameLength;
    if (bytes.size() < fixed) return false;
    std::memcpy(fields, bytes.data(), sizeof fields);
    std::memcpy(&nameLength, bytes.data() + sizeof fields, sizeof nameLength);
    if (nameLength > bytes.size() - fixed) return false;
    load.status = fields[0];
    load.width = fields[1];
    load.height = fields[2];
    load.bitsPerPixel = fields[3];
    load.name = bytes.substr(fixed, nameLength);
    load.reason = bytes.substr(fixed + nameLength);
    return true;
}

// The worker's end of the channel; null in the supervisor and in one-process runs.
pxhost::WorkerChannel* gChannel = nullptr;
bool gReportLoads = false;  // the supervisor reads load records (batch and gallery workers)

// In a worker: the temporary files that the supervisor prepared, and their commit through it.
class WorkerOutputs : public OutputBroker {
public:
    struct Prepared {
        OutputPlan plan;
        bool planned = false;
        std::string why;  // when not planned
    };
    std::map<std::string, Prepared> prepared;

    bool Prepare(const std::string& target, OutputPlan& plan, bool& planned,
                 std::string& why) override {
        auto it = prepared.find(target);
        if (it == prepared.end()) return false;
        plan = it->second.plan;
        planned = it->second.planned;
        why = it->second.why;
        return true;
    }
    bool PutInPlace(const std::string& target, std::string& why) override {
        pxhost::Record answer;
        if (gChannel == nullptr || !gChannel->Send({kPutInPlace, target}) ||
            !gChannel->Receive(answer)) {
            why = "cannot write: the supervisor does not answer";
            return false;
        }
        why = answer.bytes;
        return answer.type == kPlaced;
    }
};

bool CallsIntoDlls(const std::string& command) {
    return command == "load" || command == "convert" || command == "exports" ||
           command == "imports";
}

// The files a command's worker may read: its inputs and the two DLLs, which it maps after it
// is confined.
std::vector<std::string> ReadableOf(Tool& tool, const Args& args) {
    std::vector<std::string> readable = {
        tool.PluginPath(args.host),
        ResolveKernel(args.host.kernel != nullptr ? args.host.kernel : "subst-dos",
                      InstalledDllDir())
            .path};
    if (args.command == "convert") {
        if (!args.positional.empty()) readable.push_back(args.positional[0]);
    } else {
        readable.insert(readable.end(), args.positional.begin(), args.positional.end());
    }
    return readable;
}

// The outputs a command writes.
std::vector<std::string> OutputsOf(const Args& args) {
    std::vector<std::string> outputs;
    if (args.command == "convert" && args.positional.size() > 1)
        outputs.push_back(OutputPath(args.positional[1]));
    if (args.command == "load") {
        if (args.raw != nullptr) outputs.push_back(args.raw);
        if (args.ppm != nullptr) outputs.push_back(args.ppm);
    }
    return outputs;
}

void PutString(std::string& bytes, const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes += text;
}

bool GetString(const std::string& bytes, std::size_t& at, std::string& text) {
    uint32_t length = 0;
    if (bytes.size() - at < sizeof length) return false;
    std::memcpy(&length, bytes.data() + at, sizeof length);
    at += sizeof length;
    if (bytes.size() - at < length) return false;
    text = bytes.substr(at, length);
    at += length;
    return true;
}

// A kPlans record: per output its target, destination, temporary file and reason (each a
// uint32 length and the bytes), then its kind and whether it was planned (a byte each).
std::string EncodePlans(const std::map<std::string, WorkerOutputs::Prepared>& prepared) {
    std::string bytes;
    for (const auto& entry : prepared) {
        const WorkerOutputs::Prepared& p = entry.second;
        for (const std::string* text : {&entry.first, &p.plan.destination, &p.plan.temp, &p.why})
            PutString(bytes, *text);
        bytes += static_cast<char>(p.plan.kind);
        bytes += static_cast<char>(p.planned ? 1 : 0);
    }
    return bytes;
}

bool DecodePlans(const std::string& bytes, std::map<std::string, WorkerOutputs::Prepared>& out) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::string target;
        WorkerOutputs::Prepared p;
        if (!GetString(bytes, at, target) || !GetString(bytes, at, p.plan.destination) ||
            !GetString(bytes, at, p.plan.temp) || !GetString(bytes, at, p.why) ||
            bytes.size() - at < 2)
            return false;
        p.plan.target = target;
        p.plan.kind = static_cast<OutputKind>(bytes[at]);
        p.planned = bytes[at + 1] != 0;
        at += 2;
        out[target] = p;
    }
    return true;
}

// Says once per process what this kernel's confinement lacks.
void WarnOfWeakConfinement() {
    const std::string warning = pxhost::WeakConfinementWarningOnce(pxhost::LandlockAbi());
    if (!warning.empty()) std::fprintf(stderr, "pxhost: warning: %s\n", warning.c_str());
}

// One command in a worker: its words, files, prepared outputs and what it reported.
struct Job {
    std::vector<std::string> words;
    bool confined = false;            // false: the worker runs as pxhost would in one process
    std::vector<std::string> wanted;  // OutputsOf
    std::map<std::string, std::unique_ptr<PendingOutput>> outputs;  // prepared, not yet placed
    WorkerOutputs broker;  // the worker's copy of what was prepared
    unsigned seconds = 0;  // --timeout
    uint64_t limitMs = 0;
    std::vector<LoadReport> loads;
    bool reportLoads = false;
    bool announceEnd = false;  // send kFinished once the command has ended
    // The worker waits for a kPlans record, which the supervisor sends once it has prepared
    // the outputs (while the worker finds its readable files); otherwise they are prepared
    // before the fork.
    bool planAfterStart = false;

    ~Job() {
        for (auto& output : outputs) output.second->Abandon();
    }
};

// Parses the job's words: whether it is confined, its time limit, its files. When the words
// do not parse, the worker runs them unconfined, to say what is wrong as pxhost does.
void PlanJob(Job& job) {
    Args args;
    std::string why;
    if (!ParseArgs(job.words, args, why) || !ParseTimeout(args, job.seconds, why)) return;
    job.confined = CallsIntoDlls(args.command) && !args.host.noSandbox;
    job.wanted = OutputsOf(args);
    const std::size_t inputs = args.command == "load" && !args.positional.empty()
                                   ? args.positional.size()
                                   : 1;
    // A gallery that a batch line runs times its own workers.
    const bool timed = job.seconds != 0 && CallsIntoDlls(args.command);
    job.limitMs = timed ? uint64_t(job.seconds) * 1000 * inputs + kWorkerGraceMs : 0;
}

// Creates the temporary files of the job's outputs. Confined or not, they are the
// supervisor's, so that they go when a signal ends the supervisor.
void PrepareOutputs(Job& job) {
    for (const std::string& target : job.wanted) {
        if (job.broker.prepared.count(target) != 0) continue;
        auto output = std::make_unique<PendingOutput>();
        WorkerOutputs::Prepared& prepared = job.broker.prepared[target];
        if (output->Begin(target, prepared.why)) {
            prepared.plan = output->Plan();
            prepared.planned = true;
            job.outputs[target] = std::move(output);
        }
    }
}

int RunJob(Tool& tool, Job& job, pxhost::WorkerChannel& channel) {
    gChannel = &channel;
    gReportLoads = job.reportLoads;
    SetOutputBroker(&job.broker);
    if (job.planAfterStart) {
        pxhost::Record plans;
        if (!channel.Receive(plans) || plans.type != kPlans ||
            !DecodePlans(plans.bytes, job.broker.prepared)) {
            Complain(tool, "the supervisor sent no plan of the outputs");
            return kStopped;
        }
    }
    if (job.confined) {
        Args args;
        std::string why;
        pxhost::FileAccess access;
        if (ParseArgs(job.words, args, why)) access.readable = ReadableOf(tool, args);
        for (const auto& entry : job.broker.prepared) {
            if (entry.second.planned) access.writable.push_back(entry.second.plan.temp);
        }
        pxhost::Confinement applied;
        std::string error;
        if (!pxhost::Confine(access, pxhost::LandlockAbi(), applied, error)) {
            Complain(tool, "cannot confine the plug-in: " + error +
                               " (--no-sandbox runs it "
                               "unconfined)");
            return kLoadError;
        }
    }
    const int status = RunCommandLine(tool, job.words);
    if (job.announceEnd) {
        std::fflush(stdout);
        std::fflush(stderr);
        channel.Send({kFinished, std::string(1, static_cast<char>(status))});
    }
    return status;
}

bool Serve(Job& job, const pxhost::Record& record, pxhost::Record& answer) {
    if (record.type == kLoaded) {
        LoadReport load;
        if (DecodeLoad(record.bytes, load)) job.loads.push_back(load);
        return false;
    }
    if (record.type != kPutInPlace) return false;
    auto it = job.outputs.find(record.bytes);
    std::string why = "cannot write: not an output of this command";
    const bool placed = it != job.outputs.end() && it->second->Commit(why);
    if (it != job.outputs.end()) job.outputs.erase(it);
    answer = {placed ? kPlaced : kNotPlaced, placed ? std::string() : why};
    return true;
}

// The exit status of an ended worker, and the message when the worker could not give one.
int Ended(const Job& job, const pxhost::WorkerEnd& end, std::string& message) {
    using How = pxhost::WorkerEnd::How;
    if (end.how == How::kExited) return end.status;
    char text[256];
    if (end.how == How::kTimedOut) {
        std::snprintf(text, sizeof text,
                      "pxhost: a call into DLL code did not return within %u seconds, and the "
                      "worker did not stop itself: killed\n",
                      job.seconds);
    } else {
        std::snprintf(text, sizeof text,
                      "pxhost: the worker was ended by signal %d (%s) before it could say why "
                      "(a DLL can take the host's own fault handling away)\n",
                      end.signal, strsignal(end.signal));
    }
    message = text;
    return kStopped;
}

pxhost::WorkerSpec SpecFor(Tool& tool, Job& job, int out, int err) {
    pxhost::WorkerSpec spec;
    spec.body = [&tool, &job](pxhost::WorkerChannel& channel) {
        return RunJob(tool, job, channel);
    };
    spec.stdoutFd = out;
    spec.stderrFd = err;
    spec.timeLimitMs = job.limitMs;
    return spec;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    return text;
}

// An unnamed file for a worker's output: it goes when the last descriptor closes. In memory
// where the kernel has memfd_create (no folder to search, create and unlink in, once a line of
// a batch), else in the temporary folder.
int AnonymousFile() {
    const int memory = memfd_create("pxhost-out", 0);
    if (memory >= 0) return memory;
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") +
                          "/pxhost-out.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd >= 0) unlink(name.data());
    return fd;
}

}  // namespace

bool ParseTimeout(const Args& args, unsigned& seconds, std::string& why) {
    seconds = kDefaultTimeout;
    const char* timeout = args.host.timeout;
    if (timeout == nullptr) return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(timeout, &end, 10);
    if (*timeout < '0' || *timeout > '9' || *end != 0 || errno != 0 || value > 86400) {
        why = std::string("--timeout ") + timeout + " is not a number of seconds (0 to 86400)";
        return false;
    }
    seconds = static_cast<unsigned>(value);
    return true;
}

void ReportLoad(const LoadReport& load) {
    if (gChannel != nullptr && gReportLoads) gChannel->Send({kLoaded, EncodeLoad(load)});
}

void TrackTemporary(const std::string& path, bool pending) {
    if (pending) {
        pxhost::InstallTerminationCleanup();
        pxhost::RemoveOnTermination(path);
    } else {
        pxhost::ForgetOnTermination(path);
    }
}

int RunSupervised(Tool& tool, const std::vector<std::string>& words) {
    Args args;
    std::string why;
    const bool supervised = ParseArgs(words, args, why) &&
                            (args.command == "load" || args.command == "convert") &&
                            !args.host.noSandbox;
    if (!supervised) return RunCommandLine(tool, words);
    Job job;
    job.words = words;
    job.announceEnd = true;
    PlanJob(job);
    job.planAfterStart = !job.wanted.empty();
    if (job.confined) WarnOfWeakConfinement();
    pxhost::Supervisor supervisor;
    if (!supervisor.Start(0, SpecFor(tool, job, -1, -1), why)) {
        Complain(tool, "cannot start a worker: " + why);
        return kStopped;
    }
    if (job.planAfterStart) {
        PrepareOutputs(job);
        supervisor.Send(0, {kPlans, EncodePlans(job.broker.prepared)});
    }
    std::size_t id = 0;
    pxhost::WorkerEnd end;
    // A worker that has sent its status has nothing more to say: pxhost ends with that status
    // at once and leaves the worker, killed, to finish its own exit (its address space goes
    // after pxhost has answered, not before).
    supervisor.WaitAny(
        [&](std::size_t n, const pxhost::Record& record, pxhost::Record& answer) {
            if (record.type == kFinished && record.bytes.size() == 1) {
                if (const pid_t pid = supervisor.Pid(n)) kill(-pid, SIGKILL);
                job.outputs.clear();
                _exit(static_cast<unsigned char>(record.bytes[0]));
            }
            return Serve(job, record, answer);
        },
        id, end);
    std::string message;
    const int status = Ended(job, end, message);
    std::fputs(message.c_str(), stderr);
    return status;
}

namespace {

// The process limit or memory may be short for a moment: a few tries, further apart. False
// with the last reason.
bool StartWorker(pxhost::Supervisor& supervisor, std::size_t id, const pxhost::WorkerSpec& spec,
                 std::string& why) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) usleep(200000 * attempt);
        why.clear();
        if (supervisor.Start(id, spec, why)) return true;
    }
    return false;
}

}  // namespace

void RunWorkers(Tool& tool, const std::vector<std::vector<std::string>>& commands, int jobs,
                const std::function<void(std::size_t, const WorkerResult&)>& done) {
    struct Running {
        std::unique_ptr<Job> job;
        int out = -1, err = -1;
    };
    pxhost::Supervisor supervisor;
    std::map<std::size_t, Running> running;
    std::map<std::size_t, WorkerResult> finished;  // ended, waiting for those before them
    std::size_t next = 0, reported = 0;
    while (reported < commands.size()) {
        while (next < commands.size() && running.size() < std::size_t(jobs)) {
            Running r;
            r.job = std::make_unique<Job>();
            r.job->words = commands[next];
            r.job->reportLoads = true;
            PlanJob(*r.job);
            PrepareOutputs(*r.job);
            if (r.job->confined) WarnOfWeakConfinement();
            r.out = AnonymousFile();
            r.err = AnonymousFile();
            std::string why;
            if (r.out < 0 || r.err < 0) why = std::strerror(errno);
            if (why.empty())
                StartWorker(supervisor, next, SpecFor(tool, *r.job, r.out, r.err), why);
            if (!why.empty()) {
                WorkerResult result;
                result.status = kUsage;
                result.err = "cannot start a worker: " + why + "\n";
                finished[next] = result;
                if (r.out >= 0) close(r.out);
                if (r.err >= 0) close(r.err);
            } else {
                running[next] = std::move(r);
            }
            ++next;
        }
        while (finished.count(reported) != 0) {
            done(reported, finished[reported]);
            finished.erase(reported++);
        }
        if (running.empty()) continue;
        std::size_t id = 0;
        pxhost::WorkerEnd end;
        supervisor.WaitAny(
            [&running](std::size_t n, const pxhost::Record& record, pxhost::Record& answer) {
                auto it = running.find(n);
                return it != running.end() && Serve(*it->second.job, record, answer);
            },
            id, end);
        auto it = running.find(id);
        if (it == running.end()) continue;
        WorkerResult result;
        std::string message;
        result.status = Ended(*it->second.job, end, message);
        result.out = ReadAll(it->second.out);
        result.err = ReadAll(it->second.err) + message;
        result.loads = std::move(it->second.job->loads);
        close(it->second.out);
        close(it->second.err);
        finished[id] = std::move(result);
        running.erase(it);
    }
}

}  // namespace pxtool
