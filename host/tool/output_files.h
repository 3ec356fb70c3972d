// Every file the tools write goes to a temporary file in the target's folder first and takes
// the target's place only once it is complete: a failed or refused save never changes or
// removes a file that is there. The name "-" stands for standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxtool {

bool IsStdout(const std::string& path);

class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { Abandon(); }

    // Creates the temporary file for `target` (for standard output, in the system's
    // temporary folder). False with the reason in words.
    bool Begin(const std::string& target, std::string& why);
    const std::string& TempPath() const { return temp_; }
    // The complete temporary file takes the target's place (or is copied to standard
    // output and removed).
    bool Commit(std::string& why);
    void Abandon();

private:
    std::string target_, temp_;
};

// Writes `bytes` to `target` through a PendingOutput.
bool WriteOutput(const std::string& target, const std::vector<uint8_t>& bytes, std::string& why);

// The reason in words for a write that failed with `error` (an errno value).
std::string WriteFailure(int error);

}  // namespace pxtool
