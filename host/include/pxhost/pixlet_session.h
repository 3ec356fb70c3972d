// pixlet.dll bound to one kernel library inside the reference host: the two modules, the
// tracer every kernel call goes through, and the four exports called with a stack check. The
// pxhost tool and the host tests use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pixlet.h"
#include "pxhost/dos_extender.h"
#include "pxhost/pe_loader.h"
#include "pxhost/tracer.h"

namespace pxtool {

// The kernel library named on the command line.
struct KernelChoice {
    std::string path;
    bool dosExtender = false;  // runs under the DOS-extender stand-in
};

// Resolves a --kernel value: subst-dos, subst-linux and subst-null are the DLLs of that name
// in `binDir`, testkernel is `binDir`/fixtures/testkernel.dll, anything else is a path. The
// stand-in serves subst-dos and kernels given by path (which may issue its interrupts).
KernelChoice ResolveKernel(const std::string& value, const std::string& binDir);

struct SessionOptions {
    KernelChoice kernel;
    std::string pluginPath;
    bool printTrace = false;  // print every kernel call to standard error
    // Call the plug-in's entry routine with DLL_PROCESS_ATTACH as part of its load
    // (LoadOptions::callEntry); its failure does not fail Open.
    bool entryAtLoad = false;
    bool reportUnbound = true;  // list the imports bound to traps on standard error
    // Under the DOS-extender stand-in: the byte that fills new memory blocks (its own pattern
    // by default), or kLeaveUnfilled for blocks left as mapped: zeros, no page touched.
    static constexpr int kLeaveUnfilled = -1;
    int fillByte = 0xA5;
};

class PixletSession {
public:
    // Loads the kernel library (its entry routine is called with DLL_PROCESS_ATTACH and must
    // accept it), then the plug-in bound to it, and finds the four exports. With reportUnbound,
    // imports that find no export are listed on standard error. False with a message when a
    // step fails.
    bool Open(const SessionOptions& options, std::string& error);

    // Calls the plug-in's entry routine with DLL_PROCESS_ATTACH and returns its result.
    uint32_t CallEntry();

    void Config(uint32_t option, int32_t value);
    void Load(const char* fileName, BMPImage* image);
    int32_t Save(const char* fileName, const BMPImage* image, const BMPImage* target);
    void Free(BMPImage* image);

    // True once any call (an export, an entry routine or a kernel call) left the stack pointer
    // elsewhere than its argument bytes promise, broke a callee-saved register or left the
    // machine state broken (pxhost/machine_state.h). Each one is reported on standard error
    // as it happens.
    bool StackFault() const { return stackFault_; }
    const pxhost::Module& Plugin() const { return *plugin_; }
    pxhost::Module& Plugin() { return *plugin_; }
    const pxhost::Module& Kernel() const { return *kernel_; }
    // The tracer of every kernel call. Its sink prints and checks the calls for the session;
    // a caller that sets its own sink takes that over.
    pxhost::Tracer& Tracer() { return tracer_; }

private:
    uint32_t CallExport(void* fn, const char* name, const uint32_t* args, std::size_t count);
    void CheckCall(const pxhost::CallResult& result, const std::string& name, int expected);
    void CheckEntry(const pxhost::Module& module, const std::string& path);
    void OnKernelCall(const pxhost::TraceRecord& record);

    SessionOptions options_;
    pxhost::Tracer tracer_;
    std::unique_ptr<pxhost::Module> kernel_;
    std::unique_ptr<pxhost::Module> plugin_;
    void* load_ = nullptr;
    void* save_ = nullptr;
    void* free_ = nullptr;
    void* config_ = nullptr;
    const char* fileName_ = nullptr;  // the name handed to the current LoadBMP or SaveBMP
    bool stackFault_ = false;
};

// One trace line: "CreateFileA(0x0804A0B0 "in.bmp", 0x80000000, ...) = 0x00000003". The file
// name is shown when the argument is the pointer the host passed (`fileName`).
std::string FormatCall(const pxhost::TraceRecord& record, const char* fileName);

// What a call left broken of the machine state, in words: "left the direction flag set,
// changed MXCSR from 0x1F80 to 0x1F00".
std::string BrokenStateText(uint32_t broken, const pxhost::MachineState& before,
                            const pxhost::MachineState& left);

// One DOS-extender service: "int 21h eax=00003D00 ebx=... -> eax=00000005 ... carry=0".
std::string FormatService(const pxhost::DosServiceCall& call);

}  // namespace pxtool
