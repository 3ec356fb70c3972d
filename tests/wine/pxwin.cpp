// pxwin: pixlet.dll from the command line on Windows (or under Wine). It loads the DLL that
// sits beside it and speaks the same command line as the reference host's pxhost, so that
// the two can be compared:
//   pxwin load IN.bmp [--flip] [--invert] [--raw OUT] [--ppm OUT]
//   pxwin convert IN.bmp OUT.bmp --depth D [--headers] [--palette] [--pad] [--flip] [--invert]
//   pxwin batch LIST     runs one command per line of LIST (arguments split at white space)
// load prints "status=S width=W height=H bpp=B checksum=XXXXXXXX" (CRC-32 of the pixel
// buffer, then of the 768 palette bytes for an 8-bit image; 00000000 when nothing loaded).
// convert prints "save=R" and then the load line. Exit status 0 means the command ran,
// whatever pixlet answered; 2 means a usage or output error; 3 a crash.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pixlet_dll.h"

namespace {

constexpr int kRan = 0;
constexpr int kUsage = 2;
constexpr int kCrashed = 3;

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
    static uint32_t table[256];
    if (!table[1]) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

size_t PixelBytes(const BMPImage& image) {
    return size_t(image.width) * size_t(image.height) * (image.bitsPerPixel == 8 ? 1 : 3);
}

void PrintLoadLine(const BMPImage& image) {
    uint32_t crc = 0;
    if (image.status == BMP_OK) {
        crc = Crc32(crc, image.pixels, PixelBytes(image));
        if (image.bitsPerPixel == 8) crc = Crc32(crc, image.palette, sizeof image.palette);
    }
    printf("status=%ld width=%ld height=%ld bpp=%ld checksum=%08lX\n", long(image.status),
           long(image.width), long(image.height), long(image.bitsPerPixel),
           static_cast<unsigned long>(crc));
}

bool WriteAll(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// The pixel buffer as LoadBMP left it, then the palette of an 8-bit image.
std::vector<uint8_t> RawBytes(const BMPImage& image) {
    std::vector<uint8_t> out(image.pixels, image.pixels + PixelBytes(image));
    if (image.bitsPerPixel == 8) out.insert(out.end(), image.palette, image.palette + 768);
    return out;
}

// A binary P6 picture, top row first. Without flip the buffer is bottom-up like the file.
std::vector<uint8_t> PpmBytes(const BMPImage& image, bool flipped) {
    char header[64];
    const int n = snprintf(header, sizeof header, "P6\n%ld %ld\n255\n", long(image.width),
                           long(image.height));
    std::vector<uint8_t> out(header, header + n);
    const size_t bpp = image.bitsPerPixel == 8 ? 1 : 3;
    const size_t rowBytes = size_t(image.width) * bpp;
    out.reserve(out.size() + size_t(image.width) * image.height * 3);
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t r = flipped ? y : image.height - 1 - y;
        const uint8_t* row = image.pixels + r * rowBytes;
        for (int32_t x = 0; x < image.width; ++x) {
            if (bpp == 1) {
                const uint8_t* c = image.palette + 3 * row[x];
                out.insert(out.end(), c, c + 3);
            } else {
                const uint8_t* p = row + 3 * x;
                out.push_back(p[2]);
                out.push_back(p[1]);
                out.push_back(p[0]);
            }
        }
    }
    return out;
}

struct Args {
    std::vector<const char*> positional;
    PixletOptions options;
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
    ApplyOptions(dll, args.options);
    BMPImage image = {};
    dll.load(args.positional[0], &image);
    PrintLoadLine(image);
    if (image.status != BMP_OK) return kRan;
    int result = kRan;
    if (args.raw && !WriteAll(args.raw, RawBytes(image))) {
        fprintf(stderr, "pxwin: cannot write %s\n", args.raw);
        result = kUsage;
    }
    if (args.ppm && !WriteAll(args.ppm, PpmBytes(image, args.options.flip))) {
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
    ApplyOptions(dll, args.options);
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
    PrintLoadLine(image);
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
    "usage: pxwin load IN.bmp [--flip] [--invert] [--raw OUT] [--ppm OUT]\n"
    "       pxwin convert IN.bmp OUT.bmp --depth D [--headers] [--palette] [--pad] [--flip] "
    "[--invert]\n"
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
