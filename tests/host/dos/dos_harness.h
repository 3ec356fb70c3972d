// What the DOS back-end tests share: subst-dos.dll loaded once, the DOS-extender stand-in,
// stack-checked calls of the library's exports, the last-error word, and scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_test.h"
#include "pxhost/dos_extender.h"
#include "pxhost/pe_loader.h"

namespace dostest {

inline uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A DLL of PIXLET_PE_BIN loaded once for the whole test program (null after a failed load,
// with the loader's message in `error`).
const pxhost::Module* LoadedDll(const std::string& file, const pxhost::Module* exporter,
                                std::string& error);
const pxhost::Module& SubstDos();

// Calls an export of subst-dos by the stdcall convention. A missing export or an export that
// leaves the stack unbalanced fails the test; the result is EAX.
uint32_t CallExport(const char* name, const std::vector<uint32_t>& args);
template <typename... A>
uint32_t Dos(const char* name, A... args) {
    return CallExport(name, {static_cast<uint32_t>(args)...});
}

// The library's last-error word, which no export reads: it lies 20 bytes into the data
// block whose address GetCommandLineA returns.
uint32_t* LastErrorWord();

// The services the stand-in performed with the given interrupt and function (AH, or AX for
// interrupt 31h), in order.
std::vector<pxhost::DosServiceCall> ServiceCalls(uint8_t interrupt, uint32_t function);

using hosttest::ReadWholeFile;
inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(hosttest::WriteWholeFile(path, bytes)) << path;
}

// Each test starts with a fresh stand-in (no files, blocks, calls or injected faults),
// console output going to a scratch file, and an empty scratch folder of its own.
class DosTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& Dir() const { return scratch_.Dir(); }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }
    std::string ConsoleText() const;  // what DOS function 09h printed so far
    void ClearConsole();
    pxhost::DosExtender& extender() { return pxhost::DosExtender::Instance(); }

private:
    hosttest::Scratch scratch_{"pixlet-dos"};
    int consoleFd_ = -1;
};

}  // namespace dostest
