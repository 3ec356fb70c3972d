// Windows test host for pixlet.dll: pixlet_wine_tests <pixlet.dll> <group> <work folder>.
// Runs one group of cases through real files under the Windows kernel library (Wine) and
// exits 1 when any expectation failed.
#include "wine_tests.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

bool TestContext::Expect(bool ok, int line, const char* format, ...) {
    if (ok) return true;
    ++failures;
    printf("FAIL %s (line %d): ", caseName, line);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    return false;
}

bool TestContext::ExpectBytes(const uint8_t* got, const Bytes& want, int line,
                              const char* what) {
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i])
            return Expect(false, line, "%s: byte %u is 0x%02X, expected 0x%02X", what,
                          unsigned(i), got[i], want[i]);
    }
    return true;
}

bool TestContext::ExpectBytes(const Bytes& got, const Bytes& want, int line,
                              const char* what) {
    if (got.size() != want.size())
        return Expect(false, line, "%s: %u bytes, expected %u", what, unsigned(got.size()),
                      unsigned(want.size()));
    return ExpectBytes(got.data(), want, line, what);
}

namespace {

struct Group {
    const char* name;
    void (*run)(TestContext&);
};

const Group kGroups[] = {
    {"exports", RunExportCases},   {"load", RunLoadCases},
    {"load_errors", RunLoadErrorCases}, {"options", RunOptionCases},
    {"save", RunSaveCases},        {"save_errors", RunSaveErrorCases},
};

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
    char why[512];
    if (!OpenPixletDll(argv[1], &ctx.dll, why, sizeof why)) {
        printf("FAIL %s\n", why);
        return 1;
    }
    for (const Group& g : kGroups) {
        if (strcmp(g.name, argv[2]) != 0) continue;
        g.run(ctx);
        printf("%s: %d failed expectation(s)\n", g.name, ctx.failures);
        return ctx.failures ? 1 : 0;
    }
    fprintf(stderr, "unknown group %s\n", argv[2]);
    return 2;
}
