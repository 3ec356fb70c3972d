/*
 * Gives the host tests their scratch folders, file helpers and checked calls into loaded modules.
 * Helpers that make a folder, load a module or open a session report trouble as a gtest failure in
 * the running test and then return an empty or null result, so a caller that goes on must check
 * it. A module loaded by LoadModule is what CallExportArgs looks its exports up in, while
 * BindPixlet opens a whole session instead.
 */
#include "host_test.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "files.h"
#include "pxhost/tracer.h"
#include "tool/session_report.h"

namespace hosttest {
namespace {

// Adds owner rights and keeps the other permission bits: 0555 becomes 0755. Returning 0 keeps the
// walk going.
int OpenUp(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

// A failed remove() gives -1, which stops the walk and makes RemoveTree print its message.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The one clean-up: folders are made writable and searchable first, so that what a test left
// read-only goes too.
void RemoveTree(const std::string& dir) {
    chmod(dir.c_str(), S_IRWXU);
    nftw(dir.c_str(), OpenUp, 16, FTW_PHYS);
    // FTW_DEPTH visits the contents before their folder, since only an empty folder can be
    // removed. FTW_PHYS takes a symbolic link itself and not its target.
    if (nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
        std::fprintf(stderr, "cannot remove the scratch folder %s\n", dir.c_str());
    }
}

}  // namespace

Scratch::Scratch(const std::string& label, unsigned mode) {
    std::string pattern = "/tmp/" + label + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it can change. On failure
    // dir_ stays empty, which tells the destructor that there is nothing to remove.
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder " << pattern;
        return;
    }
    dir_ = pattern;
    // mkdtemp makes the folder with 0700, and chmod, unlike mkdir, ignores the umask, so `mode` is
    // applied exactly.
    chmod(dir_.c_str(), mode);
}

Scratch::~Scratch() {
    if (!dir_.empty()) RemoveTree(dir_);
}

// The path is returned even when the write failed; the failure is recorded but does not end the
// test.
std::string Scratch::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    EXPECT_TRUE(WriteWholeFile(path, bytes)) << path;
    return path;
}

const Scratch& ProgramScratch() {
    // Destroyed with the program's other statics, after every test.
    static const Scratch scratch("pxhost-test", 0755);
    return scratch;
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    if (!pixtest::ReadWholeFile(path, &bytes)) bytes.clear();
    return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    return pixtest::WriteWholeFile(path, bytes);
}

// False for whatever makes stat() fail, which includes a folder on the way that may not be
// searched and a link whose target is gone.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// dup() takes the lowest free number, and closing it at once leaves it free again. With descriptor
// 0 closed the result is -1.
int LowestFreeDescriptor() {
    const int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

std::string PeBinPath(const std::string& file) { return std::string(PIXLET_PE_BIN) + "/" + file; }

std::string FixturePath(const std::string& dll) { return PeBinPath("fixtures/" + dll); }

std::unique_ptr<pxhost::Module> LoadModule(const std::string& path,
                                           const pxhost::LoadOptions& options) {
    std::string error;
    auto module = pxhost::Module::Load(path, options, error);
    EXPECT_NE(module, nullptr) << path << ": " << error;
    return module;
}

pxhost::CallResult CallExportArgs(const pxhost::Module& module, const std::string& name,
                                  const std::vector<uint32_t>& args) {
    const void* fn = module.Export(name);
    if (fn == nullptr) {
        ADD_FAILURE() << "no export " << name;
        return {};
    }
    // Three arguments, for example, must take 12 bytes off the stack, 4 for each word.
    const pxhost::CallResult r = pxhost::CallStdcall(fn, args.data(), args.size());
    EXPECT_TRUE(r.balanced) << name << " removed " << r.bytesRemoved << " argument bytes, not "
                            << 4 * args.size();
    EXPECT_EQ(r.brokenRegisters, 0u)
        << name << " broke " << pxhost::SavedRegisterNames(r.brokenRegisters);
    return r;
}

std::unique_ptr<pxhost::PixletSession> BindPixlet(const std::string& kernel, bool entryAtLoad) {
    pxhost::SessionOptions options;
    options.kernel = pxtool::ResolveKernel(kernel, PIXLET_PE_BIN);
    options.pluginPath = PeBinPath("pixlet.dll");
    options.entryAtLoad = entryAtLoad;
    auto session = std::make_unique<pxhost::PixletSession>();
    std::string error;
    if (!session->Open(options, error)) {
        ADD_FAILURE() << "pixlet.dll on " << kernel << ": " << error;
        return nullptr;
    }
    return session;
}

}  // namespace hosttest
