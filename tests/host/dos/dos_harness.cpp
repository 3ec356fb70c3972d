#include "dos_harness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace dostest {

// A failed load is cached as a null module with its message, so it is not tried again. `exporter`
// counts just in the first call for a given file.
const pxhost::Module* LoadedDll(const std::string& file, const pxhost::Module* exporter,
                                std::string& error) {
    static std::map<std::string, std::unique_ptr<pxhost::Module>> modules;
    static std::map<std::string, std::string> errors;
    auto found = modules.find(file);
    if (found == modules.end()) {
        pxhost::LoadOptions options;
        options.exporter = exporter;
        std::string message;
        auto module = pxhost::Module::Load(std::string(PIXLET_PE_BIN) + "/" + file, options,
                                           message);
        errors[file] = message;
        found = modules.emplace(file, std::move(module)).first;
    }
    error = errors[file];
    return found->second.get();
}

const pxhost::Module& SubstDos() {
    std::string error;
    const pxhost::Module* module = LoadedDll("subst-dos.dll", nullptr, error);
    if (module == nullptr) {
        ADD_FAILURE() << "subst-dos.dll: " << error;
        abort();  // nothing of this program can run without it
    }
    return *module;
}

uint32_t CallExport(const char* name, const std::vector<uint32_t>& args) {
    return hosttest::CallExportArgs(SubstDos(), name, args).eax;
}

uint32_t* LastErrorWord() {
    const uint32_t block = Dos("GetCommandLineA");
    return reinterpret_cast<uint32_t*>(block + 20);
}

std::vector<pxhost::DosServiceCall> ServiceCalls(uint8_t interrupt, uint32_t function) {
    std::vector<pxhost::DosServiceCall> matching;
    for (const pxhost::DosServiceCall& call : pxhost::DosExtender::Instance().Calls()) {
        // Interrupt 31h is matched on all of AX, the others on AH: an open with EAX 0x3D02 counts
        // as function 0x3D.
        const uint32_t code = interrupt == 0x31 ? (call.eax & 0xFFFF) : ((call.eax >> 8) & 0xFF);
        if (call.interrupt == interrupt && code == function) matching.push_back(call);
    }
    return matching;
}

void DosTest::SetUp() {
    SubstDos();
    // O_APPEND matters to ClearConsole: truncating does not move the file offset, so without it
    // the next text after "hello" would land at offset 5, behind five zero bytes.
    consoleFd_ = open(Path("console").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(consoleFd_, 0);
    extender().Reset();
    extender().SetConsoleFd(consoleFd_);
}

void DosTest::TearDown() {
    extender().Reset();
    extender().SetConsoleFd(1);
    if (consoleFd_ >= 0) close(consoleFd_);
}

std::string DosTest::ConsoleText() const { return ReadWholeFile(Path("console")); }

void DosTest::ClearConsole() { ASSERT_EQ(ftruncate(consoleFd_, 0), 0); }

}  // namespace dostest
