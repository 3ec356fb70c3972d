// Test-only exports of runtime_probe.dll, a DLL built from the plug-in's runtime sources with
// the same entry routine, so that a Windows test program can reach the runtime's internals.
// Built a second time with PROBE_FAULTING_INITIALISER as runtime_probe_badinit.dll, whose
// start-up meets a static initialiser that faults.
#include "../../pixlet/runtime/kernel.h"
#include "../../pixlet/runtime/runtime.h"

using namespace runtime;

// C linkage leaves parameter types out of the exported names, so a signature changed here must
// also be changed in the function pointer types the tests call through.
#define PROBE extern "C" __declspec(dllexport)

// A static object: its constructor runs at start-up, its destructor (registered by the
// compiler through atexit) at shut-down, where it calls the hook a test left here.
namespace {
typedef void (*DestructorHook)(void);
// Counts over the whole time the DLL stays loaded: a detach and a new attach through ProbeEntry
// leave it at 2, since nothing resets it.
int witnessConstructed;
DestructorHook destructorHook;
struct Witness {
    Witness() { ++witnessConstructed; }
    ~Witness() {
#ifdef PROBE_FAULTING_INITIALISER
        const char text[] = "probe: witness destroyed\r\n";
        // The length leaves out the terminating null.
        WriteMessage(text, sizeof text - 1);
#endif
        if (destructorHook) destructorHook();
    }
};
// Must stay defined above the faulting object: initialisers in one source file run in order of
// definition, so this destructor is already registered when the fault comes.
Witness witness;

#ifdef PROBE_FAULTING_INITIALISER
// Null from static initialisation. The pointer itself is volatile, so the compiler must read it at
// run time and cannot assume its value and drop the store.
int* volatile nowhere;
struct Faulty {
    Faulty() { *nowhere = 1; }
};
Faulty faulty;
#endif
}  // namespace

PROBE int ProbeConstructed() { return witnessConstructed; }
PROBE void ProbeSetDestructorHook(DestructorHook hook) { destructorHook = hook; }

extern "C" int __stdcall PixletDllEntry(void*, unsigned long, void*);
// Calls the entry routine directly, behind the loader's back: after a detach sent this way the
// module stays mapped, and FreeLibrary still sends its own. Tests that detach therefore attach
// again before they end.
PROBE int ProbeEntry(unsigned long reason) { return PixletDllEntry(nullptr, reason, nullptr); }
PROBE int ProbeAttached() { return Attached(); }
PROBE uint32_t ProbeVersion() { return WindowsVersion(); }
PROBE int ProbePreferWide() { return PreferWide(); }

PROBE void* ProbeAllocate(uint32_t bytes) { return Allocate(bytes); }
PROBE void* ProbeReallocate(void* block, uint32_t bytes) { return Reallocate(block, bytes); }
PROBE void ProbeRelease(void* block) { Release(block); }
PROBE uint32_t ProbeBlockSize(void* block) { return BlockSize(block); }
PROBE int ProbeIsLarge(void* block) { return IsLargeBlock(block); }
PROBE uint32_t ProbeLiveLargeBlocks() { return LiveLargeBlocks(); }

PROBE int ProbeHasThreadData() { return PeekThreadData() != nullptr; }
// Makes the record when the thread has none, so a test must call ProbeHasThreadData first to see
// whether one was there.
PROBE uint32_t ProbeThreadId() { return CurrentThreadData()->threadId; }
PROBE uint32_t ProbeLastError() { return CurrentThreadData()->lastError; }
PROBE void ProbeSetLastError(uint32_t code) { SetLastRuntimeError(code); }
PROBE uint32_t ProbeLiveThreadData() { return LiveThreadData(); }
PROBE void ProbeLock(int id) { Lock(static_cast<LockId>(id)); }
PROBE void ProbeUnlock(int id) { Unlock(static_cast<LockId>(id)); }

PROBE const char* ProbeCommandLine() { return CommandLine(); }
PROBE const char* ProbeProgramName() { return ProgramName(); }
PROBE const char* ProbeGetEnv(const char* name) { return GetEnvironmentValue(name); }
PROBE uint32_t ProbeEnvCount() { return EnvironmentCount(); }
PROBE const char* ProbeEnvEntry(uint32_t i) { return EnvironmentEntry(i); }
// The caller owns the returned block and gives it back through ProbeRelease.
PROBE char* ProbeEnvBlockWide() { return EnvironmentBlockFromWide(); }
PROBE char* ProbeEnvBlockAnsi() { return EnvironmentBlockFromAnsi(); }

PROBE uint32_t ProbeCodePage() { return CurrentCodePage(); }
PROBE uint32_t ProbeMaxCharSize() { return MaxCharSize(); }
PROBE int ProbeIsLeadByte(int c) { return IsLeadByte(static_cast<uint8_t>(c)); }
// The cast keeps the low eight bits, so 0x141 is looked up as 0x41 and -1 as 0xFF.
PROBE int ProbeCharType(int c) { return CharType(static_cast<uint8_t>(c)); }
PROBE int ProbeToUpper(int c) { return ToUpper(static_cast<uint8_t>(c)); }
PROBE int ProbeToLower(int c) { return ToLower(static_cast<uint8_t>(c)); }
PROBE int ProbeTypeSource() { return CharTypeSource(); }
PROBE int ProbeCaseSource() { return CaseMapSource(); }
// The caller picks the builder, whatever start-up chose, so both can be compared on one system.
PROBE int ProbeCharTypes(int wide, const uint8_t* bytes, uint16_t* types) {
    return wide ? CharTypesWide(CurrentCodePage(), bytes, types) : CharTypesAnsi(bytes, types);
}
PROBE int ProbeCaseMap(int wide, uint32_t flags, const uint8_t* bytes, uint8_t* mapped) {
    return wide ? CaseMapWide(CurrentCodePage(), flags, bytes, mapped)
                : CaseMapAnsi(flags, bytes, mapped);
}
PROBE uint32_t ProbeToConsole(const char* text, uint32_t length, char* target, uint32_t capacity) {
    return ToConsoleCodePage(text, length, target, capacity);
}

PROBE void* ProbeStdHandle(int slot) { return StdHandle(static_cast<StdSlot>(slot)); }
PROBE uint32_t ProbeStdFileType(int slot) { return StdFileType(static_cast<StdSlot>(slot)); }
PROBE int ProbeWriteMessage(const char* text, uint32_t length) {
    return WriteMessage(text, length);
}

PROBE uint32_t ProbeGuardedCall(GuardedRoutine fn, void* arg) { return GuardedCall(fn, arg); }
PROBE int ProbeAtExit(void (*routine)(void)) { return atexit(routine); }
PROBE uint32_t ProbeExitCount() { return ExitRoutineCount(); }
// The capacity includes the terminating null: 10 gives 9 characters and the null, and 0 writes
// nothing.
PROBE uint32_t ProbeFatalMessage(int code, char* target, uint32_t capacity) {
    return FormatFatalMessage(static_cast<FatalCode>(code), target, capacity);
}
PROBE void ProbeFatal() { Fatal(kFatalThreadData); }
PROBE void ProbeAbort() { Abort(kFatalHeapCorrupt); }
// Releases a block whose header was overwritten: the heap's check stops the process.
PROBE void ProbeReleaseCorrupt() {
    auto* block = static_cast<uint32_t*>(Allocate(32));
    // Elements are four bytes wide, so index -4 is 16 bytes before the address Allocate returned.
    block[-4] = 0xDEADBEEF;
    Release(block);
}
