/*
 * Maps a kernel choice to a DLL path and turns session events into lines on standard error. The
 * StderrReport methods decide what is shown and print it, while FormatCall and FormatService only
 * build text. The report's public fields are read at each event, so a caller must set them before
 * the event they should affect.
 */
#include "session_report.h"

#include <cstdint>
#include <cstdio>

namespace pxtool {

namespace {

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

// Names match exactly, so "./subst-dos" is taken as a path. ReadableOf lists the returned path
// among the files a confined worker may read, so it must be the one that gets loaded.
pxhost::KernelLibrary ResolveKernel(const std::string& value, const std::string& binDir) {
    pxhost::KernelLibrary kernel;
    if (value == "subst-dos" || value == "subst-linux" || value == "subst-null") {
        kernel.path = binDir + "/" + value + ".dll";
        kernel.dosExtender = value == "subst-dos";
    } else if (value == "testkernel") {
        kernel.path = binDir + "/fixtures/testkernel.dll";
    } else {
        kernel.path = value;
        kernel.dosExtender = true;
    }
    return kernel;
}

void StderrReport::Unbound(bool ofKernel, const std::string& module, const std::string& names) {
    if (!unbound) return;
    // The role of `module` flips here: with `ofKernel` the kernel is the importer and `module` the
    // library it wants, otherwise `module` imports from the kernel.
    if (ofKernel) {
        std::fprintf(stderr,
                     "pxhost: %s imports from %s, which pxhost does not load (a call stops "
                     "pxhost): %s\n",
                     kernelPath.c_str(), module.c_str(), names.c_str());
    } else {
        std::fprintf(stderr,
                     "pxhost: imports of %s that %s does not export (a call stops pxhost): %s\n",
                     module.c_str(), kernelPath.c_str(), names.c_str());
    }
}

void StderrReport::BrokenCall(const std::string& what) {
    std::fprintf(stderr, "pxhost: %s\n", what.c_str());
}

void StderrReport::KernelCall(const pxhost::TraceRecord& record,
                              const std::vector<pxhost::DosServiceCall>& services,
                              std::size_t droppedServices) {
    // A broken call prints its line even without `trace`; its services still need `trace`.
    const bool broken = !record.balanced() || record.brokenRegisters != 0 ||
                        record.brokenState != 0;
    if (trace || broken) std::fprintf(stderr, "trace: %s\n", FormatCall(record, fileName).c_str());
    if (!trace) return;
    for (const pxhost::DosServiceCall& call : services) {
        std::fprintf(stderr, "trace:   %s\n", FormatService(call).c_str());
    }
    if (droppedServices != 0) {
        std::fprintf(stderr, "trace:   (%zu more services, not logged)\n", droppedServices);
    }
}

std::string FormatCall(const pxhost::TraceRecord& record, const char* fileName) {
    std::string line = record.name + "(";
    for (std::size_t i = 0; i < record.args.size(); ++i) {
        if (i != 0) line += ", ";
        line += Hex(record.args[i]);
        // Compares the pointer's low 32 bits, not the text, so a copy of the name at another
        // address gets no annotation. A match reads the string, which must therefore still be
        // alive.
        if (fileName != nullptr &&
            record.args[i] == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fileName))) {
            line += " \"" + std::string(fileName) + "\"";
        }
    }
    line += ") = " + Hex(record.result);
    // The notes are independent and can all follow one call, for example "[removed 8 argument
    // bytes, expected 12]" and then a register note.
    if (!record.balanced()) {
        line += "  [removed " + std::to_string(record.bytesRemoved) + " argument bytes, expected " +
                std::to_string(record.bytesExpected) + "]";
    }
    if (record.brokenRegisters != 0) {
        line += "  [broke callee-saved register " +
                pxhost::SavedRegisterNames(record.brokenRegisters) + "]";
    }
    if (record.brokenState != 0) {
        line += "  [" +
                pxhost::BrokenStateText(record.brokenState, record.stateBefore, record.stateLeft) +
                "]";
    }
    return line;
}

std::string FormatService(const pxhost::DosServiceCall& call) {
    // Fixed-width fields keep the line near 122 characters, so 160 leaves room; a longer format
    // would be cut by snprintf.
    char line[160];
    std::snprintf(line, sizeof line,
                  "int %02Xh eax=%08X ebx=%08X ecx=%08X edx=%08X esi=%08X -> eax=%08X edx=%08X "
                  "esi=%08X carry=%d",
                  call.interrupt, call.eax, call.ebx, call.ecx, call.edx, call.esi, call.resultEax,
                  call.resultEdx, call.resultEsi, call.carry ? 1 : 0);
    return line;
}

}  // namespace pxtool
