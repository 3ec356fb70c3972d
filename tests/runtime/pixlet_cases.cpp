// pixlet.dll under the real kernel library: LoadLibraryA runs the runtime's start-up, which
// must succeed and build its heap and thread-local slot; the four exports work; FreeLibrary
// runs the shut-down, which gives both back. Thread notifications arrive in between.
#include <cstring>

#include "pixlet.h"
#include "runtime_tests.h"

namespace rt {
namespace {

struct Exports {
    void(__stdcall* Load)(const char*, BMPImage*);
    int32_t(__stdcall* Save)(const char*, const BMPImage*, const BMPImage*);
    HLOCAL(__stdcall* Free)(BMPImage*);
    void(__stdcall* Config)(uint32_t, int32_t);
};

template <typename F>
void Find(HMODULE module, const char* name, F& fn) {
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool FindExports(HMODULE module, Exports& e) {
    Find(module, "_LoadBMP@8", e.Load);
    Find(module, "_SaveBMP@12", e.Save);
    Find(module, "_FreeBMP@4", e.Free);
    Find(module, "_ConfigBMP@8", e.Config);
    return e.Load && e.Save && e.Free && e.Config;
}

DWORD WINAPI QuietThread(void*) { return 7; }

// Starts a thread and waits for it: its attach and detach notifications reach the DLL.
void RunThread() {
    HANDLE thread = CreateThread(nullptr, 0, QuietThread, nullptr, 0, nullptr);
    CHECK(thread != nullptr);
    if (!thread) return;
    CHECK_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CHECK_EQ(code, 7u);
    CloseHandle(thread);
}

// A 3x2 8-bit image with a grey palette, saved as a standard file and read back.
void ExercisesExports(const Exports& e) {
    char folder[MAX_PATH], file[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "prt", 0, file);
    for (uint32_t option : {BMP_OPT_WRITE_HEADERS, BMP_OPT_WRITE_PALETTE, BMP_OPT_PAD_ROWS})
        e.Config(option, 1);
    uint8_t pixels[6] = {0, 1, 2, 200, 254, 255};
    BMPImage source = {};
    source.pixels = pixels;
    source.bitsPerPixel = 8;
    for (int i = 0; i < 256; ++i)
        source.palette[3 * i] = source.palette[3 * i + 1] = source.palette[3 * i + 2] = i;
    BMPImage target = {};
    target.width = 3;
    target.height = 2;
    target.bitsPerPixel = 8;
    CHECK_EQ(e.Save(file, &source, &target), 0);

    BMPImage loaded = {};
    e.Load(file, &loaded);
    CHECK_EQ(loaded.status, BMP_OK);
    CHECK_EQ(loaded.width, 3);
    CHECK_EQ(loaded.height, 2);
    CHECK_EQ(loaded.bitsPerPixel, 8);
    CHECK(loaded.pixels && std::memcmp(loaded.pixels, pixels, sizeof pixels) == 0);
    CHECK(std::memcmp(loaded.palette, source.palette, sizeof source.palette) == 0);
    CHECK(e.Free(&loaded) == nullptr);
    DeleteFileA(file);
    for (uint32_t option : {BMP_OPT_WRITE_HEADERS, BMP_OPT_WRITE_PALETTE, BMP_OPT_PAD_ROWS})
        e.Config(option, 0);
}

void LoadsRunsAndUnloadsCleanly() {
    const DWORD heaps = HeapCount();
    const DWORD slot = NextTlsSlot();
    // Several rounds: each start-up after a shut-down finds nothing left over.
    for (int round = 0; round < 3; ++round) {
        HMODULE module = LoadLibraryA(TheSetup().pixletDll.c_str());
        CHECK(module != nullptr);  // an entry routine that gave FALSE fails the load
        if (!module) return;
        CHECK_EQ(HeapCount(), heaps + 1);  // the runtime's own heap
        CHECK(NextTlsSlot() != slot);      // the runtime holds the slot
        RunThread();
        Exports e;
        CHECK(FindExports(module, e));
        if (FindExports(module, e)) ExercisesExports(e);
        CHECK(FreeLibrary(module));
        CHECK(GetModuleHandleA("pixlet.dll") == nullptr);
        CHECK_EQ(HeapCount(), heaps);   // HeapDestroy ran
        CHECK_EQ(NextTlsSlot(), slot);  // TlsFree ran
    }
}

// The exports use nothing of the runtime, so they work just as well in a thread that was
// started before the DLL was loaded and so never had a thread notification.
struct ThreadJob {
    HANDLE go;
    Exports e;
    bool found;
};
DWORD WINAPI ExportsThread(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    WaitForSingleObject(job->go, INFINITE);
    if (job->found) ExercisesExports(job->e);
    return 0;
}

void ExportsWorkInThreadsTheRuntimeNeverSaw() {
    ThreadJob job = {CreateEventA(nullptr, TRUE, FALSE, nullptr), {}, false};
    HANDLE thread = CreateThread(nullptr, 0, ExportsThread, &job, 0, nullptr);
    CHECK(thread != nullptr);
    HMODULE module = LoadLibraryA(TheSetup().pixletDll.c_str());
    CHECK(module != nullptr);
    if (module) job.found = FindExports(module, job.e);
    CHECK(job.found);
    SetEvent(job.go);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(job.go);
    if (module) CHECK(FreeLibrary(module));
}

}  // namespace

const pixtest::NamedTest kPixletTests[] = {
    {"pixlet.loads_runs_and_unloads_cleanly", LoadsRunsAndUnloadsCleanly},
    {"pixlet.exports_work_in_other_threads", ExportsWorkInThreadsTheRuntimeNeverSaw},
};
const size_t kPixletTestCount = sizeof kPixletTests / sizeof kPixletTests[0];

}  // namespace rt
