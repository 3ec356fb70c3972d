// The runtime's own paths, reached through runtime_probe.dll in this process: start-up and
// the entry routine's notifications, the heap, per-thread data, locks, the command line and
// environment, the code-page tables, guarded calls, exit routines and the fatal message.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime_tests.h"

namespace rt {
namespace {

// The probe loaded for one test; unloading it must give back the heap it built.
class Session {
public:
    Session() : heaps_(HeapCount()), slot_(NextTlsSlot()) {
        ok_ = LoadProbe(probe_, ProbeFile("runtime_probe.dll"));
        CHECK(ok_);
    }
    ~Session() {
        if (!probe_.module) return;
        CHECK(FreeLibrary(probe_.module));
        CHECK(GetModuleHandleA("runtime_probe.dll") == nullptr);
        CHECK_EQ(HeapCount(), heaps_);
        CHECK_EQ(NextTlsSlot(), slot_);
    }
    bool ok() const { return ok_; }
    const Probe& p() const { return probe_; }
    DWORD heapsBefore() const { return heaps_; }
    DWORD slotBefore() const { return slot_; }

private:
    Probe probe_;
    DWORD heaps_, slot_;
    bool ok_ = false;
};

bool Released(const void* address) {
    MEMORY_BASIC_INFORMATION info = {};
    return VirtualQuery(address, &info, sizeof info) && info.State == MEM_FREE;
}

void Fill(void* block, uint32_t bytes, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(block);
    for (uint32_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
}

bool Holds(const void* block, uint32_t bytes, uint8_t seed) {
    const auto* b = static_cast<const uint8_t*>(block);
    for (uint32_t i = 0; i < bytes; ++i)
        if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
    return true;
}

constexpr uint32_t kLarge = 256 * 1024;  // the runtime's large-block threshold
constexpr uint32_t kErrorNoMemory = 12, kErrorNotFound = 2;

// ---- start-up and the entry routine ----

void StartUpBuildsEverything() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    CHECK_EQ(p.Attached(), 1);
    CHECK_EQ(p.Constructed(), 1);  // static initialisers ran once
    CHECK_EQ(p.ExitCount(), 1u);   // the witness's destructor is registered
    CHECK_EQ(p.Version(), GetVersion());
    CHECK_EQ(p.PreferWide(), (GetVersion() & 0x80000000u) ? 0 : 1);
    CHECK_EQ(HeapCount(), s.heapsBefore() + 1);
    CHECK(NextTlsSlot() != s.slotBefore());
    CHECK_EQ(p.HasThreadData(), 1);
    CHECK_EQ(p.ThreadId(), GetCurrentThreadId());
    CHECK_EQ(p.LiveThreadData(), 1u);
    CHECK_EQ(p.LastError(), 0u);
    // The NT family takes the tables from the wide calls, the Windows 95 family from the
    // 8-bit ones.
    CHECK_EQ(p.PreferWide(), TheSetup().windows95Family ? 0 : 1);
    const int source = TheSetup().windows95Family ? kTablesAnsi : kTablesWide;
    CHECK_EQ(p.TypeSource(), source);
    CHECK_EQ(p.CaseSource(), source);
    CHECK_EQ(p.CodePage(), GetACP());
}

void EntryReasonsAfterAndBeforeStartUp() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    // Attached: thread detach frees this thread's record, thread attach makes a new one.
    CHECK_EQ(p.Entry(DLL_THREAD_DETACH), 1);
    CHECK_EQ(p.HasThreadData(), 0);
    CHECK_EQ(p.LiveThreadData(), 0u);
    CHECK_EQ(p.Entry(DLL_THREAD_ATTACH), 1);
    CHECK_EQ(p.HasThreadData(), 1);
    CHECK_EQ(p.LiveThreadData(), 1u);
    // A repeated attach builds nothing more.
    CHECK_EQ(p.Entry(DLL_PROCESS_ATTACH), 1);
    CHECK_EQ(HeapCount(), s.heapsBefore() + 1);
    CHECK_EQ(p.Constructed(), 1);

    // Detach tears everything down.
    CHECK_EQ(p.Entry(DLL_PROCESS_DETACH), 1);
    CHECK_EQ(p.Attached(), 0);
    CHECK_EQ(HeapCount(), s.heapsBefore());
    CHECK_EQ(NextTlsSlot(), s.slotBefore());
    CHECK_EQ(p.ExitCount(), 0u);
    // Without a complete start-up: detach FALSE, the thread reasons TRUE, nothing built.
    CHECK_EQ(p.Entry(DLL_PROCESS_DETACH), 0);
    CHECK_EQ(p.Entry(DLL_THREAD_ATTACH), 1);
    CHECK_EQ(p.HasThreadData(), 0);
    CHECK_EQ(p.Entry(DLL_THREAD_DETACH), 1);
    CHECK_EQ(HeapCount(), s.heapsBefore());
    CHECK_EQ(p.AtExit(+[] {}), -1);  // no heap, no exit-routine table

    // And it starts again.
    CHECK_EQ(p.Entry(DLL_PROCESS_ATTACH), 1);
    CHECK_EQ(p.Attached(), 1);
    CHECK_EQ(p.Constructed(), 2);
    CHECK_EQ(HeapCount(), s.heapsBefore() + 1);
    CHECK_EQ(p.HasThreadData(), 1);
}

// ---- heap ----

void HeapSmallAndLargeBlocks() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    struct Case {
        uint32_t bytes;
        bool large;
    } cases[] = {{0, false},     {1, false},         {100, false},          {kLarge - 1, false},
                 {kLarge, true}, {kLarge + 1, true}, {3 * kLarge + 5, true}};
    for (const Case& c : cases) {
        void* block = p.Allocate(c.bytes);
        CHECK(block != nullptr);
        if (!block) continue;
        CHECK_EQ(p.BlockSize(block), c.bytes);
        CHECK_EQ(p.IsLarge(block), c.large ? 1 : 0);
        CHECK_EQ(p.LiveLargeBlocks(), c.large ? 1u : 0u);
        Fill(block, c.bytes, 3);
        CHECK(Holds(block, c.bytes, 3));
        p.Release(block);
        CHECK_EQ(p.LiveLargeBlocks(), 0u);
        if (c.large) CHECK(Released(block));
    }
    p.Release(nullptr);  // ignored
}

void HeapReallocateKeepsContents() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    // small -> small -> large -> large -> small: the first bytes survive every move.
    const uint32_t sizes[] = {40, 1000, kLarge + 100, 2 * kLarge, 64};
    void* block = p.Reallocate(nullptr, 16);  // null: a fresh block
    CHECK(block != nullptr);
    if (!block) return;
    Fill(block, 16, 9);
    uint32_t kept = 16;
    for (uint32_t size : sizes) {
        void* previous = block;
        const bool wasLarge = p.IsLarge(previous);
        block = p.Reallocate(block, size);
        CHECK(block != nullptr);
        if (!block) return;
        CHECK_EQ(p.BlockSize(block), size);
        CHECK_EQ(p.IsLarge(block), size >= kLarge ? 1 : 0);
        CHECK(Holds(block, kept < size ? kept : size, 9));
        if (wasLarge && block != previous) CHECK(Released(previous));
        kept = size;
        Fill(block, kept, 9);
        CHECK_EQ(p.LiveLargeBlocks(), size >= kLarge ? 1u : 0u);
    }
    p.Release(block);
}

void HeapOutOfMemory() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    // Requests that cannot fit a header and page rounding in 32 bits, or that the system
    // cannot give: null and the no-memory error, never a short block.
    for (uint32_t bytes : {0xFFFFFFFFu, 0xFFFFF000u, 0xFFFFEFF0u, 0xC0000000u}) {
        p.SetLastError(0);
        CHECK(p.Allocate(bytes) == nullptr);
        CHECK_EQ(p.LastError(), kErrorNoMemory);
    }
    void* block = p.Allocate(100);
    Fill(block, 100, 1);
    for (uint32_t bytes : {0xFFFFFFFFu, 0xC0000000u}) {
        p.SetLastError(0);
        CHECK(p.Reallocate(block, bytes) == nullptr);  // the block stays as it was
        CHECK_EQ(p.LastError(), kErrorNoMemory);
        CHECK_EQ(p.BlockSize(block), 100u);
        CHECK(Holds(block, 100, 1));
    }
    p.Release(block);
    CHECK_EQ(p.LiveLargeBlocks(), 0u);
}

void ShutDownReleasesLargeBlocks() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    void* a = p.Allocate(kLarge);
    void* b = p.Allocate(5 * kLarge);
    CHECK(a && b);
    CHECK_EQ(p.LiveLargeBlocks(), 2u);
    CHECK_EQ(p.Entry(DLL_PROCESS_DETACH), 1);
    CHECK(Released(a));
    CHECK(Released(b));
    CHECK_EQ(p.LiveLargeBlocks(), 0u);
    CHECK_EQ(p.Entry(DLL_PROCESS_ATTACH), 1);
}

// ---- per-thread data and locks ----

struct ThreadView {
    const Probe* p;
    HANDLE started, go;
    int hadDataAtStart;
    uint32_t id, expectedId, lastError, liveWhileRunning;
};

DWORD WINAPI LookAtThreadData(void* arg) {
    auto* v = static_cast<ThreadView*>(arg);
    if (v->started) SetEvent(v->started);
    if (v->go) WaitForSingleObject(v->go, INFINITE);
    v->hadDataAtStart = v->p->HasThreadData();
    v->id = v->p->ThreadId();  // made here when the thread had none
    v->expectedId = GetCurrentThreadId();
    v->lastError = v->p->LastError();
    v->liveWhileRunning = v->p->LiveThreadData();
    return 0;
}

void Join(HANDLE thread) {
    CHECK(thread != nullptr);
    if (!thread) return;
    CHECK_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

void ThreadDataFollowsThreads() {
    // A thread that exists before the load gets no attach notification: its record is made
    // when it first needs one, and freed by its detach notification all the same.
    ThreadView before = {};
    before.started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    before.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE early = CreateThread(nullptr, 0, LookAtThreadData, &before, 0, nullptr);
    WaitForSingleObject(before.started, INFINITE);  // it runs, so its notifications are past
    CloseHandle(before.started);
    Session s;
    if (!s.ok()) {
        SetEvent(before.go);
        Join(early);
        return;
    }
    const Probe& p = s.p();
    before.p = &p;
    p.SetLastError(5);  // this thread's error; other threads start with none
    SetEvent(before.go);
    Join(early);
    CloseHandle(before.go);
    CHECK_EQ(before.hadDataAtStart, 0);
    CHECK_EQ(before.id, before.expectedId);
    CHECK_EQ(before.lastError, 0u);
    CHECK_EQ(before.liveWhileRunning, 2u);
    CHECK_EQ(p.LiveThreadData(), 1u);

    // A thread started after the load has its record from its attach notification.
    ThreadView after = {&p, nullptr, nullptr, 0, 0, 0, 0, 0};
    Join(CreateThread(nullptr, 0, LookAtThreadData, &after, 0, nullptr));
    CHECK_EQ(after.hadDataAtStart, 1);
    CHECK_EQ(after.id, after.expectedId);
    CHECK_EQ(after.lastError, 0u);
    CHECK_EQ(after.liveWhileRunning, 2u);
    CHECK_EQ(p.LiveThreadData(), 1u);
    CHECK_EQ(p.LastError(), 5u);

    p.SetLastError(0);
    CHECK(p.GetEnv("PIXLET_NO_SUCH_VARIABLE") == nullptr);
    CHECK_EQ(p.LastError(), kErrorNotFound);
}

void NothingToRun() {}

struct LockJob {
    const Probe* p;
    int result;
};
DWORD WINAPI RegisterExitRoutine(void* arg) {
    auto* job = static_cast<LockJob*>(arg);
    job->result = job->p->AtExit(NothingToRun);  // takes the exit lock
    return 0;
}

DWORD WINAPI ChurnLargeBlocks(void* arg) {
    const Probe* p = static_cast<const Probe*>(arg);
    for (int i = 0; i < 150; ++i) {
        void* a = p->Allocate(kLarge);
        void* b = p->Allocate(kLarge + 4096);
        p->Release(a);
        p->Release(b);
    }
    return 0;
}

void LocksExcludeOtherThreads() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    const uint32_t routines = p.ExitCount();
    p.Lock(kLockExit);
    LockJob job = {&p, 99};
    HANDLE thread = CreateThread(nullptr, 0, RegisterExitRoutine, &job, 0, nullptr);
    CHECK(thread != nullptr);
    // While this thread holds the lock the other cannot finish; once released it does.
    CHECK_EQ(WaitForSingleObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    CHECK_EQ(job.result, 99);
    p.Unlock(kLockExit);
    Join(thread);
    CHECK_EQ(job.result, 0);
    CHECK_EQ(p.ExitCount(), routines + 1);

    // The live-block list stays whole under concurrent use.
    HANDLE churn[4];
    for (HANDLE& t : churn)
        t = CreateThread(nullptr, 0, ChurnLargeBlocks, const_cast<Probe*>(&p), 0, nullptr);
    for (HANDLE t : churn) Join(t);
    CHECK_EQ(p.LiveLargeBlocks(), 0u);
}

// ---- command line and environment ----

std::vector<std::string> BlockEntries(const char* block) {
    std::vector<std::string> entries;
    for (const char* e = block; *e; e += std::strlen(e) + 1) entries.push_back(e);
    return entries;
}

bool HasEntry(const char* block, const char* entry) {
    for (const std::string& e : BlockEntries(block))
        if (e == entry) return true;
    return false;
}

void EnvironmentAndCommandLine() {
    CHECK_EQ(GetACP(), 1252u);  // the expected 8-bit text below is in this code page
    SetEnvironmentVariableA("PIXLET_PROBE_NAME", "Value=1");
    SetEnvironmentVariableW(L"PIXLET_PROBE_TEXT", L"caf\u00e9 \u00d1");
    Session s;
    // The listed entries: every entry of the kernel's block that does not start with '='.
    uint32_t expected = 0;
    wchar_t* wide = GetEnvironmentStringsW();
    for (const wchar_t* e = wide; *e; e += wcslen(e) + 1)
        if (*e != L'=') ++expected;
    FreeEnvironmentStringsW(wide);
    SetEnvironmentVariableA("PIXLET_PROBE_LATE", "1");  // after start-up: not in the copy
    if (!s.ok()) return;
    const Probe& p = s.p();
    CHECK_STREQ(p.CommandLine(), GetCommandLineA());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    CHECK_STREQ(p.ProgramName(), self);

    struct Lookup {
        const char* name;
        const char* value;  // null: not found
    } lookups[] = {{"PIXLET_PROBE_NAME", "Value=1"}, {"pixlet_Probe_name", "Value=1"},
                   {"PIXLET_PROBE_NAM", nullptr},    {"PIXLET_PROBE_NAMEX", nullptr},
                   {"PIXLET_PROBE_NAME=", nullptr},  {"PIXLET_PROBE_TEXT", "caf\xe9 \xd1"},
                   {"PIXLET_PROBE_LATE", nullptr},   {"", nullptr}};
    for (const Lookup& l : lookups) {
        const char* got = p.GetEnv(l.name);
        if (l.value) CHECK_STREQ(got, l.value);
        else CHECK(got == nullptr);
    }

    CHECK_EQ(p.EnvCount(), expected);
    for (uint32_t i = 0; i < p.EnvCount(); ++i) {
        const char* entry = p.EnvEntry(i);
        CHECK(entry && entry[0] != '=' && std::strchr(entry, '='));
    }
    CHECK(p.EnvEntry(p.EnvCount()) == nullptr);

    // Both forms of the kernel's block, taken now: the late variable is in them.
    for (int form = 0; form < 2; ++form) {
        char* block = form ? p.EnvBlockAnsi() : p.EnvBlockWide();
        CHECK(block != nullptr);
        if (!block) continue;
        CHECK(HasEntry(block, "PIXLET_PROBE_NAME=Value=1"));
        CHECK(HasEntry(block, "PIXLET_PROBE_TEXT=caf\xe9 \xd1"));
        CHECK(HasEntry(block, "PIXLET_PROBE_LATE=1"));
        p.Release(block);
    }
    SetEnvironmentVariableA("PIXLET_PROBE_NAME", nullptr);
    SetEnvironmentVariableA("PIXLET_PROBE_TEXT", nullptr);
    SetEnvironmentVariableA("PIXLET_PROBE_LATE", nullptr);
}

// ---- code page and character types ----

void CodePageTables() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    CHECK_EQ(p.CodePage(), 1252u);
    CHECK_EQ(p.MaxCharSize(), 1u);
    for (int c = 0; c < 256; ++c) CHECK_EQ(p.IsLeadByte(c), 0);

    // CT_CTYPE1 classes in code page 1252 (the kernel may add C1_DEFINED, 0x200).
    struct Type {
        int c, type;
    } types[] = {{'A', kCharUpper | kCharAlpha | kCharHex},
                 {'g', kCharLower | kCharAlpha},
                 {'7', kCharDigit | kCharHex},
                 {' ', kCharSpace | kCharBlank},
                 {'\t', kCharControl | kCharSpace | kCharBlank},
                 {'\n', kCharControl | kCharSpace},
                 {0, kCharControl},
                 {'!', kCharPunct},
                 {0xE9, kCharLower | kCharAlpha},
                 {0xC9, kCharUpper | kCharAlpha}};
    for (const Type& t : types) CHECK_EQ(p.CharType(t.c) & 0x1FF, t.type);

    struct Case {
        int c, upper, lower;
    } cases[] = {{'a', 'A', 'a'},
                 {'Z', 'Z', 'z'},
                 {'{', '{', '{'},
                 {'5', '5', '5'},
                 {0xE9, 0xC9, 0xE9},
                 {0xC0, 0xC0, 0xE0},
                 {0xFF, 0x9F, 0xFF},
                 {0x9F, 0x9F, 0xFF},
                 {0x8A, 0x8A, 0x9A},
                 {0x9A, 0x8A, 0x9A},
                 {0xDF, 0xDF, 0xDF},
                 // the micro sign's capital is not in the code page: it stays itself
                 {0xB5, 0xB5, 0xB5}};
    for (const Case& c : cases) {
        CHECK_EQ(p.ToUpper(c.c), c.upper);
        CHECK_EQ(p.ToLower(c.c), c.lower);
    }

    // The 8-bit and wide builders agree (the 8-bit ones are the other family's path).
    uint8_t bytes[256];
    for (int c = 0; c < 256; ++c) bytes[c] = static_cast<uint8_t>(c);
    uint16_t wideTypes[256], ansiTypes[256];
    CHECK_EQ(p.CharTypes(1, bytes, wideTypes), 1);
    CHECK_EQ(p.CharTypes(0, bytes, ansiTypes), 1);
    for (int c = 0; c < 256; ++c) CHECK_EQ(wideTypes[c] & 0x1FF, ansiTypes[c] & 0x1FF);
    for (uint32_t flags : {uint32_t(LCMAP_UPPERCASE), uint32_t(LCMAP_LOWERCASE)}) {
        uint8_t wideMap[256], ansiMap[256];
        CHECK_EQ(p.CaseMap(1, flags, bytes, wideMap), 1);
        CHECK_EQ(p.CaseMap(0, flags, bytes, ansiMap), 1);
        for (int c = 0; c < 256; ++c)
            if (c != 0xB5) CHECK_EQ(wideMap[c], ansiMap[c]);
        CHECK_EQ(wideMap[flags == LCMAP_UPPERCASE ? 0x71 : 0x51],
                 flags == LCMAP_UPPERCASE ? 'Q' : 'q');
    }

    // Console text: ANSI 1252 to the OEM code page 437.
    CHECK_EQ(GetOEMCP(), 437u);
    char out[16] = {};
    CHECK_EQ(p.ToConsole("caf\xe9 \xd1", 6, out, sizeof out), 6u);
    CHECK(std::memcmp(out, "caf\x82 \xa5", 6) == 0);
    std::memset(out, 0x55, sizeof out);
    CHECK_EQ(p.ToConsole("caf\xe9 \xd1", 6, out, 3), 3u);  // cut at the capacity
    CHECK(std::memcmp(out, "caf\x55", 4) == 0);
    CHECK_EQ(p.ToConsole("abc", 0, out, sizeof out), 0u);
}

// ---- guarded calls ----

int* volatile nowhere;
volatile int zero;
int depthReached;

void Returns(void* arg) { *static_cast<int*>(arg) = 1; }
void WritesThroughNull(void*) { *nowhere = 1; }
void DividesByZero(void* arg) { *static_cast<int*>(arg) = 10 / zero; }
void Raises(void*) { RaiseException(0xE0001234u, 0, 0, nullptr); }
void RecursesThenFaults(void* arg) {
    const int depth = *static_cast<int*>(arg);
    volatile char frame[64];
    frame[0] = static_cast<char>(depth);
    depthReached = depth;
    if (depth == 0) {
        *nowhere = frame[0];
        return;
    }
    int next = depth - 1;
    RecursesThenFaults(&next);
}

const Probe* guardProbe;
uint32_t innerResult;
void GuardsAFaultInside(void* arg) {
    innerResult = guardProbe->GuardedCall(WritesThroughNull, nullptr);
    *static_cast<int*>(arg) = 2;
}

void* ExceptionChain() {
    void* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void GuardedCalls() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    guardProbe = &p;
    struct Case {
        const char* what;
        void (*fn)(void*);
        int arg;
        uint32_t code;
        int argAfter;
    } cases[] = {{"returns", Returns, 0, 0, 1},
                 {"null write", WritesThroughNull, 0, 0xC0000005u, 0},
                 {"divide by zero", DividesByZero, 0, 0xC0000094u, 0},
                 {"raised", Raises, 0, 0xE0001234u, 0},
                 {"deep fault", RecursesThenFaults, 200, 0xC0000005u, 200},
                 {"nested guard", GuardsAFaultInside, 0, 0, 2}};
    for (Case& c : cases) {
        void* chain = ExceptionChain();
        const uint32_t code = p.GuardedCall(c.fn, &c.arg);
        if (code != c.code) std::fprintf(stderr, "guarded call '%s'\n", c.what);
        CHECK_EQ(code, c.code);
        CHECK_EQ(c.arg, c.argAfter);
        CHECK(ExceptionChain() == chain);  // the guard's frame and the dispatcher's are gone
    }
    CHECK_EQ(depthReached, 0);
    CHECK_EQ(innerResult, 0xC0000005u);
    guardProbe = nullptr;
}

// ---- exit routines and the fatal message ----

std::string order;
template <int N>
void Record() {
    order += std::to_string(N) + " ";
}
void RecordWitness() { order += "witness"; }

void ExitRoutinesRunLastFirst() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    CHECK_EQ(p.AtExit(nullptr), -1);
    void (*routines[])(void) = {Record<0>,  Record<1>,  Record<2>,  Record<3>,  Record<4>,
                                Record<5>,  Record<6>,  Record<7>,  Record<8>,  Record<9>,
                                Record<10>, Record<11>, Record<12>, Record<13>, Record<14>,
                                Record<15>, Record<16>, Record<17>, Record<18>, Record<19>};
    for (auto routine : routines) CHECK_EQ(p.AtExit(routine), 0);  // the table grows twice
    CHECK_EQ(p.ExitCount(), 21u);
    p.SetDestructorHook(RecordWitness);
    order.clear();
    CHECK_EQ(p.Entry(DLL_PROCESS_DETACH), 1);
    // The witness registered its destructor first, at start-up, so it runs last.
    CHECK_STREQ(order.c_str(), "19 18 17 16 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0 witness");
    CHECK_EQ(p.ExitCount(), 0u);
    p.SetDestructorHook(nullptr);
    CHECK_EQ(p.Entry(DLL_PROCESS_ATTACH), 1);
    CHECK_EQ(p.ExitCount(), 1u);
}

void FatalMessageText() {
    Session s;
    if (!s.ok()) return;
    const Probe& p = s.p();
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string one = std::string(
                                "pixlet runtime: fatal error 1: no memory for this "
                                "thread's runtime data (program ") +
                            self + ")\r\n";
    const std::string two = std::string(
                                "pixlet runtime: fatal error 2: a heap block's header "
                                "is damaged (program ") +
                            self + ")\r\n";
    char text[512];
    CHECK_EQ(p.FatalMessage(1, text, sizeof text), one.size());
    CHECK_STREQ(text, one.c_str());
    CHECK_EQ(p.FatalMessage(2, text, sizeof text), two.size());
    CHECK_STREQ(text, two.c_str());
    std::memset(text, 'x', sizeof text);
    CHECK_EQ(p.FatalMessage(1, text, 10), 9u);  // cut, and still ended
    CHECK(std::memcmp(text, "pixlet ru\0x", 11) == 0);
    std::memset(text, 'x', sizeof text);
    CHECK_EQ(p.FatalMessage(1, text, 0), 0u);
    CHECK_EQ(text[0], 'x');
}

}  // namespace

const pixtest::NamedTest kInternalTests[] = {
    {"internals.start_up_builds_everything", StartUpBuildsEverything},
    {"internals.entry_reasons", EntryReasonsAfterAndBeforeStartUp},
    {"internals.heap_small_and_large_blocks", HeapSmallAndLargeBlocks},
    {"internals.heap_reallocate_keeps_contents", HeapReallocateKeepsContents},
    {"internals.heap_out_of_memory", HeapOutOfMemory},
    {"internals.shut_down_releases_large_blocks", ShutDownReleasesLargeBlocks},
    {"internals.thread_data_follows_threads", ThreadDataFollowsThreads},
    {"internals.locks_exclude_other_threads", LocksExcludeOtherThreads},
    {"internals.environment_and_command_line", EnvironmentAndCommandLine},
    {"internals.code_page_tables", CodePageTables},
    {"internals.guarded_calls", GuardedCalls},
    {"internals.exit_routines_run_last_first", ExitRoutinesRunLastFirst},
    {"internals.fatal_message_text", FatalMessageText},
};
const size_t kInternalTestCount = sizeof kInternalTests / sizeof kInternalTests[0];

}  // namespace rt
