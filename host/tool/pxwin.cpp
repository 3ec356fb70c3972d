// pxwin: pixlet.dll from the command line on Windows (or under Wine), loaded with
// LoadLibraryA from beside pxwin.exe (or ../lib/pixlet). Its command line is pxhost's
// (cli.h): the same verbs, messages, files and exit statuses, so that the two can be compared;
// it has no kernel library to choose, trace or fill, and no exports or imports.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "pixlet_dll.h"
#include "platform.h"

namespace pxtool {
namespace {

class DllCodec : public Codec {
public:
    void Config(uint32_t option, int32_t value) override { dll.config(option, value); }
    void Load(const char* fileName, BMPImage* image) override { dll.load(fileName, image); }
    int32_t Save(const char* fileName, const BMPImage* image, const BMPImage* target) override {
        return dll.save(fileName, image, target);
    }
    void Free(BMPImage* image) override { dll.free(image); }

    PixletDll dll;
};

class Pxwin : public Tool {
public:
    const char* Name() const override { return "pxwin"; }

    std::string PluginPath(const HostOptions& options) const override {
        return options.plugin != nullptr ? options.plugin
                                         : InstalledDllDir() + kPathSeparator + "pixlet.dll";
    }

    bool Prepare(const Args& args, std::string& why) override {
        const HostOptions& h = args.host;
        if (h.kernel || h.trace || h.entry || h.fill || h.timeout || h.noSandbox) {
            why =
                "--kernel, --trace, --entry, --fill, --timeout and --no-sandbox are pxhost's: "
                "pxwin runs pixlet on Windows' own kernel library";
        } else if (args.command == "exports" || args.command == "imports") {
            why = args.command + " is pxhost's";
        }
        return why.empty();
    }

    std::unique_ptr<Codec> Open(const HostOptions& options, int& status) override {
        auto codec = std::make_unique<DllCodec>();
        char why[512];
        const std::string path = PluginPath(options);
        if (!OpenPixletDll(path.c_str(), &codec->dll, why, sizeof why)) {
            Complain(*this, why);
            status = kLoadError;
            return nullptr;
        }
        return codec;
    }

    bool RunOwnVerb(const Args&, int&) override { return false; }
};

// pxwin's manifest asks for UTF-8 as the ANSI code page. Where Windows does not give it, a
// word that the ANSI code page cannot hold would reach pixlet's CreateFileA as question
// marks: it is refused, naming the word in UTF-8. Empty when every word fits.
std::string WordThatDoesNotFit() {
    if (GetACP() == CP_UTF8) return std::string();
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string refused;
    for (int i = 1; words != nullptr && i < count && refused.empty(); ++i) {
        BOOL lost = FALSE;
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, words[i], -1, nullptr, 0, nullptr, &lost);
        if (!lost) continue;
        const int n = WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        std::vector<char> utf8(std::size_t(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, words[i], -1, utf8.data(), n, nullptr, nullptr);
        refused = utf8.data();
    }
    LocalFree(words);
    return refused;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "pxwin: stopped by exception %08lX\n",
                 info->ExceptionRecord->ExceptionCode);
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(kStopped);
}

}  // namespace
}  // namespace pxtool

int main(int argc, char** argv) {
    pxtool::BinaryStdio();                     // the same bytes as pxhost prints
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // every line is out before anything can crash
    SetUnhandledExceptionFilter(pxtool::ReportCrash);
    pxtool::Pxwin tool;
    const std::string refused = pxtool::WordThatDoesNotFit();
    if (!refused.empty()) {
        pxtool::Complain(tool, refused + ": Windows' ANSI code page " + std::to_string(GetACP()) +
                                   " cannot hold this name, and pixlet opens files by ANSI "
                                   "names; rename it, or run pxwin where Windows gives it UTF-8 "
                                   "(Windows 10 1903 and later)");
        return pxtool::kUsage;
    }
    return pxtool::RunCommandLine(tool, std::vector<std::string>(argv + 1, argv + argc));
}
