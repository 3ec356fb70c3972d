#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pxtool {

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

}  // namespace pxtool
