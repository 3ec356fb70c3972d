/*
 * Runs a plug-in DLL against a kernel library and watches every call between host, plug-in and
 * kernel for stack, register and machine state damage. Open loads the kernel first, because the
 * plug-in's imports bind to its exports, then looks up the plug-in's four routines, which Config,
 * Load, Save and Free call. Calls from the plug-in into the kernel are judged in the tracer's
 * sink, calls made by the host in CheckCall; both set stackFault_. Open must have succeeded before
 * any other call.
 */
#include "pxhost/pixlet_session.h"

#include <cstdio>

namespace pxhost {

namespace {

constexpr uint32_t kDllProcessAttach = 1;
constexpr int kEntryArgumentBytes = 12;  // module handle, reason, reserved

// Stands in when the options name no sink, so the rest of the session can use sink_ without a null
// check.
SessionSink* Nowhere() {
    static SessionSink none;
    return &none;
}

}  // namespace

// Joins one phrase for each broken bit with commas, such as "left the direction flag set, left 2
// values on the x87 stack". Only the two control words need the state before the call.
std::string BrokenStateText(uint32_t broken, const MachineState& before, const MachineState& left) {
    // The longest phrase, for the x87 control word, takes 58 characters even with eight hex digits
    // per value, so it fits.
    char text[64];
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (broken & kDirectionFlag) add("left the direction flag set");
    if (broken & kX87Stack) {
        add("left " + std::to_string(left.x87Depth) + " value" + (left.x87Depth == 1 ? "" : "s") +
            " on the x87 stack");
    }
    if (broken & kX87Control) {
        std::snprintf(text, sizeof text, "changed the x87 control word from 0x%04X to 0x%04X",
                      unsigned(before.x87Control), unsigned(left.x87Control));
        add(text);
    }
    if (broken & kMxcsr) {
        std::snprintf(text, sizeof text, "changed MXCSR from 0x%04X to 0x%04X",
                      unsigned(before.mxcsr), unsigned(left.mxcsr));
        add(text);
    }
    return out;
}

// One report per imported module with the names that found no export. For the plug-in the
// kernel library is the exporter; the kernel library itself is bound to nothing.
void PixletSession::ReportUnbound(const Module& importer, bool isKernel) {
    std::vector<std::pair<std::string, std::string>> lists;  // module, names
    for (const ImportEntry& e : importer.Imports()) {
        if (e.bound) continue;
        const std::string name = e.byOrdinal ? "#" + std::to_string(e.ordinal) : e.name;
        // A linear search keeps the modules in the order of their first unbound import. Foo and
        // ordinal 12 of one module end up as the single string "Foo #12".
        auto it = lists.begin();
        while (it != lists.end() && it->first != e.module) ++it;
        if (it == lists.end()) {
            lists.emplace_back(e.module, name);
        } else {
            it->second += " " + name;
        }
    }
    for (const auto& list : lists) sink_->Unbound(isKernel, list.first, list.second);
}

bool PixletSession::Open(const SessionOptions& options, std::string& error) {
    options_ = options;
    sink_ = options.sink != nullptr ? options.sink : Nowhere();
    if (options.kernel.dosExtender) {
        DosExtender& dos = DosExtender::Instance();
        // Has to come before the kernel loads, since its entry routine runs during Module::Load.
        dos.Reset();
        if (options.fillByte < 0) {
            dos.LeaveBlocksUnfilled();
        } else {
            dos.SetFillByte(static_cast<uint8_t>(options.fillByte));
        }
    }

    LoadOptions kernelOptions;
    kernelOptions.callEntry = true;
    if (options.kernel.dosExtender) kernelOptions.beforeCode = StartDosExtender;
    kernel_ = Module::Load(options.kernel.path, kernelOptions, error);
    if (kernel_ == nullptr) return false;
    // The kernel library is bound to nothing: whatever it imports is a trap.
    ReportUnbound(*kernel_, true);
    // Checked before the result is looked at, so that damage is reported even when the entry
    // routine refuses. Damage alone does not make Open fail.
    CheckEntry(*kernel_, options.kernel.path);
    if (kernel_->EntryResult() == 0) {
        error = options.kernel.path + ": the entry routine refused DLL_PROCESS_ATTACH";
        return false;
    }

    SetKernelArgumentBytes(tracer_);
    // The tracer's sink sees the record and the stand-in's services; it knows nothing else of
    // the session.
    const bool dosExtender = options.kernel.dosExtender;
    SessionSink* const sink = sink_;
    bool* const stackFault = &stackFault_;
    // Installed before the plug-in loads, because with entryAtLoad its entry routine may already
    // call the kernel. The lambda holds a pointer to stackFault_, so the session must stay at its
    // address while the tracer can report.
    tracer_.SetSink([dosExtender, sink, stackFault](const TraceRecord& record) {
        if (!record.balanced() || record.brokenRegisters != 0 || record.brokenState != 0) {
            *stackFault = true;
        }
        if (!dosExtender) {
            sink->KernelCall(record, {}, 0);
            return;
        }
        // The extender services this call raised, under it.
        DosExtender& dos = DosExtender::Instance();
        sink->KernelCall(record, dos.Calls(), dos.DroppedCalls());
        // Without this the next record would list the same services again.
        dos.ClearCalls();
    });
    LoadOptions pluginOptions;
    // The plug-in's stubs jump into the kernel library and report to tracer_, so both must outlive
    // any plug-in code that runs.
    pluginOptions.exporter = kernel_.get();
    pluginOptions.tracer = &tracer_;
    pluginOptions.callEntry = options.entryAtLoad;
    plugin_ = Module::Load(options.pluginPath, pluginOptions, error);
    if (plugin_ == nullptr) return false;

    ReportUnbound(*plugin_, false);

    struct Wanted {
        void** slot;
        const char* name;
    } const wanted[] = {{&load_, PIXLET_EXPORT_LOADBMP},
                        {&save_, PIXLET_EXPORT_SAVEBMP},
                        {&free_, PIXLET_EXPORT_FREEBMP},
                        {&config_, PIXLET_EXPORT_CONFIGBMP}};
    // The first missing name fails Open, so after success none of the four pointers is null.
    for (const Wanted& w : wanted) {
        *w.slot = plugin_->Export(w.name);
        if (*w.slot == nullptr) {
            error = options.pluginPath + " has no export " + w.name;
            return false;
        }
    }
    return true;
}

// The three checks are independent, so one call can give several reports. A negative expected size
// means unknown and skips the first check; an entry routine that leaves its arguments on the stack
// is reported as removing 0 bytes, expected 12.
void PixletSession::CheckCall(const CallResult& result, const std::string& name, int expected) {
    if (expected >= 0 && result.bytesRemoved != expected) {
        stackFault_ = true;
        sink_->BrokenCall(name + " removed " + std::to_string(result.bytesRemoved) +
                          " argument bytes, expected " + std::to_string(expected));
    }
    if (result.brokenRegisters != 0) {
        stackFault_ = true;
        sink_->BrokenCall(name + " broke callee-saved register " +
                          SavedRegisterNames(result.brokenRegisters));
    }
    if (result.brokenState != 0) {
        stackFault_ = true;
        sink_->BrokenCall(
            name + " " + BrokenStateText(result.brokenState, result.stateBefore, result.stateLeft));
    }
}

void PixletSession::CheckEntry(const Module& module, const std::string& path) {
    CheckCall(module.EntryCall(), path + ": the entry routine", kEntryArgumentBytes);
}

// The expected size comes from the name's "@n" ending, not from count, so an undecorated name gets
// only the register and state checks.
uint32_t PixletSession::CallExport(void* fn, const char* name, const uint32_t* args,
                                   std::size_t count) {
    const CallResult result = CallStdcall(fn, args, count);
    CheckCall(result, name, StdcallArgumentBytes(name));
    return result.eax;
}

// The check follows the call because it reads the outcome that the module kept. A result of 0 goes
// back to the caller and is not treated as an error here.
uint32_t PixletSession::CallEntry() {
    const uint32_t result = plugin_->CallEntry(kDllProcessAttach);
    CheckEntry(*plugin_, options_.pluginPath);
    return result;
}

void PixletSession::Config(uint32_t option, int32_t value) {
    const uint32_t args[] = {option, static_cast<uint32_t>(value)};
    CallExport(config_, PIXLET_EXPORT_CONFIGBMP, args, 2);
}

void PixletSession::Load(const char* fileName, BMPImage* image) {
    // Arguments stand leftmost first; PxhostCallStdcall pushes them from the last down. Pointers
    // fit in 32-bit words because the process is i386.
    const uint32_t args[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fileName)),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image))};
    CallExport(load_, PIXLET_EXPORT_LOADBMP, args, 2);
}

int32_t PixletSession::Save(const char* fileName, const BMPImage* image, const BMPImage* target) {
    const uint32_t args[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fileName)),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image)),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target))};
    const uint32_t saved = CallExport(save_, PIXLET_EXPORT_SAVEBMP, args, 3);
    // EAX is reread as signed, so 0xFFFFFFFF comes back as -1.
    return static_cast<int32_t>(saved);
}

void PixletSession::Free(BMPImage* image) {
    const uint32_t args[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image))};
    CallExport(free_, PIXLET_EXPORT_FREEBMP, args, 1);
}

}  // namespace pxhost
