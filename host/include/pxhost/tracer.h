// Records the calls that a DLL makes through its bound imports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pxhost/machine_state.h"

namespace pxhost {

struct TraceRecord {
    std::string name;  // the import's name (or "#ordinal")
    // The argument words that bytesExpected promises (at most 64), read from the caller's
    // stack before the call and no further; none when bytesExpected is unknown.
    std::vector<uint32_t> args;
    uint32_t result = 0;
    int32_t bytesRemoved = 0;
    int32_t bytesExpected = -1;  // from the stdcall name or a table; -1 when unknown
    // Callee-saved registers the callee left changed (pxhost::SavedRegister bits); the caller
    // gets its own values back.
    uint32_t brokenRegisters = 0;
    // Parts of the machine state the callee left broken (pxhost::BrokenState bits), the
    // caller's state at the call and what the callee left; the caller gets its own back.
    uint32_t brokenState = 0;
    MachineState stateBefore, stateLeft;
    bool balanced() const { return bytesExpected < 0 || bytesExpected == bytesRemoved; }
};

class Tracer {
public:
    // Argument byte counts for undecorated import names (for instance the kernel library's
    // names, which carry no @N). Names not listed fall back to the decoration, then unknown.
    void SetArgumentBytes(const std::string& name, int bytes);

    // Called with each record as the call returns (for printing); records are kept too.
    void SetSink(std::function<void(const TraceRecord&)> sink);

    const std::vector<TraceRecord>& Records() const;
    std::vector<std::string> Names() const;  // the record names in call order
    void Clear();

    // Used by the loader's thunks.
    int ExpectedBytes(const std::string& name) const;
    void Add(TraceRecord record);

private:
    std::vector<std::pair<std::string, int>> argumentBytes_;
    std::function<void(const TraceRecord&)> sink_;
    std::vector<TraceRecord> records_;
};

// Fills the table with the argument bytes of every kernel-library name that the substitute
// libraries export (ExitProcess and other names stay unknown).
void SetKernelArgumentBytes(Tracer& tracer);

}  // namespace pxhost
