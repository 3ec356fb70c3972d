// A host of pixlet.dll on 32-bit Linux, through the reference host's loader library: pixlet is
// bound to subst-dos, which runs under the DOS-extender stand-in, and decodes one BMP file.
//
//   decode IMAGE [DLL_DIR]
//
// DLL_DIR holds pixlet.dll and subst-dos.dll; by default, the folder the build was given.
#include <cstdio>
#include <string>
#include <vector>

#include "pixlet.h"
#include "pxhost/pixlet_session.h"

// Counts the kernel calls and keeps the first fault the session reports.
class Counter : public pxhost::SessionSink {
public:
    void BrokenCall(const std::string& what) override {
        if (fault.empty()) fault = what;
    }
    void KernelCall(const pxhost::TraceRecord& record, const std::vector<pxhost::DosServiceCall>&,
                    std::size_t) override {
        ++kernelCalls;
        if (!record.balanced() || record.brokenRegisters != 0)
            BrokenCall(record.name + " broke the stack");
    }

    std::size_t kernelCalls = 0;
    std::string fault;
};

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: decode IMAGE [DLL_DIR]\n");
        return 2;
    }
    const std::string imagePath = argv[1];
    const std::string dlls = argc == 3 ? argv[2] : PIXLET_DLL_DIR;

    Counter counter;
    pxhost::SessionOptions options;
    options.kernel.path = dlls + "/subst-dos.dll";
    options.kernel.dosExtender = true;  // subst-dos raises DOS-extender interrupts
    options.pluginPath = dlls + "/pixlet.dll";
    options.sink = &counter;  // every kernel call is reported, its stack checked
    pxhost::PixletSession session;
    std::string error;
    if (!session.Open(options, error)) {
        std::fprintf(stderr, "decode: %s\n", error.c_str());
        return 1;
    }

    BMPImage image = {};
    session.Load(imagePath.c_str(), &image);
    if (session.StackFault()) {
        std::fprintf(stderr, "decode: %s\n", counter.fault.c_str());
        return 3;
    }
    std::printf("status=%d width=%d height=%d bpp=%d kernel calls=%zu\n", image.status, image.width,
                image.height, image.bitsPerPixel, counter.kernelCalls);
    if (image.status != BMP_OK) return 1;
    session.Free(&image);
    return 0;
}
