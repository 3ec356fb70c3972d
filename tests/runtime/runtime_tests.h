// What the runtime's Windows tests share: the probe DLL's exports, the test groups, the
// kernel-side observations (heaps, thread-local slots) and child processes of this program.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../../pixlet/runtime/runtime.h"
#include "check_harness.h"

namespace rt {

// Where the DLLs are: pixlet.dll, and the folder holding the probe DLLs.
struct Setup {
    std::string pixletDll;
    std::string probeDir;
    std::string self;  // this program, for child processes
    // The kernel reports a version of the Windows 95 family (GetVersion's top bit): Wine
    // does for a program configured so, which the win9x group is run as.
    bool windows95Family = false;
};
const Setup& TheSetup();
std::string ProbeFile(const char* name);  // a file in probeDir

// The probe's exports, looked up by name; a missing one fails the check that loads them.
#define RT_PROBE_EXPORTS(X)                                        \
  X(int, Constructed, ())                                          \
  X(void, SetDestructorHook, (void (*)(void)))                     \
  X(int, Entry, (unsigned long))                                   \
  X(int, Attached, ())                                             \
  X(uint32_t, Version, ())                                         \
  X(int, PreferWide, ())                                           \
  X(void*, Allocate, (uint32_t))                                   \
  X(void*, Reallocate, (void*, uint32_t))                          \
  X(void, Release, (void*))                                        \
  X(uint32_t, BlockSize, (void*))                                  \
  X(int, IsLarge, (void*))                                         \
  X(uint32_t, LiveLargeBlocks, ())                                 \
  X(int, HasThreadData, ())                                        \
  X(uint32_t, ThreadId, ())                                        \
  X(uint32_t, LastError, ())                                       \
  X(void, SetLastError, (uint32_t))                                \
  X(uint32_t, LiveThreadData, ())                                  \
  X(void, Lock, (int))                                             \
  X(void, Unlock, (int))                                           \
  X(const char*, CommandLine, ())                                  \
  X(const char*, ProgramName, ())                                  \
  X(const char*, GetEnv, (const char*))                            \
  X(uint32_t, EnvCount, ())                                        \
  X(const char*, EnvEntry, (uint32_t))                             \
  X(char*, EnvBlockWide, ())                                       \
  X(char*, EnvBlockAnsi, ())                                       \
  X(uint32_t, CodePage, ())                                        \
  X(uint32_t, MaxCharSize, ())                                     \
  X(int, IsLeadByte, (int))                                        \
  X(int, CharType, (int))                                          \
  X(int, ToUpper, (int))                                           \
  X(int, ToLower, (int))                                           \
  X(int, TypeSource, ())                                           \
  X(int, CaseSource, ())                                           \
  X(int, CharTypes, (int, const uint8_t*, uint16_t*))              \
  X(int, CaseMap, (int, uint32_t, const uint8_t*, uint8_t*))       \
  X(uint32_t, ToConsole, (const char*, uint32_t, char*, uint32_t)) \
  X(void*, StdHandle, (int))                                       \
  X(uint32_t, StdFileType, (int))                                  \
  X(int, WriteMessage, (const char*, uint32_t))                    \
  X(uint32_t, GuardedCall, (void (*)(void*), void*))               \
  X(int, AtExit, (void (*)(void)))                                 \
  X(uint32_t, ExitCount, ())                                       \
  X(uint32_t, FatalMessage, (int, char*, uint32_t))                \
  X(void, Fatal, ())                                               \
  X(void, Abort, ())                                               \
  X(void, ReleaseCorrupt, ())

struct Probe {
    HMODULE module = nullptr;
#define RT_PROBE_FIELD(result, name, args) result(*name) args = nullptr;
    RT_PROBE_EXPORTS(RT_PROBE_FIELD)
#undef RT_PROBE_FIELD
};

// Loads runtime_probe.dll (its start-up runs) and looks up every export.
bool LoadProbe(Probe& probe, const std::string& file);

// The runtime's enumerations, which the probe passes as plain integers.
using runtime::kCharAlpha;
using runtime::kCharBlank;
using runtime::kCharControl;
using runtime::kCharDigit;
using runtime::kCharHex;
using runtime::kCharLower;
using runtime::kCharPunct;
using runtime::kCharSpace;
using runtime::kCharUpper;
using runtime::kLockExit;
using runtime::kStdErr;
using runtime::kTablesAnsi;
using runtime::kTablesWide;

// How many heaps the process has: each start-up of the runtime creates one.
DWORD HeapCount();
// The thread-local slot that TlsAlloc gives next (it is freed again at once).
DWORD NextTlsSlot();

// A child process of this program: `runtime_tests child <mode> <probe dll>`.
struct ChildOptions {
    bool stdErrorUsable = true;  // false: the child's standard error is INVALID_HANDLE_VALUE
    // The handle table a parent runtime passes in STARTUPINFOA.lpReserved2:
    enum Table { kNoTable, kTableErrorToSide, kTableClaimsTooMuch } table = kNoTable;
};
struct ChildResult {
    bool started = false;
    DWORD exitCode = 0;
    std::string out, err, side;  // standard output, standard error, the table's pipe
};
ChildResult RunChild(const std::string& mode, const std::string& probeFile,
                     const ChildOptions& options = ChildOptions());
int ChildMain(const std::string& mode, const std::string& probeFile);
int CoverageChild(const std::string& probeFile);
int InjectChild(const std::string& request, const std::string& probeFile);
void EveryRuntimeImportIsCalled();
void FailingKernelCallsDuringStartUp();
int LostRecordChild(const std::string& probeFile);
void FatalWhenAThreadRecordCannotBeMade();

// The groups.
extern const pixtest::NamedTest kPixletTests[];
extern const size_t kPixletTestCount;
extern const pixtest::NamedTest kInternalTests[];
extern const size_t kInternalTestCount;
extern const pixtest::NamedTest kProcessTests[];
extern const size_t kProcessTestCount;

}  // namespace rt
