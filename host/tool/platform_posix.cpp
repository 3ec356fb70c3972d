#include "platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace pxtool {

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    return text;
}

// An unnamed file for a worker's output: it goes when the last descriptor closes.
int AnonymousFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") +
                          "/pxhost-out.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd >= 0) unlink(name.data());
    return fd;
}

struct Running {
    std::size_t index;
    int out, err;
};

}  // namespace

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

const char kPathSeparator = '/';

bool PathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ResolvedPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string resolved = real ? real : path;
    free(real);
    return resolved;
}

bool CreateTempBeside(const std::string& target, std::string& temp, std::string& error) {
    const std::string folder = FolderOf(target);
    const std::size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + base + ".part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = errno == ENOENT ? "the folder does not exist" : std::strerror(errno);
        return false;
    }
    // mkstemp makes the file 0600; an output gets the mode any new file gets under the umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temp = name.data();
    return true;
}

bool PutInPlace(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

bool MakeFolder(const std::string& path, std::string& error) {
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    error = std::strerror(errno);
    return false;
}

uint64_t FreeBytesBeside(const std::string& path) {
    struct statvfs st;
    if (statvfs(FolderOf(path).c_str(), &st) != 0) return 0;
    return uint64_t(st.f_bavail) * st.f_frsize;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void BinaryStdio() {}

void RunWorkers(const std::vector<std::vector<std::string>>& commands, int jobs,
                const std::function<void(std::size_t, const WorkerResult&)>& done) {
    const std::string self = SelfPath();
    std::map<pid_t, Running> running;
    std::map<std::size_t, WorkerResult> finished;  // ended, waiting for those before them
    std::size_t next = 0, reported = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    while (reported < commands.size()) {
        while (next < commands.size() && running.size() < std::size_t(jobs)) {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(self.c_str()));
            for (const std::string& word : commands[next])
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            const Running r{next, AnonymousFile(), AnonymousFile()};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, r.out, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, r.err, STDERR_FILENO);
            pid_t pid = 0;
            int failed = r.out < 0 || r.err < 0 ? (errno != 0 ? errno : EIO) : EAGAIN;
            // EAGAIN: the process limit or memory is short for a moment; a few tries.
            for (int attempt = 0; failed == EAGAIN && attempt < 5; ++attempt) {
                if (attempt > 0) usleep(200000 * attempt);
                failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
            }
            posix_spawn_file_actions_destroy(&actions);
            if (failed) {
                WorkerResult result;
                result.status = 2;
                result.err = std::string("cannot start a worker: ") + std::strerror(failed) + "\n";
                finished[next] = result;
                if (r.out >= 0) close(r.out);
                if (r.err >= 0) close(r.err);
            } else {
                running[pid] = r;
            }
            ++next;
        }
        while (finished.count(reported) != 0) {
            done(reported, finished[reported]);
            finished.erase(reported++);
        }
        if (running.empty()) continue;
        int wstatus = 0;
        const pid_t pid = waitpid(-1, &wstatus, 0);
        auto it = running.find(pid);
        if (it == running.end()) continue;
        WorkerResult result;
        // A worker that a signal ended stopped inside pixlet: the tool's own exit paths all
        // return a status.
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 3;
        result.out = ReadAll(it->second.out);
        result.err = ReadAll(it->second.err);
        if (WIFSIGNALED(wstatus)) {
            result.err += "stopped by signal " + std::to_string(WTERMSIG(wstatus)) + " (" +
                          strsignal(WTERMSIG(wstatus)) + ")\n";
        }
        close(it->second.out);
        close(it->second.err);
        finished[it->second.index] = result;
        running.erase(it);
    }
}

}  // namespace pxtool
