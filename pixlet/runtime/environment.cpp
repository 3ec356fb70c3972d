// The command line, the environment and the program name, copied into the runtime's heap at
// start-up. The environment is taken in its wide form and converted on the NT family, whose
// 8-bit block may lag behind it, and in its 8-bit form elsewhere; either form stands in when
// the other gives nothing. Entries whose name starts with '=' (per-drive directories) are
// kept in the block but not listed.
#include "kernel.h"
#include "runtime.h"

namespace runtime {
namespace {

constexpr uint32_t kPathCapacity = 260;

char* commandLine;
char* block;           // the 8-bit environment block: entries, each ended by 0, then one more 0
const char** entries;  // the listed entries, then null
uint32_t entryCount;
char programName[kPathCapacity];

uint32_t Length(const char* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Units of a block up to and including the empty entry that ends it.
template <typename Unit>
uint32_t BlockUnits(const Unit* units) {
    uint32_t n = 0;
    while (units[n]) {
        while (units[n]) ++n;
        ++n;
    }
    return n + 1;
}

char* Duplicate(const char* text, uint32_t bytes) {
    auto* copy = static_cast<char*>(Allocate(bytes));
    if (copy) CopyBytes(copy, text, bytes);
    return copy;
}

bool ListEntries() {
    entryCount = 0;
    for (const char* p = block; *p; p += Length(p) + 1)
        if (*p != '=') ++entryCount;
    entries = static_cast<const char**>(Allocate((entryCount + 1) * sizeof(const char*)));
    if (!entries) return false;
    uint32_t i = 0;
    for (const char* p = block; *p; p += Length(p) + 1)
        if (*p != '=') entries[i++] = p;
    entries[i] = nullptr;
    return true;
}

}  // namespace

char* EnvironmentBlockFromWide() {
    uint16_t* wide = GetEnvironmentStringsW();
    if (!wide) return nullptr;
    const int units = static_cast<int>(BlockUnits(wide));
    char* copy = nullptr;
    const int bytes = WideCharToMultiByte(kCodePageAnsi, 0, wide, units, nullptr, 0, nullptr,
                                          nullptr);
    if (bytes > 0) copy = static_cast<char*>(Allocate(static_cast<uint32_t>(bytes)));
    if (copy && WideCharToMultiByte(kCodePageAnsi, 0, wide, units, copy, bytes, nullptr, nullptr) !=
                    bytes) {
        Release(copy);
        copy = nullptr;
    }
    FreeEnvironmentStringsW(wide);
    return copy;
}

char* EnvironmentBlockFromAnsi() {
    char* strings = GetEnvironmentStrings();
    if (!strings) return nullptr;
    char* copy = Duplicate(strings, BlockUnits(strings));
    FreeEnvironmentStringsA(strings);
    return copy;
}

bool EnvironmentStartUp(bool preferWide) {
    const char* line = GetCommandLineA();
    if (!line) line = "";
    commandLine = Duplicate(line, Length(line) + 1);
    if (!commandLine) return false;

    block = preferWide ? EnvironmentBlockFromWide() : EnvironmentBlockFromAnsi();
    if (!block) block = preferWide ? EnvironmentBlockFromAnsi() : EnvironmentBlockFromWide();
    if (!block) block = Duplicate("\0", 2);  // no environment: an empty block
    if (!block || !ListEntries()) return false;

    // The name is cut, but still ended, when the path does not fit.
    const uint32_t n = GetModuleFileNameA(nullptr, programName, kPathCapacity);
    programName[n < kPathCapacity ? n : kPathCapacity - 1] = 0;
    return true;
}

void EnvironmentShutDown() {
    Release(entries);
    Release(block);
    Release(commandLine);
    entries = nullptr;
    block = nullptr;
    commandLine = nullptr;
    entryCount = 0;
    programName[0] = 0;
}

const char* CommandLine() { return commandLine ? commandLine : ""; }
const char* ProgramName() { return programName; }
uint32_t EnvironmentCount() { return entryCount; }
const char* EnvironmentEntry(uint32_t index) {
    return index < entryCount ? entries[index] : nullptr;
}

// Names compare without regard to case, through the code page's case map, as the kernel
// library compares them.
const char* GetEnvironmentValue(const char* name) {
    for (uint32_t i = 0; i < entryCount; ++i) {
        const auto* entry = reinterpret_cast<const uint8_t*>(entries[i]);
        const auto* wanted = reinterpret_cast<const uint8_t*>(name);
        uint32_t k = 0;
        while (wanted[k] && entry[k] != '=' && ToUpper(entry[k]) == ToUpper(wanted[k])) ++k;
        if (!wanted[k] && entry[k] == '=') return entries[i] + k + 1;
    }
    SetLastRuntimeError(kErrorNotFound);
    return nullptr;
}

}  // namespace runtime
