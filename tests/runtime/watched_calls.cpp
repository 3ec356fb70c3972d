// The runtime's kernel calls watched from inside: a child process maps runtime_probe.dll
// without letting the loader bind it and binds each import itself to a stub that logs the
// call and goes on to the real function, or, when the test asks, to a stand-in that fails.
//
// "coverage": drives start-up, the runtime's calls, a shut-down, a start-up without a
// standard error handle and the abort path; every import must have been called.
// "inject <name>:<n>": the n-th call of <name> fails; the child logs what start-up called.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "import_slots.h"
#include "runtime_tests.h"

namespace rt {
namespace {

struct Import {
    std::string name;
    void* target;  // the real function (or the test's own stand-in)
    uint32_t calls = 0;
    uint32_t failAt = 0;         // the call (1-based) to fail; 0: none
    uint8_t* failure = nullptr;  // mov eax, result; ret argument-bytes
};
std::vector<Import> imports;
std::vector<std::string> callLog;

// The failure a kernel call reports, and the argument bytes its stand-in removes.
struct FailureForm {
    const char* name;
    uint32_t result;
    uint16_t argumentBytes;
};
const FailureForm kFailures[] = {
    {"HeapCreate", 0, 12},          {"HeapAlloc", 0, 12},      {"TlsAlloc", 0xFFFFFFFFu, 0},
    {"TlsSetValue", 0, 8},          {"GetCommandLineA", 0, 0}, {"GetEnvironmentStringsW", 0, 0},
    {"MultiByteToWideChar", 0, 24},
};

// Called by every stub with the import's index; returns where the stub jumps.
extern "C" __attribute__((force_align_arg_pointer, used)) void* RuntimeTestImportHook(
    uint32_t index) {
    Import& i = imports[index];
    ++i.calls;
    callLog.push_back(i.name);
    if (i.failAt && i.calls == i.failAt) {
        callLog.back() += "!";  // marks the failed call
        return i.failure;
    }
    return i.target;
}

void __stdcall ReportAndExit(UINT code) {
    std::string uncalled;
    for (const Import& i : imports)
        if (i.calls == 0) uncalled += " " + i.name;
    std::printf("imports=%u uncalled:%s\n", static_cast<unsigned>(imports.size()),
                uncalled.c_str());
    std::fflush(stdout);
    ExitProcess(code);
}

// TerminateProcess that leaves the process running, as a kernel may: the runtime's abort
// path then ends it through ExitProcess.
BOOL __stdcall RefuseToTerminate(HANDLE, UINT) { return FALSE; }

uint8_t* code;
size_t codeUsed;
uint8_t* Emit(std::initializer_list<uint8_t> bytes) {
    uint8_t* at = code + codeUsed;
    for (uint8_t b : bytes) code[codeUsed++] = b;
    return at;
}
void Emit32(uint32_t value) {
    std::memcpy(code + codeUsed, &value, 4);
    codeUsed += 4;
}

bool BindThroughStubs(HMODULE module) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    std::vector<DWORD*> slots;
    for (const pixtest::ImportSlot& s : pixtest::ImportSlots(module)) {
        if (s.name == nullptr) return false;  // every import goes by name
        Import i;
        i.name = s.name;
        i.target = reinterpret_cast<void*>(GetProcAddress(kernel, i.name.c_str()));
        if (i.name == "ExitProcess") i.target = reinterpret_cast<void*>(ReportAndExit);
        if (i.name == "TerminateProcess") i.target = reinterpret_cast<void*>(RefuseToTerminate);
        if (!i.target) return false;
        imports.push_back(i);
        slots.push_back(s.slot);
    }
    code = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 64 * 1024, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!code) return false;
    for (size_t index = 0; index < imports.size(); ++index) {
        // push index; call hook; add esp, 4; jmp eax
        uint8_t* stub = Emit({0x68});
        Emit32(static_cast<uint32_t>(index));
        Emit({0xE8});
        const uintptr_t hook = reinterpret_cast<uintptr_t>(&RuntimeTestImportHook);
        Emit32(static_cast<uint32_t>(hook - reinterpret_cast<uintptr_t>(code + codeUsed + 4)));
        Emit({0x83, 0xC4, 0x04, 0xFF, 0xE0});
        pixtest::PatchSlot(slots[index], stub);
    }
    return true;
}

bool ArmFailure(const std::string& request) {
    const size_t colon = request.find(':');
    const std::string name = request.substr(0, colon);
    // "name:n" fails the n-th call, "name:+n" the n-th from now.
    const bool fromNow = colon != std::string::npos && request[colon + 1] == '+';
    uint32_t nth = colon == std::string::npos
                       ? 1
                       : std::strtoul(request.c_str() + colon + 1 + fromNow, nullptr, 10);
    for (const FailureForm& f : kFailures) {
        if (name != f.name) continue;
        for (Import& i : imports) {
            if (i.name != name) continue;
            i.failAt = fromNow ? i.calls + nth : nth;
            i.failure = Emit({0xB8});  // mov eax, result
            Emit32(f.result);
            Emit({0xC2, static_cast<uint8_t>(f.argumentBytes),
                  static_cast<uint8_t>(f.argumentBytes >> 8)});
            return true;
        }
    }
    return false;
}

int* volatile nowhere;
void Faults(void*) { *nowhere = 1; }

template <typename F>
F Find(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

typedef BOOL(WINAPI* EntryRoutine)(HINSTANCE, DWORD, void*);
EntryRoutine EntryOf(HMODULE module) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return reinterpret_cast<EntryRoutine>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

HMODULE MapAndBind(const std::string& probeFile) {
    HMODULE module = LoadLibraryExA(probeFile.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module || !BindThroughStubs(module)) {
        std::printf("cannot map and bind %s\n", probeFile.c_str());
        return nullptr;
    }
    return module;
}

std::string LogLine() {
    std::string line = "calls:";
    for (const std::string& name : callLog) line += " " + name;
    callLog.clear();
    return line;
}

}  // namespace

int CoverageChild(const std::string& probeFile) {
    HMODULE module = MapAndBind(probeFile);
    if (!module) return 100;
    EntryRoutine entry = EntryOf(module);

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
    Find<int (*)(int, uint32_t, const uint8_t*, uint8_t*)>(module, "ProbeCaseMap")(
        0, LCMAP_UPPERCASE, bytes, mapped);
    char console[16];
    Find<uint32_t (*)(const char*, uint32_t, char*, uint32_t)>(module, "ProbeToConsole")(
        "text", 4, console, sizeof console);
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

// A thread whose record is gone and cannot be made again: the runtime's next need of it is
// the fatal error, which ends the process through ExitProcess.
int LostRecordChild(const std::string& probeFile) {
    HMODULE module = MapAndBind(probeFile);
    if (!module) return 100;
    EntryRoutine entry = EntryOf(module);
    if (!entry(module, DLL_PROCESS_ATTACH, nullptr)) return 101;
    entry(module, DLL_THREAD_DETACH, nullptr);
    if (!ArmFailure("HeapAlloc:+1")) return 102;
    Find<uint32_t (*)()>(module, "ProbeThreadId")();
    return 103;
}

// Prints the attach's result and calls with the failure armed, then those of the detach.
int InjectChild(const std::string& request, const std::string& probeFile) {
    _setmode(_fileno(stdout), _O_BINARY);
    HMODULE module = MapAndBind(probeFile);
    if (!module) return 100;
    if (!ArmFailure(request)) {
        std::printf("no failure form for %s\n", request.c_str());
        return 101;
    }
    EntryRoutine entry = EntryOf(module);
    const BOOL attached = entry(module, DLL_PROCESS_ATTACH, nullptr);
    std::printf("attach=%d %s\n", attached, LogLine().c_str());
    const BOOL detached = entry(module, DLL_PROCESS_DETACH, nullptr);
    std::printf("detach=%d %s\n", detached, LogLine().c_str());
    return 0;
}

// ---- the parent side ----

// The probe imports every call of the runtime's list, and nothing else.
constexpr int kRuntimeCalls = 0
#define RUNTIME_KERNEL_CALL(result, name, parameters) +1
#define RUNTIME_CODEC_CALL(name) +1
#include "runtime/kernel_calls.h"
#undef RUNTIME_KERNEL_CALL
#undef RUNTIME_CODEC_CALL
    ;

void EveryRuntimeImportIsCalled() {
    const ChildResult r = RunChild("coverage", ProbeFile("runtime_probe.dll"));
    CHECK(r.started);
    const std::string expected = "imports=" + std::to_string(kRuntimeCalls) + " uncalled:\n";
    CHECK_STREQ(r.out.c_str(), expected.c_str());
    CHECK_EQ(r.exitCode, 3u);
    CHECK_STREQ(r.err.c_str(), "probe: to standard error\r\n");
}

namespace {

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(" \n", at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > at) words.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

size_t Count(const std::vector<std::string>& calls, const std::string& name) {
    size_t n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
}

// What was acquired was given back: each successful call of the first name is matched by a
// call of the second.
void ExpectBalanced(const std::vector<std::string>& calls, const char* request) {
    const char* pairs[][2] = {{"HeapCreate", "HeapDestroy"},
                              {"InitializeCriticalSection", "DeleteCriticalSection"},
                              {"EnterCriticalSection", "LeaveCriticalSection"},
                              {"TlsAlloc", "TlsFree"},
                              {"GetEnvironmentStringsW", "FreeEnvironmentStringsW"},
                              {"GetEnvironmentStrings", "FreeEnvironmentStringsA"},
                              {"VirtualAlloc", "VirtualFree"}};
    for (const auto& pair : pairs) {
        if (Count(calls, pair[0]) != Count(calls, pair[1]))
            std::fprintf(stderr, "%s: %s and %s do not pair up\n", request, pair[0], pair[1]);
        CHECK_EQ(Count(calls, pair[0]), Count(calls, pair[1]));
    }
}

}  // namespace

void FatalWhenAThreadRecordCannotBeMade() {
    const ChildResult r = RunChild("lost-record", ProbeFile("runtime_probe.dll"));
    CHECK(r.started);
    CHECK_EQ(r.exitCode, 255u);
    const std::string message =
        "pixlet runtime: fatal error 1: no memory for this thread's "
        "runtime data (program " +
        TheSetup().self + ")\r\n";
    CHECK_STREQ(r.err.c_str(), message.c_str());
    CHECK(r.out.compare(0, 8, "imports=") == 0);  // it ended through ExitProcess
}

// A start-up whose kernel call fails at one point: it returns FALSE having given back all it
// built, or it takes its fallback and completes; either way detach leaves nothing behind.
void FailingKernelCallsDuringStartUp() {
    const char* const locksUp =
        "GetVersion HeapCreate InitializeCriticalSection InitializeCriticalSection "
        "InitializeCriticalSection InitializeCriticalSection";
    const char* const locksDown =
        "DeleteCriticalSection DeleteCriticalSection "
        "DeleteCriticalSection DeleteCriticalSection HeapDestroy";
    const std::string threadRecord = std::string(locksUp) +
                                     " TlsAlloc HeapAlloc GetCurrentThreadId";
    struct Case {
        const char* request;
        int attached;
        std::string exact;  // the whole attach log, when given
        const char* after;  // otherwise: calls that must follow the failed one, in order
    } cases[] = {
        // No heap: nothing else at all, as under the substitutes.
        {"HeapCreate", 0, "GetVersion HeapCreate!", nullptr},
        {"TlsAlloc", 0, std::string(locksUp) + " TlsAlloc! " + locksDown, nullptr},
        {"HeapAlloc:1", 0, std::string(locksUp) + " TlsAlloc HeapAlloc! TlsFree " + locksDown,
         nullptr},
        {"TlsSetValue", 0, threadRecord + " TlsSetValue! HeapFree TlsFree " + locksDown, nullptr},
        // No memory for the command line's copy: the thread record and the rest go back.
        {"HeapAlloc:2", 0, "", "TlsSetValue HeapFree TlsFree HeapDestroy"},
        // No command line: an empty one.
        {"GetCommandLineA", 1, "", "HeapAlloc GetEnvironmentStringsW"},
        // The wide environment is missing or cannot be copied: the 8-bit block stands in.
        {"GetEnvironmentStringsW", 1, "",
         "GetEnvironmentStrings HeapAlloc FreeEnvironmentStringsA"},
        {"HeapAlloc:3", 1, "",
         "FreeEnvironmentStringsW GetEnvironmentStrings HeapAlloc FreeEnvironmentStringsA"},
        // The wide character types cannot be had: the 8-bit call gives them.
        {"MultiByteToWideChar:1", 1, "", "GetStringTypeA"},
    };
    for (const Case& c : cases) {
        const ChildResult r = RunChild(std::string("inject=") + c.request,
                                       ProbeFile("runtime_probe.dll"));
        CHECK(r.started);
        CHECK_EQ(r.exitCode, 0u);
        const size_t split = r.out.find('\n');
        const std::string attach = r.out.substr(0, split);
        const std::string detach = split == std::string::npos ? "" : r.out.substr(split + 1);
        const std::string attachHead = "attach=" + std::to_string(c.attached) + " calls: ";
        if (attach.compare(0, attachHead.size(), attachHead) != 0)
            std::fprintf(stderr, "%s: %s\n", c.request, attach.c_str());
        CHECK(attach.compare(0, attachHead.size(), attachHead) == 0);
        const std::string calls = attach.substr(attach.find(':') + 2);
        if (!c.exact.empty()) CHECK_STREQ(calls.c_str(), c.exact.c_str());
        std::vector<std::string> log = Words(calls);
        if (c.after) {
            size_t at = 0;
            while (at < log.size() && log[at].back() != '!') ++at;
            CHECK(at < log.size());
            for (const std::string& name : Words(c.after)) {
                while (at < log.size() && log[at] != name) ++at;
                if (at == log.size())
                    std::fprintf(stderr, "%s: no %s after the failure\n", c.request, name.c_str());
                CHECK(at < log.size());
            }
        }
        // A complete start-up is undone by detach; an incomplete one leaves detach nothing.
        const std::string detachHead = c.attached ? "detach=1 calls: " : "detach=0 calls:\n";
        CHECK(detach.compare(0, detachHead.size(), detachHead) == 0);
        for (const std::string& call : Words(detach.substr(detach.find(':') + 1)))
            log.push_back(call);
        for (std::string& call : log)
            if (call.back() == '!') call = "failed " + call;  // a failed call acquired nothing
        ExpectBalanced(log, c.request);
    }
}

}  // namespace rt
