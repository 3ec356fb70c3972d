// pixlet.dll bound to one kernel library inside the reference host: the two modules, the
// tracer every kernel call goes through, and the four exports called with a stack check. What
// happens on the way is reported to a sink, in the host's own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pixlet.h"
#include "pxhost/call.h"
#include "pxhost/dos_extender.h"
#include "pxhost/module.h"
#include "pxhost/tracer.h"

namespace pxhost {

// The kernel library that pixlet.dll binds to.
struct KernelLibrary {
    std::string path;
    bool dosExtender = false;  // runs under the DOS-extender stand-in
};

// What a session reports as it runs, for the host to show or count. Each call has a default
// that ignores it.
class SessionSink {
public:
    virtual ~SessionSink() = default;
    // The imports of one module that found no export (a call of one stops the process), one
    // call per imported `module` with the names joined by spaces: those of the kernel library
    // (`ofKernel`), which is bound to nothing, then those of the plug-in.
    virtual void Unbound(bool /*ofKernel*/, const std::string& /*module*/,
                         const std::string& /*names*/) {}
    // A call of an export or an entry routine that broke the calling convention: `what` says
    // which and how ("_LoadBMP@8 broke callee-saved register EBX"). One report per fault.
    virtual void BrokenCall(const std::string& /*what*/) {}
    // Each kernel call of the plug-in as it returns. Under the DOS-extender stand-in,
    // `services` holds the services the call raised (the first 4096) and `droppedServices`
    // counts those beyond; otherwise both are empty.
    virtual void KernelCall(const TraceRecord& /*record*/,
                            const std::vector<DosServiceCall>& /*services*/,
                            std::size_t /*droppedServices*/) {}
};

struct SessionOptions {
    KernelLibrary kernel;
    std::string pluginPath;
    // Call the plug-in's entry routine with DLL_PROCESS_ATTACH as part of its load
    // (LoadOptions::callEntry); its failure does not fail Open.
    bool entryAtLoad = false;
    // Under the DOS-extender stand-in: the byte that fills new memory blocks (its own pattern
    // by default), or kLeaveUnfilled for blocks left as mapped: zeros, no page touched.
    static constexpr int kLeaveUnfilled = -1;
    int fillByte = 0xA5;
    // Where the session reports; null: nowhere. It must outlive the session.
    SessionSink* sink = nullptr;
};

class PixletSession {
public:
    PixletSession() = default;
    // The tracer's sink points into the session.
    PixletSession(const PixletSession&) = delete;
    PixletSession& operator=(const PixletSession&) = delete;

    // Loads the kernel library (its entry routine is called with DLL_PROCESS_ATTACH and must
    // accept it), then the plug-in bound to it, and finds the four exports. False with a
    // message when a step fails.
    bool Open(const SessionOptions& options, std::string& error);

    // Calls the plug-in's entry routine with DLL_PROCESS_ATTACH and returns its result.
    uint32_t CallEntry();

    void Config(uint32_t option, int32_t value);
    void Load(const char* fileName, BMPImage* image);
    int32_t Save(const char* fileName, const BMPImage* image, const BMPImage* target);
    void Free(BMPImage* image);

    // True once any call (an export, an entry routine or a kernel call) left the stack pointer
    // elsewhere than its argument bytes promise, broke a callee-saved register or left the
    // machine state broken (pxhost/machine_state.h). Each one is reported to the sink as it
    // happens.
    bool StackFault() const { return stackFault_; }
    const Module& Plugin() const { return *plugin_; }
    Module& Plugin() { return *plugin_; }
    const Module& Kernel() const { return *kernel_; }
    // The tracer of every kernel call. Its sink checks the calls for the session and passes
    // them on to the session's sink; a caller that sets its own sink takes that over.
    pxhost::Tracer& Tracer() { return tracer_; }

private:
    uint32_t CallExport(void* fn, const char* name, const uint32_t* args, std::size_t count);
    void CheckCall(const CallResult& result, const std::string& name, int expected);
    void CheckEntry(const Module& module, const std::string& path);
    void ReportUnbound(const Module& importer, bool isKernel);

    SessionOptions options_;
    SessionSink* sink_ = nullptr;
    pxhost::Tracer tracer_;
    std::unique_ptr<Module> kernel_;
    std::unique_ptr<Module> plugin_;
    void* load_ = nullptr;
    void* save_ = nullptr;
    void* free_ = nullptr;
    void* config_ = nullptr;
    bool stackFault_ = false;
};

// What a call left broken of the machine state, in words: "left the direction flag set,
// changed MXCSR from 0x1F80 to 0x0000".
std::string BrokenStateText(uint32_t broken, const MachineState& before, const MachineState& left);

}  // namespace pxhost
