// pxhost: PE32 DLLs and pixlet.dll from the Linux command line, through the reference host's
// loader. It speaks pxwin's command line (the same tool built for Windows), so that a load
// or convert here prints exactly what pxwin prints under Windows' own kernel library.
//
//   pxhost exports DLL
//   pxhost imports DLL [--kernel K]
//   pxhost load IN [--flip] [--invert] [--raw OUT] [--ppm OUT] [common options]
//   pxhost convert IN OUT --depth D [--headers] [--palette] [--pad] [--flip] [--invert] [--rgb]
//                  [common options]
//   pxhost batch LIST [common options]
// common options: --kernel subst-dos|subst-linux|subst-null|testkernel|PATH (default
// subst-dos), --plugin PATH (default pixlet.dll beside pxhost), --trace, --entry.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image_files.h"
#include "pxhost/pixlet_session.h"
#include "pxhost/faults.h"
#include "pxhost/pe_loader.h"

namespace {

// Exit statuses.
constexpr int kRan = 0;       // the command ran, whatever pixlet answered
constexpr int kLoadError = 1; // a DLL could not be loaded, bound or found
constexpr int kUsage = 2;     // bad arguments, or an output file could not be written
constexpr int kStopped = 3;   // pixlet crashed, called an unbound import or broke the stack
constexpr unsigned kDefaultTimeout = 300;  // seconds a call into a DLL may take

const char kUsageText[] =
    "usage: pxhost exports DLL\n"
    "       pxhost imports DLL [--kernel K]\n"
    "       pxhost load IN.bmp [--flip] [--invert] [--raw OUT] [--ppm OUT] [OPTIONS]\n"
    "       pxhost convert IN.bmp OUT.bmp --depth D [--headers] [--palette] [--pad] [--flip]\n"
    "                      [--invert] [--rgb] [OPTIONS]\n"
    "       pxhost batch LIST [OPTIONS]   one command per line of LIST\n"
    "OPTIONS: --kernel subst-dos|subst-linux|subst-null|testkernel|PATH (default subst-dos)\n"
    "         --plugin PATH (default: pixlet.dll beside pxhost)\n"
    "         --trace   print every kernel call with its arguments and result (stderr)\n"
    "         --entry   call pixlet's entry routine first and print entry=RESULT\n"
    "         --timeout SECONDS  stop a call into a DLL that runs longer (default 300, 0 none)\n"
    "exit status: 0 ran, 1 a DLL failed to load, 2 usage or output error, 3 pixlet stopped\n";

std::string BinDir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string self(path, static_cast<std::size_t>(n));
    const std::size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

struct Args {
    std::string command;
    std::vector<std::string> positional;
    bool flip = false, invert = false, headers = false, palette = false, pad = false;
    bool rgb = false;  // hand SaveBMP 24-bit pixels red first, as its 15- and 16-bit paths take them
    bool trace = false, entry = false;
    const char* raw = nullptr;
    const char* ppm = nullptr;
    const char* depth = nullptr;
    const char* kernel = nullptr;
    const char* plugin = nullptr;
    const char* timeout = nullptr;
    std::vector<char*> optionWords;  // every option with its value, in order
};

int Usage(const std::string& why) {
    std::fprintf(stderr, "pxhost: %s\n%s", why.c_str(), kUsageText);
    return kUsage;
}

// Options may stand anywhere after the command. False with a message for an unknown option
// or one that lacks its value.
bool ParseArgs(const std::vector<char*>& words, Args& args, std::string& why) {
    args.command = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const char* a = words[i];
        const char** value = nullptr;
        if (!std::strcmp(a, "--flip")) args.flip = true;
        else if (!std::strcmp(a, "--invert")) args.invert = true;
        else if (!std::strcmp(a, "--headers")) args.headers = true;
        else if (!std::strcmp(a, "--palette")) args.palette = true;
        else if (!std::strcmp(a, "--pad")) args.pad = true;
        else if (!std::strcmp(a, "--rgb")) args.rgb = true;
        else if (!std::strcmp(a, "--trace")) args.trace = true;
        else if (!std::strcmp(a, "--entry")) args.entry = true;
        else if (!std::strcmp(a, "--raw")) value = &args.raw;
        else if (!std::strcmp(a, "--ppm")) value = &args.ppm;
        else if (!std::strcmp(a, "--depth")) value = &args.depth;
        else if (!std::strcmp(a, "--kernel")) value = &args.kernel;
        else if (!std::strcmp(a, "--plugin")) value = &args.plugin;
        else if (!std::strcmp(a, "--timeout")) value = &args.timeout;
        else if (a[0] == '-' && a[1] == '-') {
            why = std::string("unknown option ") + a;
            return false;
        } else {
            args.positional.push_back(a);
            continue;
        }
        args.optionWords.push_back(words[i]);
        if (value != nullptr) {
            if (i + 1 == words.size()) {
                why = std::string(a) + " needs a value";
                return false;
            }
            *value = words[++i];
            args.optionWords.push_back(words[i]);
        }
    }
    return true;
}

int RunExports(const Args& args) {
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
    for (const pxhost::ExportEntry& e : info.exports) {
        std::printf("%6u  0x%08X  %s%s\n", e.ordinal, e.rva,
                    e.name.empty() ? "(no name)" : e.name.c_str(),
                    e.forwarded ? "  (forwarded)" : "");
    }
    return kRan;
}

// Without --kernel, what the import directory lists; with it, which imports that kernel
// library binds when the loader maps both.
int RunImports(const Args& args) {
    if (args.positional.size() != 1) return Usage("imports takes one DLL");
    const std::string& path = args.positional[0];
    std::vector<pxhost::ImportEntry> imports;
    std::string error;
    std::unique_ptr<pxhost::Module> kernel, module;
    if (args.kernel == nullptr) {
        pxhost::ImageInfo info;
        if (!pxhost::InspectFile(path, info, error)) {
            std::fprintf(stderr, "pxhost: %s\n", error.c_str());
            return kLoadError;
        }
        imports = info.imports;
    } else {
        const pxtool::KernelChoice choice = pxtool::ResolveKernel(args.kernel, BinDir());
        kernel = pxhost::Module::Load(choice.path, {}, error);
        pxhost::LoadOptions options;
        options.exporter = kernel.get();
        if (kernel != nullptr) module = pxhost::Module::Load(path, options, error);
        if (module == nullptr) {
            std::fprintf(stderr, "pxhost: %s\n", error.c_str());
            return kLoadError;
        }
        imports = module->Imports();
    }
    std::vector<std::string> modules;
    for (const pxhost::ImportEntry& e : imports) {
        bool seen = false;
        for (const std::string& m : modules) seen = seen || m == e.module;
        if (!seen) modules.push_back(e.module);
    }
    std::printf("%s: %zu imports from %zu module%s\n", path.c_str(), imports.size(),
                modules.size(), modules.size() == 1 ? "" : "s");
    std::size_t unbound = 0;
    for (const std::string& m : modules) {
        std::printf("%s\n", m.c_str());
        for (const pxhost::ImportEntry& e : imports) {
            if (e.module != m) continue;
            const std::string name =
                e.byOrdinal ? "#" + std::to_string(e.ordinal) + " (by ordinal)" : e.name;
            const bool missing = kernel != nullptr && !e.bound;
            unbound += missing ? 1 : 0;
            std::printf("  %s%s\n", name.c_str(), missing ? "  (unbound)" : "");
        }
    }
    if (kernel != nullptr) {
        std::printf("%zu of %zu bound by %s (module %s)\n", imports.size() - unbound,
                    imports.size(), args.kernel, kernel->ExportModuleName().c_str());
    }
    return kRan;
}

bool OpenSession(const Args& args, pxtool::PixletSession& session, int& status) {
    const std::string bin = BinDir();
    pxtool::SessionOptions options;
    options.kernel = pxtool::ResolveKernel(args.kernel != nullptr ? args.kernel : "subst-dos", bin);
    options.pluginPath = args.plugin != nullptr ? args.plugin : bin + "/pixlet.dll";
    options.printTrace = args.trace;
    std::string error;
    if (!session.Open(options, error)) {
        std::fprintf(stderr, "pxhost: %s\n", error.c_str());
        status = kLoadError;
        return false;
    }
    if (args.entry) std::printf("entry=%lu\n", static_cast<unsigned long>(session.CallEntry()));
    return true;
}

void ApplyOptions(pxtool::PixletSession& session, const Args& args) {
    session.Config(BMP_OPT_FLIP, args.flip);
    session.Config(BMP_OPT_INVERT_PALETTE, args.invert);
    session.Config(BMP_OPT_WRITE_HEADERS, args.headers);
    session.Config(BMP_OPT_WRITE_PALETTE, args.palette);
    session.Config(BMP_OPT_PAD_ROWS, args.pad);
}

void NoteMissingInput(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "pxhost: note: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
    }
}

int Finish(const pxtool::PixletSession& session, int status) {
    return session.StackFault() ? kStopped : status;
}

int RunLoad(const Args& args) {
    if (args.positional.size() != 1) return Usage("load takes one input file");
    if (args.depth || args.headers || args.palette || args.pad || args.rgb) {
        return Usage("--depth, --headers, --palette, --pad and --rgb belong to convert");
    }
    pxtool::PixletSession session;
    int status = kRan;
    if (!OpenSession(args, session, status)) return status;
    const std::string& in = args.positional[0];
    NoteMissingInput(in);
    ApplyOptions(session, args);
    BMPImage image = {};
    session.Load(in.c_str(), &image);
    std::printf("%s\n", pxtool::LoadLine(image).c_str());
    if (image.status != BMP_OK) return Finish(session, kRan);
    if (args.raw && !pxtool::WriteFileBytes(args.raw, pxtool::RawBytes(image))) {
        std::fprintf(stderr, "pxhost: cannot write %s: %s\n", args.raw, std::strerror(errno));
        status = kUsage;
    }
    if (args.ppm && !pxtool::WriteFileBytes(args.ppm, pxtool::PpmBytes(image, args.flip))) {
        std::fprintf(stderr, "pxhost: cannot write %s: %s\n", args.ppm, std::strerror(errno));
        status = kUsage;
    }
    session.Free(&image);
    return Finish(session, status);
}

void SwapRedAndBlue(BMPImage& image) {
    uint8_t* p = image.pixels;
    uint8_t* end = p + std::size_t(image.width) * std::size_t(image.height) * 3;
    for (; p != end; p += 3) std::swap(p[0], p[2]);
}

int RunConvert(const Args& args) {
    if (args.positional.size() != 2) return Usage("convert takes an input and an output file");
    if (args.depth == nullptr) return Usage("convert needs --depth");
    if (args.raw || args.ppm) return Usage("--raw and --ppm belong to load");
    char* end = nullptr;
    errno = 0;
    const long depth = std::strtol(args.depth, &end, 0);
    if (*args.depth == 0 || *end != 0 || errno != 0) {
        return Usage(std::string("--depth ") + args.depth + " is not a number");
    }
    const long outputBits = depth & 0xFFFF;  // SaveBMP reads the low 16 bits
    if (args.rgb && outputBits != 15 && outputBits != 16) {
        return Usage("--rgb serves --depth 15 and 16 only");
    }
    pxtool::PixletSession session;
    int status = kRan;
    if (!OpenSession(args, session, status)) return status;
    NoteMissingInput(args.positional[0]);
    ApplyOptions(session, args);
    BMPImage image = {};
    session.Load(args.positional[0].c_str(), &image);
    const std::string loadLine = pxtool::LoadLine(image);  // the image as loaded
    int32_t saved = 1;  // nothing to save when the load failed, as pxwin reports it
    if (image.status == BMP_OK) {
        BMPImage target = {};
        target.width = image.width;
        target.height = image.height;
        target.bitsPerPixel = static_cast<int32_t>(depth);
        // A loaded 24-bit pixel holds blue first, as in the file; the 15- and 16-bit writer
        // packs the first byte into the red field, so true colours need red first.
        if (args.rgb && image.bitsPerPixel == 24) SwapRedAndBlue(image);
        saved = session.Save(args.positional[1].c_str(), &image, &target);
    }
    std::printf("save=%ld\n", long(saved));
    std::printf("%s\n", loadLine.c_str());
    if (image.status == BMP_OK) session.Free(&image);
    return Finish(session, kRan);
}

int RunCommand(const std::vector<char*>& words, const std::vector<char*>& defaults);

// One command per line of LIST; the options given after LIST come before each line's own
// words, so a line can override the ones that take a value. A line whose command does not run prints "exit=N".
int RunBatch(const Args& args) {
    if (args.positional.size() != 1) return Usage("batch takes one list file");
    std::FILE* f = std::fopen(args.positional[0].c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "pxhost: cannot read %s: %s\n", args.positional[0].c_str(),
                     std::strerror(errno));
        return kUsage;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::vector<char*> lineWords;
        for (char* w = std::strtok(line, " \t\r\n"); w; w = std::strtok(nullptr, " \t\r\n")) {
            lineWords.push_back(w);
        }
        if (lineWords.empty()) continue;
        if (!std::strcmp(lineWords[0], "batch")) {
            std::printf("exit=%d\n", kUsage);
            continue;
        }
        const int result = RunCommand(lineWords, args.optionWords);
        if (result != kRan) std::printf("exit=%d\n", result);
    }
    std::fclose(f);
    return kRan;
}

int RunCommand(const std::vector<char*>& words, const std::vector<char*>& defaults) {
    std::vector<char*> all;
    all.push_back(words[0]);
    all.insert(all.end(), defaults.begin(), defaults.end());
    all.insert(all.end(), words.begin() + 1, words.end());
    Args args;
    std::string why;
    if (!ParseArgs(all, args, why)) return Usage(why);
    unsigned seconds = kDefaultTimeout;
    if (args.timeout != nullptr) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(args.timeout, &end, 10);
        if (*args.timeout < '0' || *args.timeout > '9' || *end != 0 || errno != 0 ||
            value > 86400) {
            return Usage(std::string("--timeout ") + args.timeout +
                         " is not a number of seconds (0 to 86400)");
        }
        seconds = static_cast<unsigned>(value);
    }
    pxhost::SetCallTimeout(seconds);
    if (args.command == "exports") return RunExports(args);
    if (args.command == "imports") return RunImports(args);
    if (args.command == "load") return RunLoad(args);
    if (args.command == "convert") return RunConvert(args);
    if (args.command == "batch") return RunBatch(args);
    return Usage("unknown command " + args.command);
}

// An abort that did not come through the library's stop: say so and exit 3.
void OnFatalSignal(int signal) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "pxhost: stopped by signal %d (%s)\n", signal,
                                strsignal(signal));
    if (n > 0) {
        const ssize_t ignored = write(STDERR_FILENO, text, static_cast<std::size_t>(n));
        (void)ignored;
    }
    _exit(kStopped);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line is out before pixlet can stop
    // The library reports a fault, an unbound import or a refused service and ends with 3;
    // an abort in pxhost's own code ends here with 3 too.
    pxhost::SetStopExitStatus(kStopped);
    pxhost::InstallFaultHandlers();
    struct sigaction action = {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    if (argc < 2) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        std::fputs(kUsageText, stdout);
        return kRan;
    }
    const std::vector<char*> words(argv + 1, argv + argc);
    return RunCommand(words, {});
}
