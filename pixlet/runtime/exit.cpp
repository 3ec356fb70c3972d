// Static initialisers, exit routines and the fatal-error path. Start-up runs the image's
// constructors; routines registered with atexit (the compiler registers the destructors of
// static objects that way) run at shut-down, last registered first, each under a guard so one
// that faults does not stop the others. A fatal error writes one message and ends the
// process: Fatal through ExitProcess, Abort, for corrupted state, through TerminateProcess.
#include "kernel.h"
#include "runtime.h"

// The linker's lists of static constructors and destructors: a -1 word, the routines, a 0.
extern "C" void (*__CTOR_LIST__[])(void);
extern "C" void (*__DTOR_LIST__[])(void);

namespace runtime {
namespace {

typedef void (*ExitRoutine)(void);
constexpr uint32_t kFirstTableSize = 8;

ExitRoutine* exitRoutines;
uint32_t exitCount;
uint32_t exitCapacity;
uint32_t fatalThread;
bool fatalActive;

void CallRoutine(void* routine) { reinterpret_cast<ExitRoutine>(routine)(); }

uint32_t RunGuarded(ExitRoutine routine) {
    return GuardedCall(CallRoutine, reinterpret_cast<void*>(routine));
}

void ReportFault(const char* what, uint32_t code) {
    char text[96];
    uint32_t n = 0;
    for (const char* p = what; *p && n < 80; ++p) text[n++] = *p;
    const char* hex = "0123456789ABCDEF";
    text[n++] = ' ';
    text[n++] = '0';
    text[n++] = 'x';
    for (int shift = 28; shift >= 0; shift -= 4) text[n++] = hex[(code >> shift) & 15];
    text[n++] = '\r';
    text[n++] = '\n';
    WriteMessage(text, n);
}

uint32_t Append(char* target, uint32_t at, uint32_t capacity, const char* text) {
    while (*text && at + 1 < capacity) target[at++] = *text++;
    return at;
}

[[noreturn]] void EndProcess(FatalCode code, uint32_t exitCode, bool terminate) {
    const uint32_t self = GetCurrentThreadId();
    // A fatal error met while reporting one on the same thread ends the process at once.
    if (!(fatalActive && fatalThread == self)) {
        fatalActive = true;
        fatalThread = self;
        static char message[512];
        WriteMessage(message, FormatFatalMessage(code, message, sizeof message));
    }
    if (terminate) TerminateProcess(GetCurrentProcess(), exitCode);
    ExitProcess(exitCode);  // also where TerminateProcess did not end the process
}

}  // namespace

bool RunConstructors() {
    uint32_t count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    // Constructors run last listed first, as the compiler's own start-up runs them.
    for (uint32_t i = count; i >= 1; --i) {
        if (const uint32_t fault = RunGuarded(__CTOR_LIST__[i])) {
            ReportFault("pixlet: exception in a static initialiser:", fault);
            return false;
        }
    }
    return true;
}

void RunExitRoutines() {
    for (;;) {
        Lock(kLockExit);
        ExitRoutine routine = exitCount ? exitRoutines[--exitCount] : nullptr;
        Unlock(kLockExit);
        if (!routine) break;
        if (const uint32_t fault = RunGuarded(routine))
            ReportFault("pixlet: exception in an exit routine:", fault);
    }
    for (uint32_t i = 1; __DTOR_LIST__[i]; ++i)
        if (const uint32_t fault = RunGuarded(__DTOR_LIST__[i]))
            ReportFault("pixlet: exception in a static destructor:", fault);
}

void ExitShutDown() {
    Release(exitRoutines);
    exitRoutines = nullptr;
    exitCount = exitCapacity = 0;
}

uint32_t ExitRoutineCount() { return exitCount; }

namespace {
const char* FatalText(FatalCode code) {
    switch (code) {
        case kFatalThreadData:
            return "no memory for this thread's runtime data";
        case kFatalHeapCorrupt:
            return "a heap block's header is damaged";
    }
    return "unknown fatal error";
}
}  // namespace

uint32_t FormatFatalMessage(FatalCode code, char* target, uint32_t capacity) {
    if (!capacity) return 0;
    const char number[3] = {static_cast<char>('0' + code / 10 % 10),
                            static_cast<char>('0' + code % 10), 0};
    uint32_t n = Append(target, 0, capacity, "pixlet runtime: fatal error ");
    n = Append(target, n, capacity, number[0] == '0' ? number + 1 : number);
    n = Append(target, n, capacity, ": ");
    n = Append(target, n, capacity, FatalText(code));
    n = Append(target, n, capacity, " (program ");
    n = Append(target, n, capacity, ProgramName()[0] ? ProgramName() : "unknown");
    n = Append(target, n, capacity, ")\r\n");
    target[n] = 0;
    return n;
}

void Fatal(FatalCode code) { EndProcess(code, kFatalExitCode, false); }
void Abort(FatalCode code) { EndProcess(code, kAbortExitCode, true); }

}  // namespace runtime

// Registers a routine to run when the runtime shuts down. 0 on success, -1 when the runtime
// has no heap (its start-up failed or has not run) or no memory for the table.
extern "C" int atexit(void (*routine)(void)) {
    using namespace runtime;
    if (!routine || !HeapReady()) return -1;
    int result = 0;
    Lock(kLockExit);
    if (exitCount == exitCapacity) {
        const uint32_t grown = exitCapacity ? exitCapacity * 2 : kFirstTableSize;
        auto* table = static_cast<ExitRoutine*>(
            Reallocate(exitRoutines, grown * sizeof(ExitRoutine)));
        if (table) {
            exitRoutines = table;
            exitCapacity = grown;
        } else {
            result = -1;
        }
    }
    if (result == 0) exitRoutines[exitCount++] = routine;
    Unlock(kLockExit);
    return result;
}
