// What the host tests share: scratch folders with one clean-up, whole-file reads and writes,
// stack-checked calls of a module's exports, and pixlet.dll bound to a kernel library with
// every kernel call traced, through the session code that pxhost itself uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pxhost/pe_loader.h"
#include "pxhost/pixlet_session.h"

namespace hosttest {

// A fresh folder under /tmp, removed with everything in it (read-only files and folders too)
// when the object goes.
class Scratch {
public:
    // `mode` 0755 lets an unprivileged child process reach the files inside.
    explicit Scratch(const std::string& label = "pxhost-test", unsigned mode = 0700);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `bytes` to Path(name) and returns that path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string dir_;
};

// The scratch folder of the whole test program, removed when the program ends.
const Scratch& ProgramScratch();

// tests/support/files.h for the host tests: a string, empty when the file cannot be read.
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
int LowestFreeDescriptor();  // the descriptor the next open() would get

// A file of the pe flavour's bin folder (PIXLET_PE_BIN), and of its fixtures folder.
std::string PeBinPath(const std::string& file);
std::string FixturePath(const std::string& dll);

// Loads a DLL and fails the calling test (with the loader's message) when that does not work.
std::unique_ptr<pxhost::Module> LoadModule(const std::string& path,
                                           const pxhost::LoadOptions& options = {});

// Calls an export by name with the stdcall convention. A missing export, an export that
// removes other than its argument bytes and one that breaks a callee-saved register fail the
// calling test.
pxhost::CallResult CallExportArgs(const pxhost::Module& module, const std::string& name,
                                  const std::vector<uint32_t>& args);
template <typename... A>
pxhost::CallResult CallExport(const pxhost::Module& module, const std::string& name, A... a) {
    return CallExportArgs(module, name, {pxhost::ArgumentWord(a)...});
}

// pixlet.dll bound to `kernel` (subst-dos, subst-linux, subst-null, testkernel, or a path)
// through pxhost's session: the kernel library attached, every kernel call traced, the
// stand-in reset for a kernel that needs it. Null, and a failure of the calling test, when
// the session cannot be opened.
std::unique_ptr<pxhost::PixletSession> BindPixlet(const std::string& kernel,
                                                  bool entryAtLoad = false);

}  // namespace hosttest
