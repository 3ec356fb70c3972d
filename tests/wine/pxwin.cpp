// pxwin: pixlet.dll from the command line on Windows (or under Wine). It loads the DLL that
// sits beside it and speaks the same command line as the reference host's pxhost, so that
// the two can be compared:
//   pxwin load IN.bmp [--flip] [--invert] [--extended] [--raw OUT] [--ppm OUT]
//   pxwin convert IN.bmp OUT.bmp --depth D [--headers] [--palette] [--pad] [--flip] [--invert]
//                [--extended]
//   pxwin batch LIST     runs one command per line of LIST (arguments split at white space)
// load prints "status=S width=W height=H bpp=B checksum=XXXXXXXX" (CRC-32 of the pixel
// buffer, then of the 768 palette bytes for an 8-bit image; 00000000 when nothing loaded).
// convert prints "save=R" and then the load line. Exit status 0 means the command ran,
// whatever pixlet answered; 2 means a usage or output error; 3 a crash. --extended sets
// BMP_OPT_READ_EXTENDED for the load.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "option_record.h"
#include "pixlet_dll.h"

namespace {

constexpr int kRan = 0;
constexpr int kUsage = 2;
constexpr int kCrashed = 3;

struct Args {
    std::vector<const char*> positional;
    pixtest::Options options;
    const char* raw = nullptr;
    const char* ppm = nullptr;
    const char* depth = nullptr;
};

bool ParseArgs(int argc, char** argv, Args* args) {
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!strcmp(a, "--flip")) args->options.flip = true;
        else if (!strcmp(a, "--invert")) args->options.invertPalette = true;
        else if (!strcmp(a, "--headers")) args->options.writeHeaders = true;
        else if (!strcmp(a, "--palette")) args->options.writePalette = true;
        else if (!strcmp(a, "--pad")) args->options.padRows = true;
        else if (!strcmp(a, "--extended")) args->options.readExtended = true;
        else if (!strcmp(a, "--raw") && hasValue) args->raw = argv[++i];
        else if (!strcmp(a, "--ppm") && hasValue) args->ppm = argv[++i];
        else if (!strcmp(a, "--depth") && hasValue) args->depth = argv[++i];
        else if (a[0] == '-' && a[1] == '-') return false;
        else args->positional.push_back(a);
    }
    return true;
}

int RunLoad(const PixletDll& dll, const Args& args) {
    if (args.positional.size() != 1 || args.depth || args.options.writeHeaders ||
        args.options.writePalette || args.options.padRows)
        return kUsage;
    pixtest::ApplyOptions(args.options, dll.config);
    BMPImage image = {};
    dll.load(args.positional[0], &image);
    printf("%s\n", pxtool::LoadLine(image).c_str());
    if (image.status != BMP_OK) return kRan;
    int result = kRan;
    if (args.raw && !pxtool::WriteFileBytes(args.raw, pxtool::RawBytes(image))) {
        fprintf(stderr, "pxwin: cannot write %s\n", args.raw);
        result = kUsage;
    }
    const bool flipped = args.options.flip;
    if (args.ppm && !pxtool::WriteFileBytes(args.ppm, pxtool::PpmBytes(image, flipped))) {
        fprintf(stderr, "pxwin: cannot write %s\n", args.ppm);
        result = kUsage;
    }
    dll.free(&image);
    return result;
}

int RunConvert(const PixletDll& dll, const Args& args) {
    char* end = nullptr;
    const long depth = args.depth ? strtol(args.depth, &end, 0) : 0;
    if (args.positional.size() != 2 || !args.depth || *end || args.raw || args.ppm)
        return kUsage;
    pixtest::ApplyOptions(args.options, dll.config);
    BMPImage image = {};
    dll.load(args.positional[0], &image);
    int32_t saved = 1;  // nothing to save when the load failed
    if (image.status == BMP_OK) {
        BMPImage target = {};
        target.width = image.width;
        target.height = image.height;
        target.bitsPerPixel = int32_t(depth);
        saved = dll.save(args.positional[1], &image, &target);
    }
    printf("save=%ld\n", long(saved));
    printf("%s\n", pxtool::LoadLine(image).c_str());
    if (image.status == BMP_OK) dll.free(&image);
    return kRan;
}

int RunCommand(const PixletDll& dll, int argc, char** argv);

// One command per line; a line whose command does not run prints "exit=N" instead, so
// that every line gives output and a crash shows where it happened.
int RunBatch(const PixletDll& dll, const Args& args) {
    if (args.positional.size() != 1) return kUsage;
    FILE* f = fopen(args.positional[0], "rb");
    if (!f) {
        fprintf(stderr, "pxwin: cannot read %s\n", args.positional[0]);
        return kUsage;
    }
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::vector<char*> words;
        for (char* w = strtok(line, " \t\r\n"); w; w = strtok(nullptr, " \t\r\n"))
            words.push_back(w);
        if (words.empty()) continue;
        if (!strcmp(words[0], "batch")) {
            printf("exit=%d\n", kUsage);
            continue;
        }
        const int result = RunCommand(dll, int(words.size()), words.data());
        if (result != kRan) printf("exit=%d\n", result);
    }
    fclose(f);
    return kRan;
}

int RunCommand(const PixletDll& dll, int argc, char** argv) {
    Args args;
    if (!ParseArgs(argc - 1, argv + 1, &args)) return kUsage;
    if (!strcmp(argv[0], "load")) return RunLoad(dll, args);
    if (!strcmp(argv[0], "convert")) return RunConvert(dll, args);
    if (!strcmp(argv[0], "batch")) return RunBatch(dll, args);
    return kUsage;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    printf("crash code=%08lX\n", info->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    ExitProcess(kCrashed);
}

const char kUsageText[] =
    "usage: pxwin load IN.bmp [--flip] [--invert] [--extended] [--raw OUT] [--ppm OUT]\n"
    "       pxwin convert IN.bmp OUT.bmp --depth D [--headers] [--palette] [--pad] [--flip] "
    "[--invert] [--extended]\n"
    "       pxwin batch LIST\n";

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as pxhost prints
    setvbuf(stdout, nullptr, _IONBF, 0);   // every line is out before anything can crash
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc < 2) {
        fputs(kUsageText, stderr);
        return kUsage;
    }
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dllPath(path, n);
    dllPath = dllPath.substr(0, dllPath.find_last_of("\\/") + 1) + "pixlet.dll";
    PixletDll dll;
    char why[512];
    if (!OpenPixletDll(dllPath.c_str(), &dll, why, sizeof why)) {
        fprintf(stderr, "pxwin: %s\n", why);
        return kUsage;
    }
    const int result = RunCommand(dll, argc - 1, argv + 1);
    if (result == kUsage) fputs(kUsageText, stderr);
    return result;
}
