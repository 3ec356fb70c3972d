// pxhost's words for the loader library's session: which kernel library a --kernel value
// names, and how the session's reports read on standard error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pxhost/pixlet_session.h"

namespace pxtool {

// Resolves a --kernel value: subst-dos, subst-linux and subst-null are the DLLs of that name
// in `binDir`, testkernel is `binDir`/fixtures/testkernel.dll, anything else is a path. The
// stand-in serves subst-dos and kernels given by path (which may issue its interrupts).
pxhost::KernelLibrary ResolveKernel(const std::string& value, const std::string& binDir);

// The session's reports as pxhost prints them on standard error: broken calls always, a
// kernel call when it broke the stack or with `trace`, the stand-in's services with `trace`,
// the unbound imports with `unbound`.
class StderrReport : public pxhost::SessionSink {
public:
    bool trace = false;
    bool unbound = false;
    std::string kernelPath;  // the kernel library, as the notes name it
    // The name handed to the current LoadBMP or SaveBMP: a trace line shows it beside the
    // argument that points to it.
    const char* fileName = nullptr;

    void Unbound(bool ofKernel, const std::string& module, const std::string& names) override;
    void BrokenCall(const std::string& what) override;
    void KernelCall(const pxhost::TraceRecord& record,
                    const std::vector<pxhost::DosServiceCall>& services,
                    std::size_t droppedServices) override;
};

// One trace line: "CreateFileA(0x0804A0B0 "in.bmp", 0x80000000, ...) = 0x00000003". The file
// name is shown when the argument is that pointer (`fileName`).
std::string FormatCall(const pxhost::TraceRecord& record, const char* fileName);

// One DOS-extender service: "int 21h eax=00003D00 ebx=... -> eax=00000005 ... carry=0".
std::string FormatService(const pxhost::DosServiceCall& call);

}  // namespace pxtool
