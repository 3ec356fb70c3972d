#include "platform.h"

#include "output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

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

bool CreateTempIn(const std::string& folder, std::string& temp, std::string& error) {
    std::string pattern = folder + "/.pxhost.part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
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

namespace {

// `path` with the symbolic links of its last part followed, as open() follows them: the
// file that a write through `path` reaches. A link that names no file gives the path where
// open(O_CREAT) would create it.
bool FollowLinks(const std::string& path, std::string& followed, std::string& error) {
    followed = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(followed.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(followed.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size()) {
            error = n < 0 ? std::strerror(errno) : "a symbolic link that changed while read";
            return false;
        }
        const std::string to(link.data(), std::size_t(n));
        followed = to[0] == '/' ? to : FolderOf(followed) + "/" + to;
    }
    error = std::strerror(ELOOP);
    return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Copies the file `from` into the open file `to` from its start; a regular file is cut to
// the new length afterwards, so that nothing of the old picture is left beyond it.
bool CopyInto(const std::string& from, int to, int& error) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    char buffer[65536];
    off_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(to, buffer, std::size_t(n))) {
            ok = false;
            break;
        }
        total += n;
    }
    error = ok ? 0 : errno;
    close(in);
    struct stat st;
    if (ok && fstat(to, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(to, total) != 0) {
        ok = false;
        error = errno;
    }
    return ok;
}

}  // namespace

bool PlanFileOutput(const std::string& target, OutputPlan& plan, std::string& why) {
    plan.kind = OutputKind::kReplace;
    plan.destination = target;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        why = "a folder, not a file";
        return false;
    }
    if (exists && S_ISSOCK(st.st_mode)) {
        why = "a socket, which takes no picture";
        return false;
    }
    std::string error;
    std::string folder = TempFolder();
    const bool device = exists && !S_ISREG(st.st_mode);
    if (device) {
        // A device or a FIFO is written into; its folder (/dev) takes no temporary file.
        plan.kind = OutputKind::kInPlace;
    } else {
        if (!FollowLinks(target, plan.destination, error)) {
            why = "cannot write: " + error;
            return false;
        }
        struct stat reached;
        const bool found = lstat(plan.destination.c_str(), &reached) == 0;
        if (exists && (!found || !SameFile(st, reached))) {
            // A link that names no path (/dev/stdout to a pipe or a deleted file): only the
            // link itself reaches the file.
            plan.kind = OutputKind::kInPlace;
            plan.destination = target;
        } else {
            // A file with several names keeps them all: it is written in place.
            if (exists && st.st_nlink > 1) plan.kind = OutputKind::kInPlace;
            folder = FolderOf(plan.destination);
        }
    }
    if (!CreateTempIn(folder, plan.temp, error)) {
        why = folder == TempFolder() ? "cannot write a temporary file in " + folder + ": " + error
                                     : "cannot write: " + error;
        plan.temp.clear();
        return false;
    }
    return true;
}

bool PlaceFileOutput(const OutputPlan& plan, std::string& why) {
    if (plan.kind == OutputKind::kInPlace) {
        // O_NOCTTY: a terminal named as the target does not become the controlling one.
        const int fd = open(plan.destination.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        int error = errno;
        bool ok = fd >= 0 && CopyInto(plan.temp, fd, error);
        if (fd >= 0 && close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (!ok) why = "cannot write: " + WriteFailure(error);
        return ok;
    }
    // The picture takes the mode, owner and group of the file it replaces; a process that may
    // not give a file away keeps its own owner (and the group when that fails too).
    struct stat st;
    if (lstat(plan.destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (chown(plan.temp.c_str(), st.st_uid, st.st_gid) != 0) {
            const int ignored = chown(plan.temp.c_str(), uid_t(-1), st.st_gid);
            (void)ignored;
        }
        chmod(plan.temp.c_str(), st.st_mode & 07777);
    }
    if (std::rename(plan.temp.c_str(), plan.destination.c_str()) == 0) return true;
    why = "cannot write: " + WriteFailure(errno);
    return false;
}

namespace {

using FolderIds = std::set<std::pair<dev_t, ino_t>>;

// Walks the open folder `fd` (taken over) as `relative`. Subfolders are opened from their
// parent with O_NOFOLLOW, so a folder swapped for a link while walked is not entered either.
void FindIn(int fd, const std::string& relative,
            const std::function<bool(const std::string&)>& wanted, FolderIds& seen,
            std::vector<std::string>& found) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) {
        close(fd);
        return;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> names;
    for (dirent* e; (e = readdir(dir)) != nullptr;) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat entry;
        if (fstatat(dirfd(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(entry.st_mode)) {
            const int sub = openat(dirfd(dir), name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) FindIn(sub, rel, wanted, seen, found);
        } else if (S_ISREG(entry.st_mode) && wanted(name)) {
            found.push_back(rel);
        }
    }
    closedir(dir);
}

}  // namespace

void FindFiles(const std::string& root, const std::function<bool(const std::string&)>& wanted,
               std::vector<std::string>& found) {
    // The folder named is followed if it is a link: the user chose it.
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FolderIds seen;
    if (fd >= 0) FindIn(fd, "", wanted, seen, found);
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
