// DLLs that misbehave on purpose (tests/pe/fxhostile.c, fxbadkernel.c), run the way pxhost runs
// them: through the pixlet session, under the DOS-extender stand-in with guard pages on, every
// stop ending the process with status 3, and a call timeout. Each case must end with its exit
// status and a message that names what the DLL did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "fixtures.h"
#include "pxhost/dos_extender.h"
#include "pxhost/faults.h"
#include "pxhost/pixlet_session.h"
#include "tool/session_report.h"

namespace {

constexpr int kStopped = 3;  // pxhost's status for a DLL that stopped

struct HostileCase {
    const char* plugin;   // a fixture, or pixlet.dll
    const char* kernel;   // a --kernel value
    const char* command;  // "load" (LoadBMP of `file`) or "entry" (the plug-in's entry routine)
    const char* file;     // what fxhostile.dll's LoadBMP does
    int status;
    const char* message;  // expected on standard error (a regular expression)
};

const HostileCase kCases[] = {
    {"fxhostile.dll", "subst-dos", "load", "segv", kStopped,
     "SIGSEGV, segmentation fault at EIP 0x[0-9a-f]{8}, address 0x00000010"},
    {"fxhostile.dll", "subst-dos", "load", "bus", kStopped, "SIGBUS, bus error at EIP 0x"},
    {"fxhostile.dll", "subst-dos", "load", "ill", kStopped,
     "SIGILL, illegal instruction at EIP 0x"},
    {"fxhostile.dll", "subst-dos", "load", "fpe", kStopped,
     "SIGFPE, integer division by zero at EIP 0x"},
    {"fxhostile.dll", "subst-dos", "load", "trap", kStopped,
     "SIGTRAP, breakpoint or trap at EIP 0x"},
    {"fxhostile.dll", "subst-dos", "load", "overflow", kStopped,
     "segmentation fault at EIP 0x[0-9a-f]{8}, address 0x[0-9a-f]{8}: stack overflow"},
    {"fxhostile.dll", "subst-dos", "load", "hang", kStopped,
     "a call into DLL code did not return within 1 seconds \\(stopped at EIP 0x"},
    {"fxhostile.dll", "subst-dos", "load", "ebx", kStopped,
     "_LoadBMP@8 broke callee-saved register EBX"},
    {"fxhostile.dll", "subst-dos", "load", "esi", kStopped,
     "_LoadBMP@8 broke callee-saved register ESI"},
    {"fxhostile.dll", "subst-dos", "load", "edi", kStopped,
     "_LoadBMP@8 broke callee-saved register EDI"},
    {"fxhostile.dll", "subst-dos", "load", "ebp", kStopped,
     "_LoadBMP@8 broke callee-saved register EBP"},
    {"fxhostile.dll", "subst-dos", "load", "df", kStopped,
     "_LoadBMP@8 left the direction flag set\n"},
    {"fxhostile.dll", "subst-dos", "load", "x87", kStopped,
     "_LoadBMP@8 left 8 values on the x87 stack\n"},
    {"fxhostile.dll", "subst-dos", "load", "x87cw", kStopped,
     "_LoadBMP@8 changed the x87 control word from 0x037F to 0x0C40\n"},
    {"fxhostile.dll", "subst-dos", "load", "mxcsr", kStopped,
     "_LoadBMP@8 changed MXCSR from 0x1F80 to 0x0000\n"},
    {"fxhostile.dll", "subst-dos", "load", "int21", kStopped,
     "int 21h function 09h: text not readable \\(EIP 0x"},
    // The trace thunk reads the 28 argument bytes and not one byte past them.
    {"fxhostile.dll", "subst-dos", "load", "edge", 0,
     "trace: CreateFileA\\(0x[0-9A-F]{8}, 0x80000000, 0x00000000, 0x00000000, 0x00000003, "
     "0x00000080, 0x00000000\\) = 0xFFFFFFFF"},
    {"fxhostile.dll", "subst-dos", "entry", "", kStopped,
     "fxhostile.dll: the entry routine removed 4 argument bytes, expected 12"},
    {"pixlet.dll", "fxbadkernel.dll", "load", "in.bmp", kStopped,
     "trace: CreateFileA\\(.*\\) = 0xFFFFFFFF  \\[broke callee-saved register EDI\\]"},
    {"pixlet.dll", "fxbadkernel.dll", "load", "df.bmp", kStopped,
     "trace: CreateFileA\\(.*\\) = 0xFFFFFFFF  \\[left the direction flag set\\]"},
    {"pixlet.dll", "fxbadkernel.dll", "load", "mxcsr.bmp", kStopped,
     "trace: CreateFileA\\(.*\\) = 0xFFFFFFFF  \\[changed MXCSR from 0x1F80 to 0x0000\\]"},
};

// The direction flag (of EFLAGS), the x87 tag and control words and MXCSR, read directly.
struct HostState {
    uint32_t flags;
    uint16_t tag, control;
    uint32_t mxcsr;
};

HostState ReadHostState() {
    uint32_t flags = 0, mxcsr = 0;
    uint16_t environment[14] = {};
    __asm__ volatile("pushfl\n\tpopl %0\n\tstmxcsr %1\n\tfnstenv %2\n\tfldenv %2"
                     : "=r"(flags), "=m"(mxcsr), "=m"(environment));
    return {flags & 0x400u, environment[4], environment[0], mxcsr};
}

std::string Fixture(const std::string& name) {
    return name == "pixlet.dll" ? std::string(PXHOST_PE_BIN) + "/pixlet.dll" : fixtures::Path(name);
}

[[noreturn]] void RunCase(const HostileCase& c) {
    pxhost::SetStopExitStatus(kStopped);
    pxhost::SetCallTimeout(1);
    pxhost::SessionOptions options;
    const std::string kernel = c.kernel;
    options.kernel = pxtool::ResolveKernel(
        kernel.find(".dll") != std::string::npos ? fixtures::Path(kernel) : kernel, PXHOST_PE_BIN);
    options.pluginPath = Fixture(c.plugin);
    // pxhost's report, with every kernel call traced.
    pxtool::StderrReport report;
    report.trace = true;
    report.unbound = true;
    report.kernelPath = options.kernel.path;
    options.sink = &report;
    pxhost::PixletSession session;
    std::string error;
    if (!session.Open(options, error)) {
        std::fprintf(stderr, "cannot open the session: %s\n", error.c_str());
        _exit(1);
    }
    pxhost::DosExtender::Instance().SetGuardPages(true);
    const HostState before = ReadHostState();
    if (std::string(c.command) == "entry") {
        session.CallEntry();
    } else {
        BMPImage image = {};
        report.fileName = c.file;
        session.Load(c.file, &image);
    }
    // Whatever the DLL left, the host goes on with its own state.
    const HostState after = ReadHostState();
    if (after.flags != before.flags || after.tag != before.tag || after.control != before.control ||
        after.mxcsr != before.mxcsr) {
        std::fprintf(stderr,
                     "host state not restored: flags %08X -> %08X, tag %04X -> %04X, control "
                     "%04X -> %04X, MXCSR %08X -> %08X\n",
                     before.flags, after.flags, before.tag, after.tag, before.control,
                     after.control, before.mxcsr, after.mxcsr);
        _exit(5);
    }
    _exit(session.StackFault() ? kStopped : 0);
}

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.plugin << " --kernel " << c.kernel << " " << c.command << " " << c.file;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsWithItsStatusAndAMessageNamingWhatTheDllDid) {
    const HostileCase& c = GetParam();
    EXPECT_EXIT(RunCase(c), ::testing::ExitedWithCode(c.status), c.message);
}

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& info) {
    std::string name = std::string(info.param.plugin) + "_" + info.param.command + "_" +
                       info.param.file;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Dlls, Hostile, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
