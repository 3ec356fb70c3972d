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
#include <vector>

#include "pxhost/call.h"
#include "pxhost/inspect.h"

namespace pxhost {

class Tracer;

struct LoadOptions {
    // Module whose exports satisfy this image's imports. Null: every import is left unbound
    // (bound to traps) and reported.
    const class Module* exporter = nullptr;
    // Route every bound import through a thunk that records the call and checks the stack.
    Tracer* tracer = nullptr;
    // Call the entry routine with DLL_PROCESS_ATTACH after loading; see Module::EntryResult.
    bool callEntry = false;
    // Called by Load before anything else, so before any of the module's code runs: where a
    // host starts what that code needs of the process. A module that raises the interrupts
    // of a 32-bit DOS extender (subst-dos, for one) needs the DOS-extender stand-in:
    // pxhost::StartDosExtender (pxhost/dos_extender.h). Without it such a module stops the
    // process at its first interrupt, with a message saying that the stand-in is missing.
    void (*beforeCode)() = nullptr;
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

}  // namespace pxhost
