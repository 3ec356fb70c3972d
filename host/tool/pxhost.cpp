// pxhost: PE32 DLLs and pixlet.dll from the Linux command line, through the reference host's
// loader. Its load, convert, batch and gallery are the command line that pxwin has under
// Windows (cli.h); exports and imports look at any PE32 DLL.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "platform.h"
#include "pxhost/faults.h"
#include "pxhost/inspect.h"
#include "pxhost/module.h"
#include "pxhost/pixlet_session.h"
#include "session_report.h"
#include "supervised.h"

namespace pxtool {
namespace {

// Puts a PixletSession behind the Codec interface. The report borrows the caller's file name
// pointer only while Load or Save runs and is reset afterwards, so it never keeps a name that the
// caller may have freed.
class SessionCodec : public Codec {
public:
    void Config(uint32_t option, int32_t value) override { session.Config(option, value); }
    void Load(const char* fileName, BMPImage* image) override {
        report.fileName = fileName;
        session.Load(fileName, image);
        report.fileName = nullptr;
    }
    int32_t Save(const char* fileName, const BMPImage* image, const BMPImage* target) override {
        report.fileName = fileName;
        const int32_t saved = session.Save(fileName, image, target);
        report.fileName = nullptr;
        return saved;
    }
    void Free(BMPImage* image) override { session.Free(image); }
    bool Stopped() const override { return session.StackFault(); }

    // Declared before the session, whose sink it is, so that it is built first and destroyed last.
    StderrReport report;
    pxhost::PixletSession session;
};

class Pxhost : public Tool {
public:
    const char* Name() const override { return "pxhost"; }

    std::string PluginPath(const HostOptions& options) const override {
        return options.plugin != nullptr ? options.plugin : InstalledDllDir() + "/pixlet.dll";
    }

    // Checks the options before any session is opened. The timeout is parsed first but set only
    // when the kernel check has passed too, so a refused command line changes nothing in the
    // library.
    bool Prepare(const Args& args, std::string& why) override {
        unsigned seconds = 0;
        if (!ParseTimeout(args, seconds, why)) return false;
        // The test kernel library is built with the tests: an installed tree has none.
        const std::string fixture = InstalledDllDir() + "/fixtures/testkernel.dll";
        if (args.host.kernel != nullptr && std::string(args.host.kernel) == "testkernel" &&
            !PathExists(fixture)) {
            why = "--kernel testkernel: the test kernel library comes with a build tree only (no " +
                  fixture + ")";
            return false;
        }
        pxhost::SetCallTimeout(seconds);
        return true;
    }

    // Turns the command line's options into a session, with "subst-dos" as the kernel when none is
    // named. On failure the message has already been printed, status is set and the result is
    // null; on success status is left alone.
    std::unique_ptr<Codec> Open(const HostOptions& host, int& status) override {
        pxhost::SessionOptions options;
        options.kernel = ResolveKernel(host.kernel != nullptr ? host.kernel : "subst-dos",
                                       InstalledDllDir());
        options.pluginPath = PluginPath(host);
        options.fillByte = pxhost::SessionOptions::kLeaveUnfilled;
        if (host.fill != nullptr) {
            char* end = nullptr;
            const long fill = std::strtol(host.fill, &end, 0);
            // Base 0 accepts decimal, hexadecimal and octal: "0xCC" is 204 and "010" is 8. An
            // empty value is caught by the first test, "12x" by the second because parsing stops
            // at the x, and "-1" or "256" by the range. A number too large for long comes back as
            // the largest long and fails the range as well.
            if (*host.fill == 0 || *end != 0 || fill < 0 || fill > 255) {
                Complain(*this, std::string("--fill ") + host.fill + " is not a byte (0 to 255)");
                status = kUsage;
                return nullptr;
            }
            options.fillByte = int(fill);
        }
        auto codec = std::make_unique<SessionCodec>();
        codec->report.trace = host.trace;
        codec->report.unbound = host.verbose;
        codec->report.kernelPath = options.kernel.path;
        // Set before the session opens, so that the loading itself can be reported. The report
        // lives inside the codec on the heap, so its address stays the same when the pointer is
        // returned.
        options.sink = &codec->report;
        std::string error;
        if (!codec->session.Open(options, error)) {
            Complain(*this, error);
            status = kLoadError;
            return nullptr;
        }
        if (host.entry) {
            std::fprintf(stderr, "entry=%lu\n",
                         static_cast<unsigned long>(codec->session.CallEntry()));
        }
        return codec;
    }

    // The return value says whether the verb was one of this tool's own, not whether it succeeded;
    // that is in status, which is untouched when the result is false.
    bool RunOwnVerb(const Args& args, int& status) override {
        if (args.command == "exports") {
            status = RunExports(args);
        } else if (args.command == "imports") {
            status = RunImports(args);
        } else {
            return false;
        }
        return true;
    }

private:
    // The qualification is needed: inside the class the plain name finds this member and hides the
    // namespace's function.
    int Usage(const std::string& why) { return pxtool::Usage(*this, why); }
    int RunExports(const Args& args);
    int RunImports(const Args& args);
};

// Needs no kernel library, since it uses only what InspectFile reads from the DLL.
int Pxhost::RunExports(const Args& args) {
    if (args.positional.size() != 1) return Usage("exports takes one DLL");
    pxhost::ImageInfo info;
    std::string error;
    if (!pxhost::InspectFile(args.positional[0], info, error)) {
        std::fprintf(stderr, "pxhost: %s\n", error.c_str());
        return kLoadError;
    }
    std::printf("%s: module %s, %zu exports, ordinal base %u\n", args.positional[0].c_str(),
                info.exportModuleName.empty() ? "(none)" : info.exportModuleName.c_str(),
                info.exports.size(), info.ordinalBase);
    // The columns are the ordinal, the address relative to the image base, and the name. An export
    // without a name can be imported by its ordinal only.
    for (const pxhost::ExportEntry& e : info.exports) {
        std::printf("%6u  0x%08X  %s%s\n", e.ordinal, e.rva,
                    e.name.empty() ? "(no name)" : e.name.c_str(),
                    e.forwarded ? "  (forwarded)" : "");
    }
    return kOk;
}

// Without --kernel, what the import directory lists; with it, which imports that kernel
// library binds when the loader maps both.
int Pxhost::RunImports(const Args& args) {
    if (args.positional.size() != 1) return Usage("imports takes one DLL");
    const std::string& path = args.positional[0];
    std::vector<pxhost::ImportEntry> imports;
    std::string error;
    // The order matters: module is destroyed before kernel, so the library that its imports are
    // bound to outlives it.
    std::unique_ptr<pxhost::Module> kernel, module;
    if (args.host.kernel == nullptr) {
        pxhost::ImageInfo info;
        if (!pxhost::InspectFile(path, info, error)) {
            std::fprintf(stderr, "pxhost: %s\n", error.c_str());
            return kLoadError;
        }
        imports = info.imports;
    } else {
        const pxhost::KernelLibrary choice = ResolveKernel(args.host.kernel, InstalledDllDir());
        kernel = pxhost::Module::Load(choice.path, {}, error);
        pxhost::LoadOptions options;
        options.exporter = kernel.get();
        // If the kernel library did not load, module stays null, and the one test below covers
        // both failures, with error filled by the load that failed.
        if (kernel != nullptr) module = pxhost::Module::Load(path, options, error);
        if (module == nullptr) {
            std::fprintf(stderr, "pxhost: %s\n", error.c_str());
            return kLoadError;
        }
        imports = module->Imports();
    }
    // The distinct module names in order of first appearance, so that the listing groups the
    // imports even if a module occurs twice in the directory. Names are compared exactly, so two
    // spellings that differ in case form two groups.
    std::vector<std::string> modules;
    for (const pxhost::ImportEntry& e : imports) {
        bool seen = false;
        for (const std::string& m : modules) seen = seen || m == e.module;
        if (!seen) modules.push_back(e.module);
    }
    std::printf("%s: %zu imports from %zu module%s\n", path.c_str(), imports.size(), modules.size(),
                modules.size() == 1 ? "" : "s");
    std::size_t unbound = 0;
    for (const std::string& m : modules) {
        std::printf("%s\n", m.c_str());
        for (const pxhost::ImportEntry& e : imports) {
            if (e.module != m) continue;
            const std::string name = e.byOrdinal ? "#" + std::to_string(e.ordinal) + " (by ordinal)"
                                                 : e.name;
            // Without a kernel library nothing has been bound, so the flag says nothing and no
            // import is marked. With one, 3 missing out of 40 are marked here, and the last line
            // reads "37 of 40 bound".
            const bool missing = kernel != nullptr && !e.bound;
            unbound += missing ? 1 : 0;
            std::printf("  %s%s\n", name.c_str(), missing ? "  (unbound)" : "");
        }
    }
    if (kernel != nullptr) {
        std::printf("%zu of %zu bound by %s (module %s)\n", imports.size() - unbound,
                    imports.size(), args.host.kernel, kernel->ExportModuleName().c_str());
    }
    return kOk;
}

// An abort that did not come through the library's stop: say so and exit 3.
void OnFatalSignal(int signal) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "pxhost: stopped by signal %d (%s)\n", signal,
                                strsignal(signal));
    if (n > 0) {
        // Written straight to the descriptor, because the abort may have come while stdio held a
        // lock or had its buffers half changed. For the same reason the process leaves through
        // _exit, which runs no exit handlers and flushes no streams.
        const ssize_t ignored = write(STDERR_FILENO, text, static_cast<std::size_t>(n));
        (void)ignored;
    }
    _exit(kStopped);
}

}  // namespace
}  // namespace pxtool

// All that decides how the process ends is set up before RunSupervised, so that it already holds
// for the first thing the tool does.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line is out before pixlet can stop
    // The library reports a fault, an unbound import or a refused service and ends with 3;
    // an abort in pxhost's own code ends here with 3 too.
    pxhost::SetStopExitStatus(pxtool::kStopped);
    pxhost::InstallFaultHandlers();
    struct sigaction action = {};
    // Installed after the library's own handlers, so this is the one in force for SIGABRT when the
    // tool starts.
    action.sa_handler = pxtool::OnFatalSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, reported as such
    pxtool::Pxhost tool;
    return pxtool::RunSupervised(tool, std::vector<std::string>(argv + 1, argv + argc));
}
