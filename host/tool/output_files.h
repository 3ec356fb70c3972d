// Every file the tools write goes to a temporary file in the target's folder first and takes
// the target's place only once it is complete: a failed or refused save never changes or
// removes a file that is there. The name "-" stands for standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxtool {

bool IsStdout(const std::string& path);

// In a worker that may create no file: the temporary files its supervisor made, and the
// supervisor putting each in place. A target the broker does not know is written as usual.
class OutputBroker {
public:
    virtual ~OutputBroker() = default;
    // True when the supervisor prepared `target`: `temp` is its temporary file, or empty with
    // `why` when the supervisor could not make one.
    virtual bool Prepare(const std::string& target, std::string& temp, std::string& why) = 0;
    // Asks the supervisor to put the finished temporary file of `target` in its place.
    virtual bool PutInPlace(const std::string& target, std::string& why) = 0;
};

// The broker of this process (null: none, the default).
void SetOutputBroker(OutputBroker* broker);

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
    bool brokered_ = false;  // temp_ is the supervisor's, which also removes it
};

// Writes `bytes` to `target` through a PendingOutput.
bool WriteOutput(const std::string& target, const std::vector<uint8_t>& bytes, std::string& why);

// The reason in words for a write that failed with `error` (an errno value).
std::string WriteFailure(int error);

}  // namespace pxtool
