/*
 * Carries finished bytes to a target through a temporary file. PendingOutput::Begin gets a plan
 * from the broker if one is set and knows the target, otherwise from CreateOutputTemp; the caller
 * fills and closes the temporary file, and Commit puts it in place. An output dropped before
 * Commit is undone by Abandon, which the destructor also runs. WriteOutput hands its bytes as one
 * piece to WriteOutputPieces, which streams straight to standard output for "-" and goes through a
 * PendingOutput for other targets.
 */
#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace pxtool {

namespace {

// Borrowed, not owned. Commit calls it without a null check for a brokered plan, so it must stay
// set and alive from Begin to Commit.
OutputBroker* gBroker = nullptr;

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
    // The flush comes first in the condition so that it runs even after a failed write; buffered
    // bytes may meet their error only here.
    ok = std::fflush(stdout) == 0 && ok;
    if (!ok) why = "cannot write to standard output: " + WriteFailure(errno);
    return ok;
}

}  // namespace

bool IsStdout(const std::string& path) { return path == "-"; }

void SetOutputBroker(OutputBroker* broker) { gBroker = broker; }

std::string TempFolder() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset, and the next name is tried.
        if (value != nullptr && *value != 0) return value;
    }
    return "/tmp";
}

std::string WriteFailure(int error) {
    if (error == ENOSPC) return "disk full";
    return std::strerror(error);
}

bool CreateOutputTemp(const std::string& target, OutputPlan& plan, std::string& why) {
    plan = OutputPlan{};
    plan.target = target;
    if (!IsStdout(target)) return PlanFileOutput(target, plan, why);
    plan.kind = OutputKind::kStdout;
    plan.destination = target;
    std::string error;
    if (!CreateTempIn(TempFolder(), plan.temp, error)) {
        // The folder that failed is the temporary folder, not one the user named.
        why = "cannot write a temporary file in " + TempFolder() + ": " + error;
        plan.temp.clear();
        return false;
    }
    return true;
}

bool FinishOutput(const OutputPlan& plan, std::string& why) {
    bool ok = false;
    if (plan.kind == OutputKind::kStdout) {
        ok = CopyToStdout(plan.temp, why);
    } else {
        ok = PlaceFileOutput(plan, why);
    }
    // After a successful rename the temporary name no longer exists and this removes nothing;
    // after a copy or a failure it deletes the file.
    RemoveOutputTemp(plan);
    return ok;
}

void RemoveOutputTemp(const OutputPlan& plan) {
    if (!plan.temp.empty()) std::remove(plan.temp.c_str());
}

bool PendingOutput::Begin(const std::string& target, std::string& why) {
    Abandon();
    bool planned = false;
    // Prepare has three outcomes: false falls through to a local plan, true with `planned` uses
    // the supervisor's plan, and true without it fails here with the broker's reason, with no
    // local attempt.
    if (gBroker != nullptr && gBroker->Prepare(target, plan_, planned, why)) {
        brokered_ = planned;
        if (!planned) plan_ = OutputPlan{};
        return planned;
    }
    if (CreateOutputTemp(target, plan_, why)) {
        TrackTemporary(plan_.temp, true);
        return true;
    }
    plan_.temp.clear();
    return false;
}

bool PendingOutput::Commit(std::string& why) {
    bool ok = false;
    if (!brokered_) {
        ok = FinishOutput(plan_, why);
        // Untracked only after the file is placed or removed, so a signal arriving earlier still
        // finds it on the list.
        TrackTemporary(plan_.temp, false);
    } else if (plan_.kind == OutputKind::kStdout) {
        ok = CopyToStdout(plan_.temp, why);  // the supervisor removes the temporary file
    } else {
        ok = gBroker->PutInPlace(plan_.target, why);
    }
    // With the name cleared, the destructor's Abandon has nothing left to remove.
    plan_.temp.clear();
    brokered_ = false;
    return ok;
}

void PendingOutput::Abandon() {
    if (!brokered_ && !plan_.temp.empty()) {
        RemoveOutputTemp(plan_);
        TrackTemporary(plan_.temp, false);
    }
    plan_.temp.clear();
    brokered_ = false;
}

bool WriteOutput(const std::string& target, const std::vector<uint8_t>& bytes, std::string& why) {
    return WriteOutputPieces(
        target, [&](const ByteSink& sink) { return sink(bytes.data(), bytes.size()); }, why);
}

namespace {

// Gathers small pieces into writes of about a megabyte (a large piece goes as it is), so that
// a row at a time costs no call per row, even on a line-buffered standard output.
class GatheredWrites {
public:
    explicit GatheredWrites(std::FILE* f) : f_(f) {}
    bool Put(const uint8_t* data, std::size_t size) {
        // Held bytes go out before a piece that would overflow the buffer, which keeps the order:
        // with 700000 held, a piece of 400000 makes 1100000, over 1048576, so the 700000 are
        // written and the 400000 then held. A piece of kBytes or more always finds the buffer
        // empty at the next line.
        if (held_.size() + size > kBytes && !Flush()) return false;
        if (size >= kBytes) return std::fwrite(data, 1, size, f_) == size;
        // Reserved on the first small piece, so output made of large pieces alone never allocates
        // the buffer; the check above keeps it from growing past this size.
        if (held_.capacity() == 0) held_.reserve(kBytes);
        held_.insert(held_.end(), data, data + size);
        return true;
    }
    bool Flush() {
        const bool ok = std::fwrite(held_.data(), 1, held_.size(), f_) == held_.size();
        held_.clear();
        return ok;
    }

private:
    static const std::size_t kBytes = std::size_t(1) << 20;
    std::FILE* f_;
    std::vector<uint8_t> held_;
};

}  // namespace

bool WriteOutputPieces(const std::string& target,
                       const std::function<bool(const ByteSink&)>& produce, std::string& why) {
    if (IsStdout(target)) {
        GatheredWrites out(stdout);
        const bool ok = produce([&out](const uint8_t* data, std::size_t size) {
                            return out.Put(data, size);
                        }) &&
                        out.Flush() && std::fflush(stdout) == 0;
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
    // `produce` can return false without a system call failing; clearing errno keeps an older
    // error from being reported, and the zero becomes EIO below.
    errno = 0;
    bool ok = false;
    try {
        GatheredWrites out(f);
        ok = produce(
                 [&out](const uint8_t* data, std::size_t size) { return out.Put(data, size); }) &&
             out.Flush();
    } catch (...) {  // no memory for a piece: the temporary file goes with `pending`
        std::fclose(f);
        throw;
    }
    ok = std::fflush(f) == 0 && ok;
    // Saved before fclose, which may change errno. The file is closed in either case, and before
    // Commit, which works on it by its path.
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
