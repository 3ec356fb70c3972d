// A host of pixlet.dll on 32-bit Linux, through the reference host's loader library: pixlet is
// bound to subst-dos, which runs under the DOS-extender stand-in, and decodes one BMP file.
//
//   decode IMAGE [DLL_DIR]
//
// DLL_DIR holds pixlet.dll and subst-dos.dll; by default, the folder the build was given.
#include <cstdio>
#include <memory>
#include <string>

#include "pixlet.h"
#include "pxhost/pe_loader.h"
#include "pxhost/tracer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: decode IMAGE [DLL_DIR]\n");
        return 2;
    }
    const std::string imagePath = argv[1];
    const std::string dlls = argc == 3 ? argv[2] : PIXLET_DLL_DIR;

    std::string error;
    pxhost::LoadOptions kernelOptions;
    kernelOptions.dosExtender = true;  // subst-dos raises DOS-extender interrupts
    kernelOptions.callEntry = true;    // DLL_PROCESS_ATTACH
    std::unique_ptr<pxhost::Module> kernel = pxhost::Module::Load(dlls + "/subst-dos.dll",
                                                                  kernelOptions, error);
    if (!kernel) {
        std::fprintf(stderr, "decode: %s\n", error.c_str());
        return 1;
    }
    pxhost::Tracer tracer;
    pxhost::SetKernelArgumentBytes(tracer);  // argument bytes of the undecorated kernel names
    pxhost::LoadOptions options;
    options.exporter = kernel.get();  // pixlet's KERNEL32.dll imports bind to subst-dos
    options.tracer = &tracer;         // every kernel call is recorded and its stack checked
    std::unique_ptr<pxhost::Module> plugin = pxhost::Module::Load(dlls + "/pixlet.dll", options,
                                                                  error);
    if (!plugin) {
        std::fprintf(stderr, "decode: %s\n", error.c_str());
        return 1;
    }

    BMPImage image = {};
    const pxhost::CallResult loaded = pxhost::Call(plugin->Export(PIXLET_EXPORT_LOADBMP),
                                                   imagePath.c_str(), &image);
    if (!loaded.balanced) {
        std::fprintf(stderr, "decode: LoadBMP removed %d argument bytes\n", loaded.bytesRemoved);
        return 3;
    }
    std::printf("status=%d width=%d height=%d bpp=%d kernel calls=%zu\n", image.status, image.width,
                image.height, image.bitsPerPixel, tracer.Records().size());
    if (image.status != BMP_OK) return 1;
    pxhost::Call(plugin->Export(PIXLET_EXPORT_FREEBMP), &image);
    return 0;
}
