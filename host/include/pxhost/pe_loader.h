// Maps PE32 i386 DLLs into a 32-bit Linux process and binds their imports by name.
//
// Loading is a pipeline: read and check the headers, map the sections, apply base
// relocations when the image cannot sit at its preferred base, bind imports against one
// exporting module, set the section protections. Every failure is a message naming what is
// wrong; a half-built image is released by the one cleanup path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "pxhost/machine_state.h"

namespace pxhost {

class Tracer;

struct ExportEntry {
    std::string name;      // empty for an export by ordinal only
    uint32_t ordinal = 0;  // biased by the export directory's ordinal base
    uint32_t rva = 0;
    bool forwarded = false;
};

struct ImportEntry {
    std::string module;    // as the import directory spells it
    std::string name;      // empty when imported by ordinal
    uint16_t ordinal = 0;  // the ordinal, or the hint for an import by name
    bool byOrdinal = false;
    bool bound = false;  // false: bound to a trap that stops the process naming the import
};

// What the headers and tables of a PE32 i386 file say, read without mapping or running it.
struct SectionInfo {
    std::string name;
    uint32_t virtualAddress = 0;  // RVA
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;  // bytes taken from the file; the rest reads as zero
    uint32_t characteristics = 0;
};

struct ImageInfo {
    uint32_t imageBase = 0;
    uint32_t imageSize = 0;
    uint32_t entryPoint = 0;  // RVA, 0 when the image has no entry routine
    bool isDll = false;
    bool hasRelocations = false;
    std::vector<SectionInfo> sections;
    std::string exportModuleName;
    uint32_t ordinalBase = 0;
    std::vector<ExportEntry> exports;  // by ordinal
    std::vector<ImportEntry> imports;  // in directory order; `bound` is always false
};

// Runs the checked steps of a load on the bytes of a file (headers, section layout into a
// private buffer, base relocation blocks, export and import directories) without mapping
// anything executable. Returns false with a message naming what is wrong; a file that passes
// fails Module::Load only for reasons of the process (address space, a taken base).
bool InspectImage(const uint8_t* data, std::size_t size, ImageInfo& out, std::string& error);
bool InspectFile(const std::string& path, ImageInfo& out, std::string& error);

struct LoadOptions {
    // Module whose exports satisfy this image's imports. Null: every import is left unbound
    // (bound to traps) and reported.
    const class Module* exporter = nullptr;
    // Route every bound import through a thunk that records the call and checks the stack.
    Tracer* tracer = nullptr;
    // Call the entry routine with DLL_PROCESS_ATTACH after loading; see Module::EntryResult.
    bool callEntry = false;
    // The module raises the interrupts of a 32-bit DOS extender (subst-dos, for one): Load
    // creates the DOS-extender stand-in (DosExtender::Instance()) before any of its code runs.
    // Without it such a module stops the process at its first interrupt, with a message saying
    // that the stand-in is missing.
    bool dosExtender = false;
};

// The registers that every i386 calling convention makes the callee preserve, as bits.
enum SavedRegister : uint32_t { kEbx = 1, kEsi = 2, kEdi = 4, kEbp = 8 };
// "EBX, EDI" for kEbx | kEdi; empty for 0.
std::string SavedRegisterNames(uint32_t registers);

// Result of a stack-checked stdcall call.
struct CallResult {
    uint32_t eax = 0;
    int32_t bytesRemoved = 0;  // how far the callee moved the stack pointer on return
    bool balanced = false;     // bytesRemoved == 4 * argument count
    // Callee-saved registers that the callee left changed (SavedRegister bits). The caller's
    // values are back in them when CallStdcall returns.
    uint32_t brokenRegisters = 0;
    // Parts of the machine state (machine_state.h) that the callee left broken, as
    // BrokenState bits; `stateBefore` is the caller's, which it has back when CallStdcall
    // returns, `stateLeft` what the callee left. A callee that returns a value on the x87
    // stack counts as leaving it there.
    uint32_t brokenState = 0;
    MachineState stateBefore, stateLeft;
};

class Module {
public:
    // Loads the file at `path`. On failure returns null and sets `error` to a message that
    // names what is wrong (for instance "section .text lies outside the file").
    static std::unique_ptr<Module> Load(const std::string& path, const LoadOptions& options,
                                        std::string& error);
    ~Module();  // unmaps the image and releases thunks

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    uint32_t Base() const;           // where the image sits
    uint32_t PreferredBase() const;  // ImageBase from the optional header
    bool Relocated() const;          // Base() != PreferredBase()
    bool HasRelocations() const;
    bool HasImportDirectory() const;
    uint32_t ImageSize() const;

    std::string ExportModuleName() const;  // the name in the export directory
    uint32_t OrdinalBase() const;
    const std::vector<ExportEntry>& Exports() const;
    const std::vector<ImportEntry>& Imports() const;
    std::vector<std::string> UnboundImports() const;  // "module!name" or "module!#ordinal"

    void* Export(const std::string& name) const;  // exact, case-sensitive; null if none
    void* ExportByOrdinal(uint32_t ordinal) const;

    // Calls the entry routine (module handle = Base(), reason, reserved 0) through the
    // stack-checked call helper and returns its result.
    uint32_t CallEntry(uint32_t reason);
    bool EntryCalled() const;
    uint32_t EntryResult() const;  // the result of the last CallEntry
    // The whole check of the last CallEntry: `balanced` when the routine removed its 12
    // argument bytes, and the callee-saved registers it broke. A module without an entry
    // routine gives a balanced result of 1.
    const CallResult& EntryCall() const;

private:
    Module();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Calls `fn` with `count` 32-bit arguments (args[0] first, pushed last) by the stdcall
// convention and checks that it removed exactly 4 * count bytes and kept the callee-saved
// registers and the machine state of machine_state.h. Whatever the callee did to the stack
// pointer, those registers and that state, the caller's come back intact: they are kept where
// the callee cannot reach them.
CallResult CallStdcall(const void* fn, const uint32_t* args, std::size_t count);

// One 32-bit argument word: a pointer (data or function) is passed as its address, an integer
// or enumeration as its value cut to 32 bits, nullptr as 0.
template <typename T>
uint32_t ArgumentWord(T value) {
    if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                      "a stdcall argument is a pointer, an integer or an enumeration");
        static_assert(sizeof(T) <= 4, "a stdcall argument word holds at most 32 bits");
        return static_cast<uint32_t>(value);
    }
}

// Call(fn, "in.bmp", &image), Call(fn, option, 1): pointers and integers alike.
template <typename... A>
CallResult Call(const void* fn, A... a) {
    const uint32_t args[] = {ArgumentWord(a)..., 0u};
    return CallStdcall(fn, args, sizeof...(A));
}

// Argument byte count that a decorated stdcall name promises ("_Name@8" or "Name@8" gives 8),
// or -1 when the name carries none.
int StdcallArgumentBytes(const std::string& name);

}  // namespace pxhost
