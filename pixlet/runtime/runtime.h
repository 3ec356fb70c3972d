// The plug-in's own small language runtime: what the entry routine builds at process attach
// and tears down at process detach. The codec's four exports use none of it; they keep working
// when this start-up has failed or never ran.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace runtime {

// Memory (heap.cpp). Blocks of kLargeBlock bytes or more come straight from the virtual
// memory calls; smaller ones from the runtime's private heap.
constexpr uint32_t kLargeBlock = 256 * 1024;
bool HeapStartUp();   // HeapCreate(0, 4096, 0); false when it gives no heap
void HeapShutDown();  // releases the large blocks still alive, then destroys the heap
bool HeapReady();
void* Allocate(uint32_t bytes);                 // null, and kErrorNoMemory, when out of memory
void* AllocateUnrecorded(uint32_t bytes);       // the same without recording the error
void* Reallocate(void* block, uint32_t bytes);  // null (block kept) when out of memory
void Release(void* block);                      // null is ignored
uint32_t BlockSize(const void* block);
bool IsLargeBlock(const void* block);
uint32_t LiveLargeBlocks();
void CopyBytes(void* target, const void* source, uint32_t bytes);
void FillBytes(void* target, uint8_t value, uint32_t bytes);

// Locks (locks.cpp).
enum LockId { kLockHeap, kLockThreads, kLockExit, kLockOutput, kLockCount };
void LocksStartUp();
void LocksShutDown();
void Lock(LockId id);
void Unlock(LockId id);

// Per-thread data (thread_data.cpp).
struct ThreadData {
    uint32_t threadId;   // GetCurrentThreadId of the owner
    uint32_t lastError;  // the runtime's last error code on this thread (kError*)
};
enum : uint32_t { kErrorNone = 0, kErrorNoMemory = 12, kErrorNotFound = 2 };
bool ThreadsStartUp();            // slot plus the calling thread's data; false on failure
void ThreadsShutDown();           // the calling thread's data and the slot
void ThreadAttach();              // data for a new thread (made lazily if this fails)
void ThreadDetach();              // frees the calling thread's data
ThreadData* CurrentThreadData();  // creates it when missing; fatal when that fails
ThreadData* PeekThreadData();     // null when the calling thread has none
void SetLastRuntimeError(uint32_t code);
uint32_t LiveThreadData();  // records of all threads not yet freed

// Standard handles and messages (handles.cpp).
enum StdSlot { kStdIn, kStdOut, kStdErr, kStdSlots };
enum MessageRoute { kRouteNone, kRouteStdError, kRouteDebugger };
void HandlesStartUp();
void HandlesShutDown();
void* StdHandle(StdSlot slot);       // null when the slot is not usable
uint32_t StdFileType(StdSlot slot);  // kFileType*
MessageRoute WriteMessage(const char* text, uint32_t length);

// Code page and character types (code_page.cpp).
enum : uint16_t {  // CT_CTYPE1 bits
    kCharUpper = 0x01,
    kCharLower = 0x02,
    kCharDigit = 0x04,
    kCharSpace = 0x08,
    kCharPunct = 0x10,
    kCharControl = 0x20,
    kCharBlank = 0x40,
    kCharHex = 0x80,
    kCharAlpha = 0x100
};
enum TableSource { kTablesBuiltIn, kTablesWide, kTablesAnsi };
void CodePageStartUp(bool preferWide);
uint32_t CurrentCodePage();
uint32_t MaxCharSize();
bool IsLeadByte(uint8_t c);
uint16_t CharType(uint8_t c);
uint8_t ToUpper(uint8_t c);
uint8_t ToLower(uint8_t c);
TableSource CharTypeSource();
TableSource CaseMapSource();
// The table builders. `bytes` holds the 256 byte values, each at its own index, with the
// lead bytes of a double-byte code page replaced by spaces; each gives false when the
// kernel's calls fail.
bool CharTypesWide(uint32_t codePage, const uint8_t* bytes, uint16_t* types);
bool CharTypesAnsi(const uint8_t* bytes, uint16_t* types);
bool CaseMapWide(uint32_t codePage, uint32_t mapFlags, const uint8_t* bytes, uint8_t* mapped);
bool CaseMapAnsi(uint32_t mapFlags, const uint8_t* bytes, uint8_t* mapped);
// Converts ANSI text to the console's OEM code page; returns the bytes written to target.
uint32_t ToConsoleCodePage(const char* text, uint32_t length, char* target, uint32_t capacity);

// Command line, environment and program name (environment.cpp).
bool EnvironmentStartUp(bool preferWide);
void EnvironmentShutDown();
const char* CommandLine();
const char* ProgramName();
uint32_t EnvironmentCount();
const char* EnvironmentEntry(uint32_t index);
const char* GetEnvironmentValue(const char* name);  // null when absent
char* EnvironmentBlockFromWide();                   // heap copy of the 8-bit block, or null
char* EnvironmentBlockFromAnsi();

// Guarded calls (guard.cpp): runs fn(arg) under a structured-exception frame. Returns 0 when
// fn returned, otherwise the exception code, after unwinding every frame fn left behind.
typedef void (*GuardedRoutine)(void* arg);
uint32_t GuardedCall(GuardedRoutine fn, void* arg);

// Initialisers, exit routines and the fatal-error path (exit.cpp).
bool RunConstructors();  // false when one of them raised an exception
void RunExitRoutines();  // routines registered with atexit, last first, then destructors
void ExitShutDown();     // frees the exit-routine table
uint32_t ExitRoutineCount();
enum : uint32_t { kFatalExitCode = 255, kAbortExitCode = 3 };
enum FatalCode : uint32_t { kFatalThreadData = 1, kFatalHeapCorrupt = 2 };
[[noreturn]] void Fatal(FatalCode code);  // message, then ExitProcess(255)
[[noreturn]] void Abort(FatalCode code);  // message, then TerminateProcess(3)
// The message that Fatal and Abort write, ended by a zero byte; returns its length.
uint32_t FormatFatalMessage(FatalCode code, char* target, uint32_t capacity);

// Start-up state (entry.cpp).
bool Attached();
uint32_t WindowsVersion();  // what GetVersion gave at attach
bool PreferWide();          // true on the NT family: the W forms of the calls work there

}  // namespace runtime

// Registers a routine to run at shut-down (exit.cpp); the compiler registers the destructors
// of static objects through it.
extern "C" int atexit(void (*routine)(void));
