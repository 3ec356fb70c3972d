#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace pxtool {

namespace {

std::string TempFolder() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) return value;
    }
    return "/tmp";
}

bool CopyToStdout(const std::string& path, std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        ok = std::fwrite(buffer, 1, n, stdout) == n;
    }
    std::fclose(f);
    ok = std::fflush(stdout) == 0 && ok;
    if (!ok) why = "cannot write to standard output: " + WriteFailure(errno);
    return ok;
}

}  // namespace

bool IsStdout(const std::string& path) { return path == "-"; }

std::string WriteFailure(int error) {
    if (error == ENOSPC) return "disk full";
    return std::strerror(error);
}

bool PendingOutput::Begin(const std::string& target, std::string& why) {
    Abandon();
    target_ = target;
    const std::string beside = IsStdout(target) ? TempFolder() + "/pixlet-stdout" : target;
    std::string error;
    if (!CreateTempBeside(beside, temp_, error)) {
        temp_.clear();
        // For standard output the folder that failed is the temporary folder, not one the
        // user named.
        why = IsStdout(target) ? "cannot write a temporary file in " + TempFolder() + ": " + error
                               : "cannot write: " + error;
        return false;
    }
    return true;
}

bool PendingOutput::Commit(std::string& why) {
    std::string error;
    bool ok = true;
    if (IsStdout(target_)) {
        ok = CopyToStdout(temp_, why);
        Abandon();
    } else if (PutInPlace(temp_, target_, error)) {
        temp_.clear();
    } else {
        why = "cannot write: " + error;
        ok = false;
        Abandon();
    }
    return ok;
}

void PendingOutput::Abandon() {
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
}

bool WriteOutput(const std::string& target, const std::vector<uint8_t>& bytes, std::string& why) {
    if (IsStdout(target)) {
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                        std::fflush(stdout) == 0;
        if (!ok) why = "cannot write to standard output: " + WriteFailure(errno);
        return ok;
    }
    PendingOutput pending;
    if (!pending.Begin(target, why)) return false;
    std::FILE* f = std::fopen(pending.TempPath().c_str(), "wb");
    if (f == nullptr) {
        why = "cannot write: " + WriteFailure(errno);
        return false;
    }
    errno = 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    int error = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        why = WriteFailure(error != 0 ? error : EIO);
        return false;
    }
    return pending.Commit(why);
}

}  // namespace pxtool
