// Windows test host for pixlet.dll: pixlet_wine_tests <pixlet.dll> <group> <work folder>.
// Runs one group of cases through real files under the Windows kernel library (Wine) and
// exits 1 when any expectation failed. The group "relocated" first takes the DLL's preferred
// address, so that the loader must relocate it, and then runs the load, save and option
// groups; "unzeroed" runs the load, save and failure groups with junk-filled memory.
#include "wine_tests.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

bool TestContext::Expect(bool ok, const char* file, int line, const char* format, ...) {
    pixtest::TheTally().caseName = caseName;
    va_list args;
    va_start(args, format);
    const bool result = pixtest::VCheck(ok, file, line, format, args);
    va_end(args);
    return result;
}

bool TestContext::ExpectBytes(const uint8_t* got, const Bytes& want, const char* file, int line,
                              const char* what) {
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i])
            return Expect(false, file, line, "%s: byte %u is 0x%02X, expected 0x%02X", what,
                          unsigned(i), got[i], want[i]);
    }
    return Expect(true, file, line, "%s", what);
}

namespace {

std::string SizeList(const std::vector<uint32_t>& sizes) {
    std::string text;
    for (uint32_t n : sizes) text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

}  // namespace

bool TestContext::ExpectSizes(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                              const char* file, int line, const char* what) {
    return Expect(got == want, file, line, "%s: %s, expected %s", what, SizeList(got).c_str(),
                  SizeList(want).c_str());
}

bool TestContext::ExpectLiveBlocks(int live, const char* file, int line) {
    const BlockCounts blocks = CurrentBlocks();
    return Expect(blocks.live == live, file, line, "pixlet holds %d block(s), expected %d",
                  blocks.live, live);
}

bool TestContext::ExpectClosed(const std::string& path, const char* file, int line) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Expect(false, file, line,
                      "%s cannot be opened alone (error %lu): a handle stayed open", path.c_str(),
                      GetLastError());
    CloseHandle(handle);
    return true;
}

bool TestContext::ExpectBytes(const Bytes& got, const Bytes& want, const char* file, int line,
                              const char* what) {
    if (got.size() != want.size())
        return Expect(false, file, line, "%s: %u bytes, expected %u", what, unsigned(got.size()),
                      unsigned(want.size()));
    return ExpectBytes(got.data(), want, file, line, what);
}

namespace {

constexpr uintptr_t kPreferredBase = 0x10000000;
constexpr SIZE_T kReservedSize = 0x01000000;  // far more than the DLL's image

struct Group {
    const char* name;
    void (*run)(TestContext&);
};

void RunRelocatedCases(TestContext& ctx) {
    ctx.caseName = "relocated";
    const auto base = reinterpret_cast<uintptr_t>(ctx.dll.module);
    if (!EXPECT(ctx, base != kPreferredBase, "the DLL was not moved")) return;
    RunLoadCases(ctx);
    RunSaveCases(ctx);
    RunOptionCases(ctx);
}

// The same cases with a LocalAlloc that hands out junk instead of zeros: written padding and
// palette bytes, and whatever a short file leaves unread, must still be zero.
void RunUnzeroedCases(TestContext& ctx) {
    FillBlocks(0xCD);
    RunLoadCases(ctx);
    RunSaveCases(ctx);
    RunFailureCases(ctx);
    FillBlocks(-1);
}

const Group kGroups[] = {
    {"exports", RunExportCases},
    {"load", RunLoadCases},
    {"load_errors", RunLoadErrorCases},
    {"options", RunOptionCases},
    {"save", RunSaveCases},
    {"save_errors", RunSaveErrorCases},
    {"failures", RunFailureCases},
    {"relocated", RunRelocatedCases},
    {"unzeroed", RunUnzeroedCases},
    {"save_extended", RunSaveExtendedCases},
};

// What every group must leave behind: each block pixlet took given back, none freed twice,
// each asked for as zero-filled fixed memory; each file it opened closed once, each opened
// as a load or a save opens it.
void CheckBlockBalance(TestContext& ctx) {
    ctx.caseName = "memory over the whole group";
    const BlockCounts blocks = CurrentBlocks();
    EXPECT(ctx, blocks.live == 0, "%d block(s) still held", blocks.live);
    EXPECT(ctx, blocks.strayFrees == 0, "%d LocalFree call(s) for blocks not held",
           blocks.strayFrees);
    EXPECT(ctx, blocks.badFlags == 0, "%d LocalAlloc call(s) without exactly LMEM_ZEROINIT",
           blocks.badFlags);
    ctx.caseName = "files over the whole group";
    const HandleCounts files = CurrentHandles();
    EXPECT(ctx, files.open == 0, "%d of %d handle(s) still open", files.open, files.opened);
    EXPECT(ctx, files.strayCloses == 0, "%d CloseHandle call(s) for handles not open",
           files.strayCloses);
    EXPECT(ctx, files.badOpens == 0, "%d CreateFileA call(s) with other arguments", files.badOpens);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 4) {
        fprintf(stderr, "usage: pixlet_wine_tests <pixlet.dll> <group> <work folder>\n");
        return 2;
    }
    TestContext ctx;
    ctx.dllPath = argv[1];
    ctx.work = argv[3];
    CreateDirectoryA(argv[3], nullptr);
    if (strcmp(argv[2], "relocated") == 0 &&
        !VirtualAlloc(reinterpret_cast<void*>(kPreferredBase), kReservedSize, MEM_RESERVE,
                      PAGE_NOACCESS)) {
        printf("FAIL cannot reserve the preferred base, error %lu\n", GetLastError());
        return 1;
    }
    char why[512];
    if (!OpenPixletDll(argv[1], &ctx.dll, why, sizeof why) ||
        !WatchKernelCalls(ctx.dll.module, why, sizeof why)) {
        printf("FAIL %s\n", why);
        return 1;
    }
    for (const Group& g : kGroups) {
        if (strcmp(g.name, argv[2]) != 0) continue;
        g.run(ctx);
        CheckBlockBalance(ctx);
        const pixtest::Tally& tally = pixtest::TheTally();
        printf("%s: pixlet.dll at %p, %d expectation(s), %d failed\n", g.name,
               static_cast<void*>(ctx.dll.module), tally.checks, tally.failures);
        return tally.failures ? 1 : 0;
    }
    fprintf(stderr, "unknown group %s\n", argv[2]);
    return 2;
}
