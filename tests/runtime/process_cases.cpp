// The runtime's paths that end or shape a process, each in a child process of this program:
// the fatal-error exits, where its messages go (standard error, the handle table a parent
// runtime passes, the debugger), faults in exit routines, and a start-up whose static
// initialiser faults.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime_tests.h"

namespace rt {

// ---- the child side ----

namespace {

int* volatile nowhere;
std::string order;
template <int N>
void Record() {
    order += std::to_string(N) + " ";
}
void Faults() {
    order += "fault ";
    *nowhere = 1;
}

int ChildExitRoutines(const Probe& p) {
    for (auto routine : {Record<0>, Record<1>, Faults, Record<3>}) p.AtExit(routine);
    const int detached = p.Entry(DLL_PROCESS_DETACH);
    std::printf("detach=%d order=%s\n", detached, order.c_str());
    return 0;
}

int ChildBadInitialiser(const std::string& file) {
    const DWORD heaps = HeapCount();
    const DWORD slot = NextTlsSlot();
    HMODULE module = LoadLibraryA(file.c_str());
    const DWORD error = GetLastError();
    std::printf("loaded=%d error=%lu heaps_back=%d slot_back=%d\n", module != nullptr, error,
                HeapCount() == heaps, NextTlsSlot() == slot);
    return 0;
}

}  // namespace

int ChildMain(const std::string& mode, const std::string& probeFile) {
    _setmode(_fileno(stdout), _O_BINARY);  // the parent compares bytes
    if (mode == "badinit") return ChildBadInitialiser(probeFile);
    if (mode == "coverage") return CoverageChild(probeFile);
    if (mode == "lost-record") return LostRecordChild(probeFile);
    if (mode.compare(0, 7, "inject=") == 0) return InjectChild(mode.substr(7), probeFile);
    Probe p;
    if (!LoadProbe(p, probeFile)) return 100;
    if (mode == "fatal") p.Fatal();
    if (mode == "abort") p.Abort();
    if (mode == "corrupt") p.ReleaseCorrupt();
    if (mode == "exit-routines") return ChildExitRoutines(p);
    if (mode == "message") {
        const char text[] = "probe: message\r\n";
        const int route = p.WriteMessage(text, sizeof text - 1);
        std::printf("route=%d type=%lu\n", route,
                    static_cast<unsigned long>(p.StdFileType(kStdErr)));
        return 0;
    }
    return 101;  // the fatal modes end the process before this
}

// ---- the parent side ----

namespace {

std::string ProbeDll() { return ProbeFile("runtime_probe.dll"); }

std::string Self() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    return self;
}

void FatalPathsEndTheProcess() {
    const std::string threadData =
        "pixlet runtime: fatal error 1: no memory for this thread's "
        "runtime data (program " +
        Self() + ")\r\n";
    const std::string heap =
        "pixlet runtime: fatal error 2: a heap block's header is damaged "
        "(program " +
        Self() + ")\r\n";
    struct Case {
        const char* mode;
        DWORD exitCode;  // 255 through ExitProcess, 3 through TerminateProcess
        const std::string* message;
    } cases[] = {{"fatal", 255, &threadData}, {"abort", 3, &heap}, {"corrupt", 3, &heap}};
    for (const Case& c : cases) {
        const ChildResult r = RunChild(c.mode, ProbeDll());
        CHECK(r.started);
        if (r.exitCode != c.exitCode || r.err != *c.message)
            std::fprintf(stderr, "child %s: exit %lu, stderr '%s'\n", c.mode, r.exitCode,
                         r.err.c_str());
        CHECK_EQ(r.exitCode, c.exitCode);
        CHECK_STREQ(r.err.c_str(), c.message->c_str());
        CHECK_STREQ(r.out.c_str(), "");
    }
}

void MessagesFindTheirWay() {
    const char* message = "probe: message\r\n";
    struct Case {
        const char* what;
        ChildOptions options;
        const char* out;  // route 1: standard error, 2: the debugger; type 3: a pipe
        const char* err;
        const char* side;
    } cases[] = {
        {"standard error", {true, ChildOptions::kNoTable}, "route=1 type=3\n", message, ""},
        // A parent runtime's handle table comes before the standard handles.
        {"inherited table",
         {true, ChildOptions::kTableErrorToSide},
         "route=1 type=3\n",
         "",
         message},
        // A table that claims more descriptors than it holds is ignored whole.
        {"bad table", {true, ChildOptions::kTableClaimsTooMuch}, "route=1 type=3\n", message, ""},
        // Without a usable standard error the message goes to the debugger.
        {"no standard error", {false, ChildOptions::kNoTable}, "route=2 type=0\n", "", ""},
    };
    for (const auto& c : cases) {
        const ChildResult r = RunChild("message", ProbeDll(), c.options);
        CHECK(r.started);
        if (r.out != c.out || r.err != c.err || r.side != c.side)
            std::fprintf(stderr, "case %s: out '%s' err '%s' side '%s'\n", c.what, r.out.c_str(),
                         r.err.c_str(), r.side.c_str());
        CHECK_EQ(r.exitCode, 0u);
        CHECK_STREQ(r.out.c_str(), c.out);
        CHECK_STREQ(r.err.c_str(), c.err);
        CHECK_STREQ(r.side.c_str(), c.side);
    }
}

void FaultingExitRoutineIsReportedAndTheRestRun() {
    const ChildResult r = RunChild("exit-routines", ProbeDll());
    CHECK(r.started);
    CHECK_EQ(r.exitCode, 0u);
    CHECK_STREQ(r.out.c_str(), "detach=1 order=3 fault 1 0 \n");
    CHECK_STREQ(r.err.c_str(), "pixlet: exception in an exit routine: 0xC0000005\r\n");
}

void FaultingInitialiserFailsTheLoad() {
    const ChildResult r = RunChild("badinit", ProbeFile("runtime_probe_badinit.dll"));
    CHECK(r.started);
    CHECK_EQ(r.exitCode, 0u);
    // ERROR_DLL_INIT_FAILED; the heap and the slot are given back.
    CHECK_STREQ(r.out.c_str(), "loaded=0 error=1114 heaps_back=1 slot_back=1\n");
    // The destructor that the witness registered before the fault still runs.
    CHECK_STREQ(r.err.c_str(),
                "pixlet: exception in a static initialiser: 0xC0000005\r\n"
                "probe: witness destroyed\r\n");
}

}  // namespace

const pixtest::NamedTest kProcessTests[] = {
    {"process.fatal_paths_end_the_process", FatalPathsEndTheProcess},
    {"process.messages_find_their_way", MessagesFindTheirWay},
    {"process.faulting_exit_routine", FaultingExitRoutineIsReportedAndTheRestRun},
    {"process.faulting_initialiser_fails_the_load", FaultingInitialiserFailsTheLoad},
    {"process.every_runtime_import_is_called", EveryRuntimeImportIsCalled},
    {"process.failing_kernel_calls_during_start_up", FailingKernelCallsDuringStartUp},
    {"process.fatal_when_a_thread_record_cannot_be_made", FatalWhenAThreadRecordCannotBeMade},
};
const size_t kProcessTestCount = sizeof kProcessTests / sizeof kProcessTests[0];

}  // namespace rt
