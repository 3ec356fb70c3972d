// runtime_tests <group> <pixlet.dll> <probe folder>: runs one group of the runtime's tests
// (pixlet, internals, process; win9x for a copy that Wine runs as a Windows 95-family program).
// runtime_tests child <mode> <probe dll>: a child process that the process group starts.
#include "runtime_tests.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace rt {
namespace {
// main fills this before any test runs. In a child process only self is set, because ChildMain
// receives the probe's path as an argument.
Setup setup;
}  // namespace

const Setup& TheSetup() { return setup; }
std::string ProbeFile(const char* name) { return setup.probeDir + "\\" + name; }

bool LoadProbe(Probe& probe, const std::string& file) {
    // Clears pointers from an earlier load, so a failed LoadLibraryA leaves every field null.
    probe = Probe();
    probe.module = LoadLibraryA(file.c_str());
    if (!probe.module) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", file.c_str(), GetLastError());
        return false;
    }
    bool complete = true;
// For example, X(int, Attached, ()) looks up "ProbeAttached". A missing export does not stop the
// lookup, so one run names all that are missing.
#define RT_PROBE_LOOKUP(result, name, args)                                  \
  probe.name = reinterpret_cast<result(*) args>(                             \
      reinterpret_cast<void*>(GetProcAddress(probe.module, "Probe" #name))); \
  if (!probe.name) {                                                         \
    std::fprintf(stderr, "%s exports no Probe" #name "\n", file.c_str());    \
    complete = false;                                                        \
  }
    RT_PROBE_EXPORTS(RT_PROBE_LOOKUP)
#undef RT_PROBE_LOOKUP
    return complete;
}

DWORD HeapCount() { return GetProcessHeaps(0, nullptr); }

// The slot is freed before returning, or the measurement itself would use one up and change the
// next answer.
DWORD NextTlsSlot() {
    const DWORD slot = TlsAlloc();
    TlsFree(slot);
    return slot;
}

namespace {

// Unix-style paths from CTest become Windows paths; Wine maps both.
std::string WindowsPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// There is no destructor: CloseWrite and then Drain release the two ends, in that order.
struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    bool Open() {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inherit, 0)) return false;
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);  // only the child's end is passed
        return true;
    }
    void CloseWrite() {
        if (write) CloseHandle(write);
        write = nullptr;
    }
    std::string Drain() {
        std::string text;
        char buffer[512];
        DWORD got = 0;
        // Once the last write handle is closed and the data is used up, ReadFile fails; that is
        // the normal end of the text, not an error to report.
        while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got)
            text.append(buffer, got);
        CloseHandle(read);
        read = nullptr;
        return text;
    }
};

// The inherited-handle table: a 32-bit count, a flag byte per descriptor, a handle per
// descriptor. Descriptors 0 to 2; only descriptor 2 is open.
std::vector<uint8_t> HandleTable(HANDLE error, bool claimTooMuch) {
    constexpr uint32_t kCount = 3;
    // 4 + 3 * 5 = 19 bytes: the count at 0, the flags at 4 to 6, the handles at 7, 11 and 15.
    std::vector<uint8_t> table(4 + kCount * 5, 0);
    // A claimed count of 4 would need 24 bytes, but the table keeps its 19.
    const uint32_t count = claimTooMuch ? kCount + 1 : kCount;
    std::memcpy(table.data(), &count, 4);
    table[4 + 2] = 0x01;  // open
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(error));
    // The offset is 4 + 3 + 8 = 15, which is not aligned for a 32-bit value, hence the copy by
    // bytes.
    std::memcpy(table.data() + 4 + kCount + 2 * 4, &handle, 4);
    return table;
}

}  // namespace

// Callers check started first: when a pipe or the process cannot be made, exitCode stays 0 and
// looks like success.
ChildResult RunChild(const std::string& mode, const std::string& probeFile,
                     const ChildOptions& options) {
    ChildResult result;
    Pipe out, err, side;
    if (!out.Open() || !err.Open() || !side.Open()) return result;
    STARTUPINFOA info = {};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = INVALID_HANDLE_VALUE;
    info.hStdOutput = out.write;
    info.hStdError = options.stdErrorUsable ? err.write : INVALID_HANDLE_VALUE;
    // Declared outside the block below because info points into it until CreateProcessA returns.
    std::vector<uint8_t> table;
    if (options.table != ChildOptions::kNoTable) {
        // An inherited handle has the same value in the child, so the raw number in the table is
        // valid there.
        table = HandleTable(side.write, options.table == ChildOptions::kTableClaimsTooMuch);
        info.cbReserved2 = static_cast<WORD>(table.size());
        info.lpReserved2 = table.data();
    }
    // The mode is not quoted, so it must hold no spaces; the child then sees the four arguments
    // that main tests for.
    std::string command = "\"" + setup.self + "\" child " + mode + " \"" + probeFile + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info,
                       &process)) {
        result.started = true;
        CloseHandle(process.hThread);
    } else {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", command.c_str(), GetLastError());
    }
    // The parent's write ends must close before the draining: while one is open, Drain would wait
    // for more data even after the child has ended.
    out.CloseWrite();
    err.CloseWrite();
    side.CloseWrite();
    result.out = out.Drain();
    result.err = err.Drain();
    result.side = side.Drain();
    if (result.started) {
        // The pipes can close before the process has ended, and until then GetExitCodeProcess
        // gives STILL_ACTIVE instead of the exit code.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hProcess);
    }
    return result;
}

}  // namespace rt

int main(int argc, char** argv) {
    using namespace rt;
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    setup.self = self;
    // Comes before the paths are stored, since here argv[2] is a mode, not a DLL.
    if (argc == 4 && std::strcmp(argv[1], "child") == 0) return ChildMain(argv[2], argv[3]);
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: runtime_tests pixlet|internals|process|win9x <pixlet.dll> <probe folder>\n");
        return 2;
    }
    setup.pixletDll = WindowsPath(argv[2]);
    setup.probeDir = WindowsPath(argv[3]);
    const std::string group = argv[1];
    setup.windows95Family = (GetVersion() & 0x80000000u) != 0;
    if (group == "win9x") {
        // The same start-up, pixlet and internals tests, in a process that the kernel tells
        // it runs on the Windows 95 family.
        if (!setup.windows95Family) {
            std::fprintf(stderr, "GetVersion gives 0x%08lX: not the Windows 95 family\n",
                         GetVersion());
            return 1;
        }
        // Both groups run even if the first fails; the first nonzero result becomes the exit code,
        // so 0 and 1 give 1.
        const int pixlet = pixtest::RunTests(kPixletTests, kPixletTestCount, nullptr);
        const int internals = pixtest::RunTests(kInternalTests, kInternalTestCount, nullptr);
        return pixlet ? pixlet : internals;
    }
    if (setup.windows95Family) {
        std::fprintf(stderr, "GetVersion gives 0x%08lX: the Windows 95 family\n", GetVersion());
        return 1;
    }
    if (group == "pixlet") return pixtest::RunTests(kPixletTests, kPixletTestCount, nullptr);
    if (group == "internals") return pixtest::RunTests(kInternalTests, kInternalTestCount, nullptr);
    if (group == "process") return pixtest::RunTests(kProcessTests, kProcessTestCount, nullptr);
    std::fprintf(stderr, "no group %s\n", argv[1]);
    // As with a wrong argument count, 2 means a bad command line; a kernel of the wrong family
    // gives 1.
    return 2;
}
