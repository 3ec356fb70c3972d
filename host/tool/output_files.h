// Every file the tools write goes to a temporary file first and reaches its target only once
// it is complete: a failed or refused save never changes or removes a file that is there. The
// name "-" stands for standard output.
//
// The steps are plain functions over a plain record, so that one process can create the
// temporary file and put it in place while another (a confined worker) writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pxtool {

bool IsStdout(const std::string& path);

// The system's temporary folder: TMPDIR, TEMP or TMP, else /tmp.
std::string TempFolder();

// How a finished temporary file reaches its target.
enum class OutputKind {
    kStdout,   // "-": copied to standard output
    kReplace,  // renamed over the destination in one step, in the destination's own folder
    kInPlace,  // written into the destination, which stays the node it is
};

struct OutputPlan {
    std::string target;       // as named
    std::string destination;  // the file that takes the picture: symbolic links followed
    std::string temp;         // the temporary file, created empty
    OutputKind kind = OutputKind::kReplace;
};

// Creates the temporary file for `target` and decides how it will take the target's place:
// - "-": kStdout, the temporary file in TempFolder();
// - a device or a FIFO: kInPlace, the temporary file in TempFolder(); the device or FIFO is
//   opened and written, never replaced;
// - a regular file with several hard links, or one reached through a link that names no
//   path (/dev/stdout): kInPlace, written over and cut to its new length;
// - a regular file, a symbolic link to one or to none, or no file: kReplace, the temporary
//   file in the folder of the destination (a symbolic link is followed to the file it names),
//   which then keeps its mode, and its owner and group where the process may set them;
// - a folder or a socket: refused with the reason.
// Temporary names are short and of one length, so every legal target name works. False with
// the reason in words (nothing is left behind).
bool CreateOutputTemp(const std::string& target, OutputPlan& plan, std::string& why);

// Puts the complete temporary file of `plan` in place; the temporary file is gone afterwards
// whatever happened. False with the reason in words ("disk full").
bool FinishOutput(const OutputPlan& plan, std::string& why);

// Removes the temporary file of `plan` (a save that failed or was refused).
void RemoveOutputTemp(const OutputPlan& plan);

// In a worker that may create no file: the outputs its supervisor planned (and whose
// temporary files it made), and the supervisor putting each in place. A target the broker does
// not know is written as usual.
class OutputBroker {
public:
    virtual ~OutputBroker() = default;
    // True when the supervisor planned `target`: `plan` is its plan, or false is returned
    // through `planned` with `why` when the supervisor could not make one.
    virtual bool Prepare(const std::string& target, OutputPlan& plan, bool& planned,
                         std::string& why) = 0;
    // Asks the supervisor to put the finished temporary file of `target` in its place.
    virtual bool PutInPlace(const std::string& target, std::string& why) = 0;
};

// The broker of this process (null: none, the default).
void SetOutputBroker(OutputBroker* broker);

// One output in the making: the plan, with its temporary file removed unless committed.
class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { Abandon(); }

    // CreateOutputTemp for `target`.
    bool Begin(const std::string& target, std::string& why);
    const std::string& TempPath() const { return plan_.temp; }
    const OutputPlan& Plan() const { return plan_; }
    // FinishOutput.
    bool Commit(std::string& why);
    void Abandon();

private:
    OutputPlan plan_;
    bool brokered_ = false;  // the supervisor's plan: it places and removes the temporary file
};

// Writes `bytes` to `target` through a PendingOutput.
bool WriteOutput(const std::string& target, const std::vector<uint8_t>& bytes, std::string& why);

// Takes the bytes of a file a piece at a time; false when a piece could not be written.
using ByteSink = std::function<bool(const uint8_t* data, std::size_t size)>;

// The same with the file's bytes handed over in pieces: `produce` gives each to the sink and
// returns false when the sink refused one (or it could not go on). Nothing reaches `target`
// unless every piece was written.
bool WriteOutputPieces(const std::string& target,
                       const std::function<bool(const ByteSink&)>& produce, std::string& why);

// The reason in words for a write that failed with `error` (an errno value).
std::string WriteFailure(int error);

}  // namespace pxtool
