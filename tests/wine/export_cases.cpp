// The DLL's outer surface as the Windows loader sees it: module name, export names and
// ordinals, the one imported module, and stdcall argument removal.
#include <string.h>

#include "wine_tests.h"

namespace {

// Drops the signature so that functions with different parameters fit one table and compare with
// GetProcAddress results. The result is not for a direct C++ call; LeftOnStack pushes the
// arguments itself.
template <typename Proc>
FARPROC AsFarProc(Proc proc) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(proc));
}

// A module handle is the address the image is mapped at, so header offsets and RVAs are simply
// added to it. The 32-bit header layout fits only a 32-bit DLL.
const IMAGE_NT_HEADERS32* NtHeaders(HMODULE module) {
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

void CheckExportDirectory(TestContext& ctx) {
    ctx.caseName = "export directory";
    const auto* base = reinterpret_cast<const uint8_t*>(ctx.dll.module);
    const IMAGE_DATA_DIRECTORY& dir =
        NtHeaders(ctx.dll.module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // An RVA of zero would make the code below read the DOS header as an export directory, so the
    // check ends here.
    if (!EXPECT(ctx, dir.VirtualAddress != 0, "no export directory")) return;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base +
                                                                          dir.VirtualAddress);
    const char* name = reinterpret_cast<const char*>(base + exports->Name);
    EXPECT(ctx, strcmp(name, "pixlet.dll") == 0, "module name is '%s'", name);
    EXPECT(ctx, exports->NumberOfNames == 4, "%lu named exports", exports->NumberOfNames);
    // This counts address table entries, so a function exported by ordinal alone would raise it
    // above the number of names.
    EXPECT(ctx, exports->NumberOfFunctions == 4, "%lu exported functions",
           exports->NumberOfFunctions);
}

void CheckImports(TestContext& ctx) {
    ctx.caseName = "imports only KERNEL32.dll";
    const auto* base = reinterpret_cast<const uint8_t*>(ctx.dll.module);
    const IMAGE_DATA_DIRECTORY& dir =
        NtHeaders(ctx.dll.module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!EXPECT(ctx, dir.VirtualAddress != 0, "no import directory")) return;
    int modules = 0;
    const auto* first = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
    // The descriptor array has no count; an entry with a zero Name ends it.
    for (const auto* d = first; d->Name != 0; ++d, ++modules) {
        const char* name = reinterpret_cast<const char*>(base + d->Name);
        // Module names are compared without case, as Windows treats them.
        EXPECT(ctx, _stricmp(name, "KERNEL32.dll") == 0, "imports from %s", name);
    }
    // The name check alone would pass with no descriptors, or with two for the same module; the
    // count rules out both.
    EXPECT(ctx, modules == 1, "%d imported modules", modules);
}

void CheckNames(TestContext& ctx) {
    ctx.caseName = "decorated names only, ordinals in name order";
    // GetProcAddress matches names exactly, so a decorated export does not answer to its plain
    // name.
    const char* undecorated[] = {"LoadBMP", "SaveBMP", "FreeBMP", "ConfigBMP"};
    for (const char* name : undecorated)
        EXPECT(ctx, GetProcAddress(ctx.dll.module, name) == nullptr, "%s is exported", name);
    // Sorted by name, the exports run ConfigBMP, FreeBMP, LoadBMP, SaveBMP, hence ordinals 1 to 4.
    const struct {
        int ordinal;
        FARPROC want;
    } ordinals[] = {
        {1, AsFarProc(ctx.dll.config)},
        {2, AsFarProc(ctx.dll.free)},
        {3, AsFarProc(ctx.dll.load)},
        {4, AsFarProc(ctx.dll.save)},
    };
    for (const auto& o : ordinals) {
        // MAKEINTRESOURCEA leaves the high word zero, which tells GetProcAddress to take the value
        // as an ordinal, not a string.
        FARPROC got = GetProcAddress(ctx.dll.module, MAKEINTRESOURCEA(o.ordinal));
        EXPECT(ctx, got == o.want, "ordinal %d resolves to %p, expected %p", o.ordinal,
               reinterpret_cast<void*>(got), reinterpret_cast<void*>(o.want));
    }
}

// Pushes `count` arguments (last first), calls `fn`, and returns how many bytes of them are
// still on the stack afterwards: 0 for a stdcall function that removes its own.
int32_t LeftOnStack(FARPROC fn, const uint32_t* args, uint32_t count) {
    // EDI holds the stack pointer from before the pushes, and the calling convention makes the
    // callee preserve it. With 3 arguments, 12 bytes are pushed: a callee that removes them gives
    // 0, one that leaves them gives 12, and one that removes too many gives a negative count. ESP
    // is then restored from EDI, so a wrong count cannot upset this function's own frame. The
    // callee's return value in EAX is overwritten.
    int32_t left;
    // Every operand is read before the first push, while the stack pointer is unchanged.
    asm volatile(
        "movl %%esp, %%edi\n\t"
        "movl %[count], %%ecx\n\t"
        "movl %[args], %%edx\n\t"
        "movl %[fn], %%esi\n"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%edx,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "call *%%esi\n\t"
        "movl %%edi, %%eax\n\t"
        "subl %%esp, %%eax\n\t"
        "movl %%edi, %%esp\n\t"
        : "=&a"(left)
        : [fn] "g"(fn), [args] "g"(args), [count] "g"(count)
        : "ecx", "edx", "esi", "edi", "memory", "cc");
    return left;
}

void CheckStdcall(TestContext& ctx) {
    ctx.caseName = "each export removes its argument bytes";
    BMPImage image = {};
    BMPImage target = {};
    target.width = 1;
    target.height = 1;
    target.bitsPerPixel = 8;
    // The argument arrays keep only the pointer from c_str(), so this string must outlive the
    // calls and stay unchanged.
    const std::string missing = ctx.Path("no-such-folder/x.bmp");
    const uint32_t config[] = {3, 1};                                  // an ignored option code
    const uint32_t freeArgs[] = {reinterpret_cast<uint32_t>(&image)};  // pixels is NULL
    // Arguments stand in declaration order, since LeftOnStack pushes from the end. Storing
    // pointers as uint32_t needs a 32-bit build.
    const uint32_t load[] = {reinterpret_cast<uint32_t>(missing.c_str()),
                             reinterpret_cast<uint32_t>(&image)};
    const uint32_t save[] = {reinterpret_cast<uint32_t>(missing.c_str()),
                             reinterpret_cast<uint32_t>(&image),
                             reinterpret_cast<uint32_t>(&target)};
    // The counts are in 4-byte stack slots, so the exports must remove 8, 4, 8 and 12 bytes.
    const struct {
        const char* name;
        FARPROC fn;
        const uint32_t* args;
        uint32_t count;
    } calls[] = {
        {PIXLET_EXPORT_CONFIGBMP, AsFarProc(ctx.dll.config), config, 2},
        {PIXLET_EXPORT_FREEBMP, AsFarProc(ctx.dll.free), freeArgs, 1},
        {PIXLET_EXPORT_LOADBMP, AsFarProc(ctx.dll.load), load, 2},
        {PIXLET_EXPORT_SAVEBMP, AsFarProc(ctx.dll.save), save, 3},
    };
    for (const auto& c : calls) {
        const int32_t left = LeftOnStack(c.fn, c.args, c.count);
        EXPECT(ctx, left == 0, "%s left %ld bytes on the stack", c.name, long(left));
    }
    // Shows that the load really received its arguments in order. The later save gets the same
    // image, so this also needs that call to leave the status alone.
    EXPECT(ctx, image.status == BMP_ERR_OPEN, "load of a missing file: status %ld",
           long(image.status));
}

void CheckPreferredBase(TestContext& ctx) {
    ctx.caseName = "preferred base 0x10000000 with relocations";
    const IMAGE_NT_HEADERS32* nt = NtHeaders(ctx.dll.module);
    EXPECT(ctx, nt->OptionalHeader.ImageBase == 0x10000000, "ImageBase 0x%08lX",
           nt->OptionalHeader.ImageBase);
    // Without relocations the loader could not place the DLL elsewhere when its preferred base is
    // taken.
    EXPECT(ctx, nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size != 0,
           "no base relocations");
    EXPECT(ctx, nt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386, "machine 0x%04X",
           nt->FileHeader.Machine);
}

}  // namespace

// CheckStdcall is the one check here that runs the DLL's functions; the others only inspect its
// headers and exports.
void RunExportCases(TestContext& ctx) {
    CheckExportDirectory(ctx);
    CheckImports(ctx);
    CheckNames(ctx);
    CheckStdcall(ctx);
    CheckPreferredBase(ctx);
}
