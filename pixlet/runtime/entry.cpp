// The library's entry routine, which is the runtime's start-up and shut-down.
//
// Process attach asks for the version, then creates the runtime's heap; without a heap it
// returns FALSE at once, having called nothing else (under the substitute kernel libraries
// this is what happens). With a heap it builds the locks, the per-thread data, the standard
// handles, the code-page tables and the copies of the command line and environment, runs the
// static initialisers, and returns TRUE. Detach undoes all of it. Before a complete start-up
// detach returns FALSE and the thread notifications return TRUE, all without a kernel call.
#include "kernel.h"
#include "runtime.h"

namespace runtime {
namespace {

constexpr unsigned long kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2,
                        kThreadDetach = 3;
constexpr uint32_t kWin9xFamily = 0x80000000u;  // GetVersion's top bit

// How far start-up got; shut-down undoes the stages in reverse.
enum Stage { kNothing, kHeap, kLocks, kThreads, kTables, kEnvironment, kComplete };
Stage stage = kNothing;
uint32_t version;

void TearDown() {
    if (stage >= kComplete) RunExitRoutines();
    if (stage >= kEnvironment) {
        ExitShutDown();
        EnvironmentShutDown();
    }
    if (stage >= kTables) HandlesShutDown();
    if (stage >= kThreads) ThreadsShutDown();
    if (stage >= kLocks) LocksShutDown();
    if (stage >= kHeap) HeapShutDown();
    stage = kNothing;
}

int StartUp() {
    if (stage == kComplete) return 1;  // a repeated attach finds everything built
    version = GetVersion();
    if (!HeapStartUp()) return 0;
    stage = kHeap;
    LocksStartUp();
    stage = kLocks;
    if (!ThreadsStartUp()) {
        TearDown();
        return 0;
    }
    stage = kThreads;
    HandlesStartUp();
    CodePageStartUp(PreferWide());
    stage = kTables;
    if (!EnvironmentStartUp(PreferWide())) {
        stage = kEnvironment;  // what it built is released with the rest
        TearDown();
        return 0;
    }
    stage = kEnvironment;
    if (!RunConstructors()) {
        stage = kComplete;  // run the exit routines the constructors that did run registered
        TearDown();
        return 0;
    }
    stage = kComplete;
    return 1;
}

int ShutDown() {
    if (stage != kComplete) return 0;
    TearDown();
    return 1;
}

}  // namespace

bool Attached() { return stage == kComplete; }
uint32_t WindowsVersion() { return version; }
bool PreferWide() { return !(version & kWin9xFamily); }

}  // namespace runtime

extern "C" int __stdcall PixletDllEntry(void* module, unsigned long reason, void* reserved) {
    using namespace runtime;
    (void)module;
    (void)reserved;
    if (reason == kProcessAttach) return StartUp();
    if (reason == kProcessDetach) return ShutDown();
    if (reason == kThreadAttach || reason == kThreadDetach) {
        if (Attached()) {
            if (reason == kThreadAttach) ThreadAttach();
            else ThreadDetach();
        }
        return 1;
    }
    return 1;  // the loader sends no other notification; accept it and do nothing
}
