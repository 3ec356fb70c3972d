// Every kernel-library import of the runtime is called on some path: a child process maps
// runtime_probe.dll without letting the loader bind it, binds each import itself to a stub
// that counts the call and goes on to the real function, and then drives the runtime through
// start-up, its calls, a shut-down, a start-up without a standard error handle, and the abort
// path. Its ExitProcess stub prints the imports that were never called before the process ends.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime_tests.h"

namespace rt {
namespace {

struct Import {
    std::string name;
    void* target;     // where the stub goes on to
    uint32_t calls;
};
std::vector<Import> imports;

void __stdcall ReportAndExit(UINT code) {
    std::string uncalled;
    for (const Import& i : imports)
        if (i.calls == 0) uncalled += " " + i.name;
    std::printf("imports=%u uncalled:%s\n", static_cast<unsigned>(imports.size()), uncalled.c_str());
    std::fflush(stdout);
    ExitProcess(code);
}

// TerminateProcess that leaves the process running, as a kernel may: the runtime's abort
// path then ends it through ExitProcess.
BOOL __stdcall RefuseToTerminate(HANDLE, UINT) { return FALSE; }

// Each stub: inc dword [calls]; jmp dword [target].
constexpr size_t kStubBytes = 12;

bool BindThroughStubs(HMODULE module) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    struct Slot {
        DWORD* address;
        size_t index;
    };
    std::vector<Slot> slots;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        auto* names = reinterpret_cast<DWORD*>(base + d->OriginalFirstThunk);
        auto* iat = reinterpret_cast<DWORD*>(base + d->FirstThunk);
        for (size_t k = 0; names[k]; ++k) {
            if (names[k] & IMAGE_ORDINAL_FLAG32) return false;  // every import goes by name
            const char* name = reinterpret_cast<const char*>(base + names[k] + 2);
            void* target = reinterpret_cast<void*>(GetProcAddress(kernel, name));
            if (std::strcmp(name, "ExitProcess") == 0) target = reinterpret_cast<void*>(ReportAndExit);
            if (std::strcmp(name, "TerminateProcess") == 0)
                target = reinterpret_cast<void*>(RefuseToTerminate);
            if (!target) return false;
            imports.push_back(Import{name, target, 0});
            slots.push_back(Slot{&iat[k], imports.size() - 1});
        }
    }
    auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, slots.size() * kStubBytes,
                                                    MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!code) return false;
    for (const Slot& slot : slots) {
        uint8_t* stub = code + slot.index * kStubBytes;
        const uint32_t calls = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&imports[slot.index].calls));
        const uint32_t target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&imports[slot.index].target));
        stub[0] = 0xFF, stub[1] = 0x05;  // inc dword [calls]
        std::memcpy(stub + 2, &calls, 4);
        stub[6] = 0xFF, stub[7] = 0x25;  // jmp dword [target]
        std::memcpy(stub + 8, &target, 4);
        DWORD old;
        VirtualProtect(slot.address, 4, PAGE_READWRITE, &old);
        *slot.address = static_cast<DWORD>(reinterpret_cast<uintptr_t>(stub));
        VirtualProtect(slot.address, 4, old, &old);
    }
    return true;
}

int* volatile nowhere;
void Faults(void*) { *nowhere = 1; }

template <typename F>
F Find(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int CoverageChild(const std::string& probeFile) {
    HMODULE module = LoadLibraryExA(probeFile.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module || !BindThroughStubs(module)) {
        std::printf("cannot map and bind %s\n", probeFile.c_str());
        return 100;
    }
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(
        reinterpret_cast<uint8_t*>(module) + reinterpret_cast<IMAGE_DOS_HEADER*>(module)->e_lfanew);
    auto entry = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, void*)>(
        reinterpret_cast<uint8_t*>(module) + nt->OptionalHeader.AddressOfEntryPoint);

    // Start-up, a thread's notifications, and the runtime's calls that start-up leaves alone.
    if (!entry(module, DLL_PROCESS_ATTACH, nullptr)) return 101;
    entry(module, DLL_THREAD_DETACH, nullptr);
    entry(module, DLL_THREAD_ATTACH, nullptr);
    auto allocate = Find<void* (*)(uint32_t)>(module, "ProbeAllocate");
    auto reallocate = Find<void* (*)(void*, uint32_t)>(module, "ProbeReallocate");
    auto release = Find<void (*)(void*)>(module, "ProbeRelease");
    release(reallocate(allocate(16), 64));
    release(allocate(256 * 1024));
    release(Find<char* (*)()>(module, "ProbeEnvBlockAnsi")());
    release(Find<char* (*)()>(module, "ProbeEnvBlockWide")());
    uint8_t bytes[256], mapped[256];
    uint16_t types[256];
    for (int c = 0; c < 256; ++c) bytes[c] = static_cast<uint8_t>(c);
    Find<int (*)(int, const uint8_t*, uint16_t*)>(module, "ProbeCharTypes")(0, bytes, types);
    Find<int (*)(int, uint32_t, const uint8_t*, uint8_t*)>(module, "ProbeCaseMap")(0, LCMAP_UPPERCASE, bytes, mapped);
    char console[16];
    Find<uint32_t (*)(const char*, uint32_t, char*, uint32_t)>(module, "ProbeToConsole")("text", 4, console, sizeof console);
    auto message = Find<int (*)(const char*, uint32_t)>(module, "ProbeWriteMessage");
    message("probe: to standard error\r\n", 26);
    Find<uint32_t (*)(void (*)(void*), void*)>(module, "ProbeGuardedCall")(Faults, nullptr);
    if (!entry(module, DLL_PROCESS_DETACH, nullptr)) return 102;

    // Without a standard error handle messages go to the debugger.
    SetStdHandle(STD_ERROR_HANDLE, INVALID_HANDLE_VALUE);
    if (!entry(module, DLL_PROCESS_ATTACH, nullptr)) return 103;
    message("probe: to the debugger\r\n", 24);

    // The abort path: TerminateProcess is refused, so ExitProcess ends the process.
    Find<void (*)()>(module, "ProbeAbort")();
    return 104;
}

void EveryRuntimeImportIsCalled() {
    const ChildResult r = RunChild("coverage", ProbeFile("runtime_probe.dll"));
    CHECK(r.started);
    // The probe imports the runtime's names: pixlet's 48 without the five only its codec uses.
    CHECK_STREQ(r.out.c_str(), "imports=43 uncalled:\n");
    CHECK_EQ(r.exitCode, 3u);
    CHECK_STREQ(r.err.c_str(), "probe: to standard error\r\n");
}

}  // namespace rt
