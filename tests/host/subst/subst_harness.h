// Shared helpers of the substitute-library tests: the DLLs' paths, the export set each variant
// must have (written here from the libraries' interface, not from the build's own list), a
// reader of PE facts straight from the file, the data block, an unprivileged child and
// standard-output capture; with the host tests' common helpers (host_test.h) under the names
// these tests use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host_test.h"
#include "pxhost/pe_loader.h"

namespace subst_test {

enum class Variant { kLinux, kDos, kNull };
const char* DllName(Variant variant);       // "subst-linux.dll", ...
std::string VariantLabel(Variant variant);  // "linux", "dos", "null" (test names)
// GoogleTest prints a parameter with this: the DLL's name.
inline void PrintTo(Variant variant, std::ostream* out) { *out << DllName(variant); }

using hosttest::PeBinPath;  // a file in the pe flavour's bin folder

// Loads a DLL and fails the calling test when that does not work.
using hosttest::LoadModule;
std::unique_ptr<pxhost::Module> LoadVariant(Variant variant,
                                            const pxhost::LoadOptions& options = {});

// One name of the export set: the bytes its stdcall routine removes, and whether subst-null
// has it, in byte-value order. Written out here apart from subst/common/export_list.h on
// purpose: the export-table tests check that list, and the libraries built from it, against
// this one.
struct ExpectedExport {
    const char* name;
    int argumentBytes;
    bool inNull;
};
const std::vector<ExpectedExport>& AllExports();
std::vector<ExpectedExport> ExportsOf(Variant variant);
int ArgumentBytes(const std::string& name);  // -1 when the name is not in the set

// The entry point, the import directory entry (which pxhost::InspectFile does not report) and
// the section table, read from the file without the loader.
struct Section {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t characteristics = 0;
};
struct PeFacts {
    uint32_t entryRva = 0;
    uint32_t importRva = 0;
    uint32_t importSize = 0;
    std::vector<Section> sections;
};
bool ReadPeFacts(const std::string& path, PeFacts& facts, std::string& error);
constexpr uint32_t kSectionExecute = 0x20000000;

// Calls an export by name; a missing export or a broken convention fails the calling test.
using hosttest::CallExport;
using hosttest::CallExportArgs;
template <typename T>
uint32_t Ptr(T* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The data block: its address (GetCommandLineA), its bytes, and the last-error word as a
// caller can see it (the 32-bit word at offset 20 of the block).
const uint8_t* DataBlock(const pxhost::Module& module);
std::vector<uint8_t> BlockBytes(const pxhost::Module& module, std::size_t count);
uint32_t LastErrorWord(const pxhost::Module& module);
constexpr std::size_t kFullBlockSize = 28;
constexpr std::size_t kNullBlockSize = 17;
constexpr std::size_t kLastErrorOffset = 20;

// Files, in the program's scratch folder (readable and searchable by every user).
inline std::string ScratchDir() { return hosttest::ProgramScratch().Dir(); }
std::string ScratchPath(const std::string& name);  // a fresh path; nothing is created
std::string MakeFile(const std::string& name, const std::string& content, unsigned mode = 0644);
using hosttest::FileExists;
inline std::string FileContent(const std::string& path) { return hosttest::ReadWholeFile(path); }
using hosttest::LowestFreeDescriptor;
int AccessMode(int fd);  // O_RDONLY, O_WRONLY or O_RDWR; -1 for a descriptor that is not open

// Runs body in a child process with the ids of an unprivileged user (65534) when this process
// is root, or with this process's own ids otherwise, and returns what body returned (an empty
// string for success), or a description of how the child failed.
std::string RunUnprivileged(const std::function<std::string()>& body);

// Runs body with descriptor 1 sent to a scratch file and returns what was written there.
std::string CaptureStandardOutput(const std::function<void()>& body);

}  // namespace subst_test
