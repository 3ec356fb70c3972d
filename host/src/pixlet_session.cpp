/*
 * Hosts a plug-in DLL on top of a chosen kernel DLL and watches every call that crosses between
 * them. Open loads the kernel first, then binds the plug-in to it through the tracer and looks up
 * four exports; the remaining public calls use those pointers, so Open must have succeeded before
 * them. Calls into the plug-in go through CallExport and CheckCall, while the plug-in's own calls
 * to the kernel arrive in OnKernelCall. Both sides set stackFault_, which nothing here clears.
 * fileName_ is shared state too: it lets a trace line show the file name of the load or save in
 * progress.
 */
#include "pxhost/pixlet_session.h"

#include <cstdio>

#include "pxhost/dos_extender.h"

namespace pxtool {

namespace {

constexpr uint32_t kDllProcessAttach = 1;
// Three 4-byte words. The entry routine is stdcall, so CheckEntry expects it to remove exactly
// these itself.
constexpr int kEntryArgumentBytes = 12;  // module handle, reason, reserved

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// One line per imported module with the names that found no export. For the plug-in the
// kernel library is the exporter; the kernel library itself is bound to nothing.
void ReportUnbound(const pxhost::Module& importer, const std::string& kernelPath, bool isKernel) {
    // A vector searched from the front keeps the modules in the order in which the import table
    // first names them.
    std::vector<std::pair<std::string, std::string>> lists;  // module, names
    for (const pxhost::ImportEntry& e : importer.Imports()) {
        if (e.bound) continue;
        // An import by ordinal has no name to show, so ordinal 12 is listed as "#12".
        const std::string name = e.byOrdinal ? "#" + std::to_string(e.ordinal) : e.name;
        auto it = lists.begin();
        while (it != lists.end() && it->first != e.module) ++it;
        if (it == lists.end()) {
            lists.emplace_back(e.module, name);
        } else {
            it->second += " " + name;
        }
    }
    for (const auto& list : lists) {
        if (isKernel) {
            std::fprintf(stderr,
                         "pxhost: %s imports from %s, which pxhost does not load (a call "
                         "stops pxhost): %s\n",
                         kernelPath.c_str(), list.first.c_str(), list.second.c_str());
        } else {
            std::fprintf(stderr,
                         "pxhost: imports of %s that %s does not export (a call stops "
                         "pxhost): %s\n",
                         list.first.c_str(), kernelPath.c_str(), list.second.c_str());
        }
    }
}

}  // namespace

// Turns each set bit of the mask into a phrase and joins them with commas. The direction flag
// together with an x87Depth of 2 gives "left the direction flag set, left 2 values on the x87
// stack". A mask without these bits gives an empty string.
std::string BrokenStateText(uint32_t broken, const pxhost::MachineState& before,
                            const pxhost::MachineState& left) {
    // Room for the longer of the two formatted phrases: even with eight hex digits per value it
    // takes 58 characters.
    char text[64];
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (broken & pxhost::kDirectionFlag) add("left the direction flag set");
    if (broken & pxhost::kX87Stack) {
        add("left " + std::to_string(left.x87Depth) + " value" + (left.x87Depth == 1 ? "" : "s") +
            " on the x87 stack");
    }
    if (broken & pxhost::kX87Control) {
        std::snprintf(text, sizeof text, "changed the x87 control word from 0x%04X to 0x%04X",
                      unsigned(before.x87Control), unsigned(left.x87Control));
        add(text);
    }
    if (broken & pxhost::kMxcsr) {
        std::snprintf(text, sizeof text, "changed MXCSR from 0x%04X to 0x%04X",
                      unsigned(before.mxcsr), unsigned(left.mxcsr));
        add(text);
    }
    return out;
}

// A known word becomes a DLL under binDir, so "subst-null" gives binDir/subst-null.dll; anything
// else is taken as a path unchanged. The DOS extender is switched on for "subst-dos" and for a
// path, because Open installs the interrupt handler by this flag alone.
KernelChoice ResolveKernel(const std::string& value, const std::string& binDir) {
    KernelChoice choice;
    if (value == "subst-dos" || value == "subst-linux" || value == "subst-null") {
        choice.path = binDir + "/" + value + ".dll";
        choice.dosExtender = value == "subst-dos";
    } else if (value == "testkernel") {
        choice.path = binDir + "/fixtures/testkernel.dll";
    } else {
        choice.path = value;
        choice.dosExtender = true;
    }
    return choice;
}

// Builds one trace line: the name, the arguments, the result, then a bracketed note for each rule
// the callee broke. A well-behaved call ends after the result, as in "Name(0x00000001, 0x00000002)
// = 0x00000000".
std::string FormatCall(const pxhost::TraceRecord& record, const char* fileName) {
    std::string line = record.name + "(";
    for (std::size_t i = 0; i < record.args.size(); ++i) {
        if (i != 0) line += ", ";
        line += Hex(record.args[i]);
        // The match is by address, not by text, so no other argument is followed as a pointer. The
        // null test matters: without it a zero argument would match a null fileName and build a
        // string from it.
        if (fileName != nullptr &&
            record.args[i] == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fileName))) {
            line += " \"" + std::string(fileName) + "\"";
        }
    }
    line += ") = " + Hex(record.result);
    if (!record.balanced()) {
        line += "  [removed " + std::to_string(record.bytesRemoved) + " argument bytes, expected " +
                std::to_string(record.bytesExpected) + "]";
    }
    if (record.brokenRegisters != 0) {
        line += "  [broke callee-saved register " +
                pxhost::SavedRegisterNames(record.brokenRegisters) + "]";
    }
    if (record.brokenState != 0) {
        line += "  [" + BrokenStateText(record.brokenState, record.stateBefore, record.stateLeft) +
                "]";
    }
    return line;
}

// Shows the registers before and after one service. The text comes to 122 characters, within the
// buffer.
std::string FormatService(const pxhost::DosServiceCall& call) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "int %02Xh eax=%08X ebx=%08X ecx=%08X edx=%08X esi=%08X -> eax=%08X edx=%08X "
                  "esi=%08X carry=%d",
                  call.interrupt, call.eax, call.ebx, call.ecx, call.edx, call.esi, call.resultEax,
                  call.resultEdx, call.resultEsi, call.carry ? 1 : 0);
    return line;
}

bool PixletSession::Open(const SessionOptions& options, std::string& error) {
    options_ = options;
    if (options.kernel.dosExtender) {
        pxhost::DosExtender& dos = pxhost::DosExtender::Instance();
        // The extender is one object for the whole process, so files, blocks, cursor and call log
        // from an earlier session must be dropped here. Fetching the instance also gives this
        // thread its alternate signal stack, which has to exist before kernel code raises an
        // interrupt.
        dos.Reset();
        // A negative value means that no fill byte was chosen; 0 to 255 is the byte itself.
        if (options.fillByte < 0) {
            dos.LeaveBlocksUnfilled();
        } else {
            dos.SetFillByte(static_cast<uint8_t>(options.fillByte));
        }
    }

    pxhost::LoadOptions kernelOptions;
    kernelOptions.callEntry = true;
    kernelOptions.dosExtender = options.kernel.dosExtender;
    kernel_ = pxhost::Module::Load(options.kernel.path, kernelOptions, error);
    if (kernel_ == nullptr) return false;
    // The kernel library is bound to nothing: whatever it imports is a trap.
    if (options.reportUnbound) ReportUnbound(*kernel_, options.kernel.path, true);
    // A broken stack or register is reported and remembered in stackFault_ but does not end Open;
    // a zero result below does.
    CheckEntry(*kernel_, options.kernel.path);
    if (kernel_->EntryResult() == 0) {
        error = options.kernel.path + ": the entry routine refused DLL_PROCESS_ATTACH";
        return false;
    }

    // The argument sizes and the sink must be in place before the plug-in loads, since its entry
    // routine may run during the load and already call the kernel.
    pxhost::SetKernelArgumentBytes(tracer_);
    tracer_.SetSink([this](const pxhost::TraceRecord& record) { OnKernelCall(record); });
    pxhost::LoadOptions pluginOptions;
    // The plug-in's import stubs jump into the kernel and report to tracer_ through raw pointers,
    // so both must outlive any plug-in code that runs.
    pluginOptions.exporter = kernel_.get();
    pluginOptions.tracer = &tracer_;
    pluginOptions.callEntry = options.entryAtLoad;
    plugin_ = pxhost::Module::Load(options.pluginPath, pluginOptions, error);
    if (plugin_ == nullptr) return false;

    if (options.reportUnbound) ReportUnbound(*plugin_, options.kernel.path, false);

    // Pairs each member with the export that fills it. The first missing name ends Open, leaving
    // later members unset.
    struct Wanted {
        void** slot;
        const char* name;
    } const wanted[] = {{&load_, PIXLET_EXPORT_LOADBMP},
                        {&save_, PIXLET_EXPORT_SAVEBMP},
                        {&free_, PIXLET_EXPORT_FREEBMP},
                        {&config_, PIXLET_EXPORT_CONFIGBMP}};
    for (const Wanted& w : wanted) {
        *w.slot = plugin_->Export(w.name);
        if (*w.slot == nullptr) {
            error = options.pluginPath + " has no export " + w.name;
            return false;
        }
    }
    return true;
}

void PixletSession::OnKernelCall(const pxhost::TraceRecord& record) {
    const bool broken = !record.balanced() || record.brokenRegisters != 0 ||
                        record.brokenState != 0;
    // A call that broke a rule is printed even when tracing is off.
    if (options_.printTrace || broken) {
        std::fprintf(stderr, "trace: %s\n", FormatCall(record, fileName_).c_str());
    }
    if (broken) stackFault_ = true;
    if (options_.kernel.dosExtender) {
        // The extender services this call raised, under it.
        pxhost::DosExtender& dos = pxhost::DosExtender::Instance();
        if (options_.printTrace) {
            for (const pxhost::DosServiceCall& call : dos.Calls()) {
                std::fprintf(stderr, "trace:   %s\n", FormatService(call).c_str());
            }
            if (dos.DroppedCalls() != 0) {
                std::fprintf(stderr, "trace:   (%zu more services, not logged)\n",
                             dos.DroppedCalls());
            }
        }
        // Cleared whether or not it was printed, so the next call starts with an empty log and
        // shows none of these services as its own.
        dos.ClearCalls();
    }
}

// Tests three things separately, so one call can produce three lines. A negative expected skips
// the byte count: StdcallArgumentBytes returns -1 for a name without a usable @ suffix.
void PixletSession::CheckCall(const pxhost::CallResult& result, const std::string& name,
                              int expected) {
    if (expected >= 0 && result.bytesRemoved != expected) {
        std::fprintf(stderr, "pxhost: %s removed %d argument bytes, expected %d\n", name.c_str(),
                     result.bytesRemoved, expected);
        stackFault_ = true;
    }
    if (result.brokenRegisters != 0) {
        std::fprintf(stderr, "pxhost: %s broke callee-saved register %s\n", name.c_str(),
                     pxhost::SavedRegisterNames(result.brokenRegisters).c_str());
        stackFault_ = true;
    }
    if (result.brokenState != 0) {
        std::fprintf(
            stderr, "pxhost: %s %s\n", name.c_str(),
            BrokenStateText(result.brokenState, result.stateBefore, result.stateLeft).c_str());
        stackFault_ = true;
    }
}

void PixletSession::CheckEntry(const pxhost::Module& module, const std::string& path) {
    CheckCall(module.EntryCall(), path + ": the entry routine", kEntryArgumentBytes);
}

uint32_t PixletSession::CallExport(void* fn, const char* name, const uint32_t* args,
                                   std::size_t count) {
    const pxhost::CallResult result = pxhost::CallStdcall(fn, args, count);
    // The expected size comes from the export name, not from count: a name ending in "@8" must
    // remove 8 bytes, which is two arguments.
    CheckCall(result, name, pxhost::StdcallArgumentBytes(name));
    return result.eax;
}

uint32_t PixletSession::CallEntry() {
    // No file belongs to this call, so trace lines during it show bare addresses.
    fileName_ = nullptr;
    const uint32_t result = plugin_->CallEntry(kDllProcessAttach);
    // Must follow the call, because CheckEntry reads the result that the module kept from it.
    CheckEntry(*plugin_, options_.pluginPath);
    return result;
}

void PixletSession::Config(uint32_t option, int32_t value) {
    // A negative value passes as its bit pattern: -1 becomes 0xFFFFFFFF.
    const uint32_t args[] = {option, static_cast<uint32_t>(value)};
    CallExport(config_, PIXLET_EXPORT_CONFIGBMP, args, 2);
}

void PixletSession::Load(const char* fileName, BMPImage* image) {
    // Set just for the duration of the call, so that FormatCall can recognise this pointer among
    // the kernel arguments. It is reset afterwards because the caller's string may not live
    // longer.
    fileName_ = fileName;
    const uint32_t args[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fileName)),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image))};
    CallExport(load_, PIXLET_EXPORT_LOADBMP, args, 2);
    fileName_ = nullptr;
}

int32_t PixletSession::Save(const char* fileName, const BMPImage* image, const BMPImage* target) {
    fileName_ = fileName;
    const uint32_t args[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fileName)),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image)),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target))};
    const uint32_t saved = CallExport(save_, PIXLET_EXPORT_SAVEBMP, args, 3);
    fileName_ = nullptr;
    // EAX is read as signed, so 0xFFFFFFFF comes back as -1.
    return static_cast<int32_t>(saved);
}

void PixletSession::Free(BMPImage* image) {
    const uint32_t args[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image))};
    CallExport(free_, PIXLET_EXPORT_FREEBMP, args, 1);
}

}  // namespace pxtool
