// File access restricted with Landlock: one ruleset that handles every right the kernel's ABI
// knows, a rule per file named, then the restriction of the calling process.
#include "landlock.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pxhost/confine.h"

namespace pxhost {

namespace {

// i386 numbers, the same on every kernel that has the calls.
constexpr long kSysCreateRuleset = 444;
constexpr long kSysAddRule = 445;
constexpr long kSysRestrictSelf = 446;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string Failed(const char* step, int number, const std::string& what = std::string()) {
    return std::string("Landlock: ") + step + (what.empty() ? "" : " " + what) + ": " +
           std::strerror(number);
}

// Adds a rule granting `rights` on the file `path`; the errno value of the step that failed,
// 0 when the rule is in.
int Grant(int ruleset, const std::string& path, uint64_t rights, std::string& error) {
    Descriptor file(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (file.get() < 0) {
        const int number = errno;
        error = Failed("cannot open", number, path);
        return number;
    }
    // A right on a folder would reach every file beneath it, and nothing else needs one.
    struct stat st;
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "Landlock: " + path + " is not a regular file";
        return EINVAL;
    }
    landlock::PathBeneathAttr rule = {};
    rule.allowedAccess = rights;
    rule.parentFd = file.get();
    if (syscall(kSysAddRule, ruleset, landlock::kRulePathBeneath, &rule, 0) != 0) {
        const int number = errno;
        error = Failed("cannot grant access to", number, path);
        return number;
    }
    return 0;
}

}  // namespace

int LandlockAbi() {
    const long abi = syscall(kSysCreateRuleset, nullptr, 0, landlock::kCreateRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

LandlockRights LandlockRightsFor(int abi) {
    LandlockRights rights;
    if (abi <= 0) return rights;
    rights.handledFs = landlock::FileRights(abi);
    if (abi >= 4) rights.handledNet = landlock::kBindTcp | landlock::kConnectTcp;
    if (abi >= 6) rights.scoped = landlock::kScopeAbstractUnixSocket | landlock::kScopeSignal;
    rights.readable = landlock::kReadFile;
    rights.writable = landlock::kReadFile | landlock::kWriteFile |
                      (abi >= kLandlockTruncateAbi ? landlock::kTruncate : 0);
    return rights;
}

bool RestrictFileAccess(const FileAccess& access, int abi, std::string& error) {
    if (abi <= 0) return true;
    const LandlockRights rights = LandlockRightsFor(abi);
    landlock::RulesetAttr attr = {};
    attr.handledAccessFs = rights.handledFs;
    attr.handledAccessNet = rights.handledNet;
    attr.scoped = rights.scoped;
    Descriptor ruleset(
        static_cast<int>(syscall(kSysCreateRuleset, &attr, landlock::RulesetAttrSize(abi), 0)));
    if (ruleset.get() < 0) {
        error = Failed("cannot create the ruleset", errno);
        return false;
    }
    for (const std::string& path : access.readable) {
        const int failed = Grant(ruleset.get(), path, rights.readable, error);
        // A file that is not there, or is no regular file, gets no rule: opening it fails on
        // its own, or is refused.
        if (failed != 0 && failed != ENOENT && failed != ENOTDIR && failed != EINVAL) {
            return false;
        }
    }
    for (const std::string& path : access.writable) {
        if (Grant(ruleset.get(), path, rights.writable, error) != 0) {
            return false;
        }
    }
    error.clear();
    // Required of an unprivileged process, and part of the confinement anyway.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = Failed("cannot set no_new_privs", errno);
        return false;
    }
    if (syscall(kSysRestrictSelf, ruleset.get(), 0) != 0) {
        error = Failed("cannot restrict the process", errno);
        return false;
    }
    return true;
}

}  // namespace pxhost
