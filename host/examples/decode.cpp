// A host of pixlet.dll on 32-bit Linux, through the reference host's loader library: pixlet is
// bound to subst-dos, which runs under the DOS-extender stand-in, and decodes one BMP file.
//
//   decode IMAGE [DLL_DIR]
//
// DLL_DIR holds pixlet.dll and subst-dos.dll; by default, the folder the build was given.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pixlet.h"
#include "pxhost/dos_extender.h"
#include "pxhost/pe_loader.h"
#include "pxhost/tracer.h"

namespace {

// The loader passes 32-bit arguments; a pointer of this 32-bit process is one.
uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: decode IMAGE [DLL_DIR]\n");
        return 2;
    }
    const std::string imagePath = argv[1];
    const std::string dlls = argc == 3 ? argv[2] : PIXLET_DLL_DIR;

    // subst-dos reaches files and memory through the DOS extender's interrupts, so the
    // stand-in must be in place before any of its code runs.
    pxhost::DosExtender::Instance();

    std::string error;
    std::unique_ptr<pxhost::Module> kernel =
        pxhost::Module::Load(dlls + "/subst-dos.dll", {}, error);
    if (!kernel) {
        std::fprintf(stderr, "decode: %s\n", error.c_str());
        return 1;
    }
    pxhost::Tracer tracer;
    pxhost::SetKernelArgumentBytes(tracer);  // argument bytes of the undecorated kernel names
    pxhost::LoadOptions options;
    options.exporter = kernel.get();  // pixlet's KERNEL32.dll imports bind to subst-dos
    options.tracer = &tracer;         // every kernel call is recorded and its stack checked
    std::unique_ptr<pxhost::Module> plugin =
        pxhost::Module::Load(dlls + "/pixlet.dll", options, error);
    if (!plugin) {
        std::fprintf(stderr, "decode: %s\n", error.c_str());
        return 1;
    }

    BMPImage image = {};
    const pxhost::CallResult loaded = pxhost::Call(plugin->Export(PIXLET_EXPORT_LOADBMP),
                                                   Address(imagePath.c_str()), Address(&image));
    if (!loaded.balanced) {
        std::fprintf(stderr, "decode: LoadBMP removed %d argument bytes\n", loaded.bytesRemoved);
        return 3;
    }
    std::printf("status=%d width=%d height=%d bpp=%d kernel calls=%zu\n", image.status,
                image.width, image.height, image.bitsPerPixel, tracer.Records().size());
    if (image.status != BMP_OK) return 1;
    pxhost::Call(plugin->Export(PIXLET_EXPORT_FREEBMP), Address(&image));
    return 0;
}
