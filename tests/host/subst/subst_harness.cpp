/*
 * Implements the helpers that the substitute-library tests share. One group loads a variant's DLL
 * and holds the table of exports expected of it; another parses PE headers straight from the bytes
 * of the file, so the results can be held against what the loader does. The rest reads the data
 * block of a loaded module, makes scratch files, and runs a test body in a forked child or with
 * standard output redirected. Both of those runners hand the body's result back as a string.
 */
#include "subst_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace subst_test {

const char* DllName(Variant variant) {
    switch (variant) {
        case Variant::kLinux:
            return "subst-linux.dll";
        case Variant::kDos:
            return "subst-dos.dll";
        case Variant::kNull:
            return "subst-null.dll";
    }
    return "";
}

std::string VariantLabel(Variant variant) {
    switch (variant) {
        case Variant::kLinux:
            return "linux";
        case Variant::kDos:
            return "dos";
        case Variant::kNull:
            return "null";
    }
    return "";
}

std::unique_ptr<pxhost::Module> LoadVariant(Variant variant, const pxhost::LoadOptions& options) {
    return hosttest::LoadModule(PeBinPath(DllName(variant)), options);
}

// The export set of the substitute libraries, in byte-value order; each removes the argument
// bytes of the Windows kernel library's function of that name.
const std::vector<ExpectedExport>& AllExports() {
    // Byte-value order puts capitals before small letters and the underscore between them:
    // GetCPInfo precedes GetCommandLineA because 'P' is 0x50 and 'o' is 0x6F, and the names
    // starting with '_' come last. A new entry has to keep to this order.
    static const std::vector<ExpectedExport> exports = {
        {"CloseHandle", 4, true},
        {"CreateFileA", 28, true},
        {"DeleteCriticalSection", 4, true},
        {"EnterCriticalSection", 4, true},
        {"FreeEnvironmentStringsA", 4, true},
        {"FreeEnvironmentStringsW", 4, true},
        {"GetACP", 0, true},
        {"GetCPInfo", 8, true},
        {"GetCommandLineA", 0, true},
        {"GetCurrentProcess", 0, true},
        {"GetCurrentThreadId", 0, true},
        {"GetEnvironmentStrings", 0, true},
        {"GetEnvironmentStringsW", 0, true},
        {"GetFileType", 4, true},
        {"GetModuleFileNameA", 12, true},
        {"GetOEMCP", 0, true},
        {"GetProcAddress", 8, true},
        {"GetStartupInfoA", 4, true},
        {"GetStdHandle", 4, true},
        {"GetStringTypeA", 20, true},
        {"GetStringTypeW", 16, true},
        {"GetVersion", 0, true},
        {"HeapAlloc", 12, true},
        {"HeapCreate", 12, true},
        {"HeapDestroy", 4, true},
        {"HeapFree", 12, true},
        {"HeapReAlloc", 16, true},
        {"InitializeCriticalSection", 4, true},
        {"LCMapStringA", 24, true},
        {"LCMapStringW", 24, true},
        {"LeaveCriticalSection", 4, true},
        {"LoadLibraryA", 4, true},
        {"LoadLibraryEx", 12, true},
        {"LocalAlloc", 8, false},
        {"LocalFree", 4, false},
        {"MultiByteToWideChar", 24, true},
        {"ReadFile", 20, false},
        {"RtlUnwind", 16, true},
        {"SetConsoleCursorPosition", 8, false},
        {"SetHandleCount", 4, true},
        {"TerminateProcess", 8, true},
        {"TlsAlloc", 0, true},
        {"TlsFree", 4, true},
        {"TlsGetValue", 4, true},
        {"TlsSetValue", 8, true},
        {"VirtualAlloc", 16, true},
        {"VirtualFree", 12, true},
        {"WideCharToMultiByte", 32, true},
        {"WriteConsoleA", 20, false},
        {"WriteFile", 20, true},
        {"_lclose", 4, false},
        {"_lcreat", 8, false},
        {"_llseek", 12, false},
        {"_lopen", 8, false},
        {"_lread", 12, false},
        {"_lwrite", 12, false},
    };
    return exports;
}

std::vector<ExpectedExport> ExportsOf(Variant variant) {
    std::vector<ExpectedExport> chosen;
    for (const ExpectedExport& e : AllExports()) {
        // Only subst-null leaves names out; the order of the full table is kept.
        if (variant != Variant::kNull || e.inNull) chosen.push_back(e);
    }
    return chosen;
}

int ArgumentBytes(const std::string& name) {
    for (const ExpectedExport& e : AllExports()) {
        if (name == e.name) return e.argumentBytes;
    }
    // 0 is a real answer, for example for GetVersion, so an unknown name needs a value of its own.
    return -1;
}

namespace {

// The parts of the PE32 headers read here, at their offsets in the format.
constexpr uint32_t kDosLfanewOffset = 0x3C;
constexpr uint32_t kSignatureSize = 4;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kCoffSectionCount = 2;  // within the COFF header
constexpr uint32_t kCoffOptionalSize = 16;
constexpr uint32_t kOptionalMagic = 0;  // within the optional header
constexpr uint32_t kOptionalEntryPoint = 16;
constexpr uint32_t kOptionalDirectoryCount = 92;
constexpr uint32_t kOptionalDirectories = 96;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kDirectorySize = 8;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionVirtualSize = 8;
constexpr uint32_t kSectionVirtualAddress = 12;
constexpr uint32_t kSectionCharacteristics = 36;

// A view of the file with little-endian reads. U16, U32 and Name8 index without checking, so the
// caller must first establish with Has that the range lies inside the file.
class Bytes {
public:
    explicit Bytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
    bool Has(uint32_t offset, uint32_t size) const {
        // Written as a subtraction because offset + size could wrap in 32 bits; the first test
        // keeps the difference from going below zero. In a 100-byte file, offset 96 with size 8
        // fails, since 8 is more than the 4 bytes left.
        return offset <= data_.size() && size <= data_.size() - offset;
    }
    // Low byte first: the bytes 0B 01 give 0x10B, the PE32 magic.
    uint32_t U16(uint32_t offset) const { return data_[offset] | data_[offset + 1] << 8; }
    uint32_t U32(uint32_t offset) const {
        return U16(offset) | static_cast<uint32_t>(U16(offset + 2)) << 16;
    }
    std::string Name8(uint32_t offset) const {
        std::string name;
        // A section name of exactly eight characters has no terminating zero, so the length limit
        // ends the loop as well.
        for (uint32_t i = 0; i < 8 && data_[offset + i] != 0; ++i) name += char(data_[offset + i]);
        return name;
    }

private:
    std::vector<uint8_t> data_;
};

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string& error, const char* why) {
    error = why;
    return false;
}

}  // namespace

// Follows the headers by offset, checking each range before reading it. With 0x80 stored at 0x3C,
// the COFF header is at 0x84 and the optional header at 0x98; an optional size of 224 puts the
// section table at 0x178. Use facts only after a true result, because a later failure leaves the
// earlier fields already set.
bool ReadPeFacts(const std::string& path, PeFacts& facts, std::string& error) {
    if (!FileExists(path)) return Fail(error, "cannot read the file");
    const std::string bytes = hosttest::ReadWholeFile(path);
    const Bytes file(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (!file.Has(kDosLfanewOffset, 4)) return Fail(error, "no DOS header");
    const uint32_t coff = file.U32(kDosLfanewOffset) + kSignatureSize;
    if (!file.Has(coff, kCoffHeaderSize)) return Fail(error, "no COFF header");
    const uint32_t sectionCount = file.U16(coff + kCoffSectionCount);
    const uint32_t optionalSize = file.U16(coff + kCoffOptionalSize);
    const uint32_t optional = coff + kCoffHeaderSize;
    // The minimum of 96 bytes covers the fixed fields read below, the last of which is the
    // directory count at 92 to 95.
    if (!file.Has(optional, optionalSize) || optionalSize < kOptionalDirectories) {
        return Fail(error, "optional header outside the file");
    }
    if (file.U16(optional + kOptionalMagic) != kPe32Magic) return Fail(error, "not PE32");
    facts.entryRva = file.U32(optional + kOptionalEntryPoint);
    const uint32_t directoryCount = file.U32(optional + kOptionalDirectoryCount);
    // The import entry has index 1, so it exists only when the count is at least 2. Otherwise the
    // import fields keep the values the caller passed in, 0 in a new PeFacts.
    if (directoryCount > kImportDirectory) {
        const uint32_t entry = optional + kOptionalDirectories + kImportDirectory * kDirectorySize;
        if (!file.Has(entry, kDirectorySize)) return Fail(error, "directory outside the file");
        facts.importRva = file.U32(entry);
        facts.importSize = file.U32(entry + 4);
    }
    const uint32_t table = optional + optionalSize;
    // The section count comes from a 16-bit field, so the product cannot overflow.
    if (!file.Has(table, sectionCount * kSectionHeaderSize)) {
        return Fail(error, "section table outside the file");
    }
    // Lets a caller reuse one PeFacts without collecting the sections of an earlier file.
    facts.sections.clear();
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint32_t at = table + i * kSectionHeaderSize;
        facts.sections.push_back({file.Name8(at), file.U32(at + kSectionVirtualAddress),
                                  file.U32(at + kSectionVirtualSize),
                                  file.U32(at + kSectionCharacteristics)});
    }
    return true;
}

const uint8_t* DataBlock(const pxhost::Module& module) {
    const pxhost::CallResult r = CallExport(module, "GetCommandLineA");
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.eax));
}

// count must not exceed the variant's block size, kFullBlockSize or kNullBlockSize, as the bytes
// are copied straight from memory. A null block gives an empty vector.
std::vector<uint8_t> BlockBytes(const pxhost::Module& module, std::size_t count) {
    const uint8_t* block = DataBlock(module);
    if (block == nullptr) return {};
    return std::vector<uint8_t>(block, block + count);
}

// The word takes up bytes 20 to 23, inside the 28-byte full block but beyond the 17-byte one of
// subst-null, so call this only for a module with the full block. A null block reads as 0.
uint32_t LastErrorWord(const pxhost::Module& module) {
    uint32_t word = 0;
    const uint8_t* block = DataBlock(module);
    if (block != nullptr) std::memcpy(&word, block + kLastErrorOffset, sizeof word);
    return word;
}

std::string ScratchPath(const std::string& name) {
    // The counter keeps paths apart when a name is used again: two requests for "a" in a row might
    // give 1-a and 2-a.
    static int serial = 0;
    return ScratchDir() + "/" + std::to_string(++serial) + "-" + name;
}

std::string MakeFile(const std::string& name, const std::string& content, unsigned mode) {
    const std::string path = ScratchPath(name);
    EXPECT_TRUE(hosttest::WriteWholeFile(path, content)) << path;
    // Set separately because chmod, unlike the mode given when a file is created, is not reduced
    // by the umask.
    chmod(path.c_str(), mode);
    return path;
}

int AccessMode(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // The mask removes flags such as O_APPEND, leaving just the access mode.
    return flags < 0 ? -1 : (flags & O_ACCMODE);
}

namespace {
constexpr uid_t kUnprivilegedId = 65534;  // nobody / nogroup

// The order matters: the groups go first and the user id last, because once the process is no
// longer root it may not change its groups. Setting the real, effective and saved ids together
// leaves no way back to root.
bool DropPrivileges() {
    if (geteuid() != 0) return true;  // already an ordinary user
    return setgroups(0, nullptr) == 0 &&
           setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0 &&
           setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0 && geteuid() != 0;
}
}  // namespace

// The work is done in a forked child because dropping the ids cannot be undone, and the test
// program needs to keep its own. The message travels back through a pipe.
std::string RunUnprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // Anything still buffered would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        close(fds[0]);
        const std::string message = DropPrivileges() ? body() : "could not drop privileges";
        const ssize_t written = write(fds[1], message.data(), message.size());
        // _exit skips the exit handlers and stdio buffers inherited from the test program. Status
        // 3 tells the parent that the message was not written in full.
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 3);
    }
    // Without this the parent would itself hold a write end, and the read loop would never see the
    // end of the pipe.
    close(fds[1]);
    std::string message;
    char chunk[256];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) message.append(chunk, n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading to the end: a child whose message is larger than the pipe's
    // buffer blocks until someone reads it.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, not the exit code: on Linux an exit with 3 appears as 768.
        message += " [child ended with status " + std::to_string(status) + "]";
    }
    return message;
}

std::string CaptureStandardOutput(const std::function<void()>& body) {
    const std::string path = ScratchPath("stdout");
    // Sends text buffered earlier to the real standard output before descriptor 1 is redirected.
    std::fflush(stdout);
    const int saved = dup(1);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    close(file);
    body();
    // Puts the original output back from the duplicate, which also closes descriptor 1's hold on
    // the scratch file before it is read.
    dup2(saved, 1);
    close(saved);
    return FileContent(path);
}

}  // namespace subst_test
