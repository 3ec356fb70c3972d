// Call tracing: every bound import goes through a stub that records it and checks the stack.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "pxhost/pe_loader.h"
#include "pxhost/tracer.h"

namespace {

using pxhost::Call;

TEST(Trace, RecordsNameArgumentsResultAndBalance) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    pxhost::Tracer tracer;
    tracer.SetArgumentBytes("FxAdd", 8);
    std::vector<std::string> printed;
    tracer.SetSink([&](const pxhost::TraceRecord& r) { printed.push_back(r.name); });
    pxhost::LoadOptions options;
    options.exporter = lib.get();
    options.tracer = &tracer;
    auto user = fixtures::Load("fxuser.dll", options);
    ASSERT_NE(user, nullptr);

    const auto add = Call(user->Export("UseAdd@8"), 30, 12);
    EXPECT_EQ(add.eax, 84u);
    EXPECT_TRUE(add.balanced);
    EXPECT_EQ(Call(user->Export("UseSecret@0")).eax, 0x5EC2E7u);

    ASSERT_EQ(tracer.Records().size(), 2u);
    const auto& r = tracer.Records()[0];
    EXPECT_EQ(r.name, "FxAdd");
    EXPECT_EQ(r.args, (std::vector<uint32_t>{30, 12}));
    EXPECT_EQ(r.result, 42u);
    EXPECT_EQ(r.bytesRemoved, 8);
    EXPECT_EQ(r.bytesExpected, 8);
    EXPECT_TRUE(r.balanced());
    const auto& secret = tracer.Records()[1];
    EXPECT_EQ(secret.name, "#7");
    EXPECT_EQ(secret.bytesRemoved, 0);
    EXPECT_EQ(secret.bytesExpected, -1);
    EXPECT_EQ(printed, tracer.Names());
    tracer.Clear();
    EXPECT_TRUE(tracer.Records().empty());
}

TEST(Trace, WrongTableEntryShowsAsUnbalancedAndCallerStackStaysRight) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    pxhost::Tracer tracer;
    tracer.SetArgumentBytes("FxAdd", 12);  // the callee removes 8
    pxhost::LoadOptions options;
    options.exporter = lib.get();
    options.tracer = &tracer;
    auto user = fixtures::Load("fxuser.dll", options);
    ASSERT_NE(user, nullptr);
    const auto add = Call(user->Export("UseAdd@8"), 1, 2);
    EXPECT_EQ(add.eax, 6u);
    EXPECT_TRUE(add.balanced) << "the stub passes on exactly what the callee removed";
    ASSERT_EQ(tracer.Records().size(), 1u);
    EXPECT_FALSE(tracer.Records()[0].balanced());
    EXPECT_EQ(tracer.Records()[0].bytesRemoved, 8);
    EXPECT_EQ(tracer.Records()[0].args.size(), 3u);
}

TEST(Trace, KernelTableGivesUndecoratedNamesTheirBytes) {
    pxhost::Tracer tracer;
    pxhost::SetKernelArgumentBytes(tracer);
    const struct {
        const char* name;
        int bytes;
    } cases[] = {
        {"CreateFileA", 28},         {"ReadFile", 20}, {"LocalAlloc", 8},   {"GetVersion", 0},
        {"WideCharToMultiByte", 32}, {"_lread", 12},   {"ExitProcess", -1}, {"_LoadBMP@8", 8}};
    for (const auto& c : cases) EXPECT_EQ(tracer.ExpectedBytes(c.name), c.bytes) << c.name;
}

// The trace hook is host code reached from DLL code, which keeps only 4-byte alignment: the
// hook realigns, so the sink sees a 16-byte aligned stack whatever alignment the DLL left.
// The four calls shift the DLL's stack by 0, 4, 8 and 12 bytes.
TEST(Trace, SinkRunsOnAnAlignedStackWhateverTheDllLeft) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    pxhost::Tracer tracer;
    int calls = 0, misaligned = 0;
    tracer.SetSink([&](const pxhost::TraceRecord&) {
        alignas(16) uint8_t probe[16];
        uintptr_t address;
        asm volatile("" : "=r"(address) : "0"(probe));  // hide the alignment from the compiler
        misaligned += address % 16 != 0;
        ++calls;
    });
    pxhost::LoadOptions options;
    options.exporter = lib.get();
    options.tracer = &tracer;
    auto user = fixtures::Load("fxuser.dll", options);
    ASSERT_NE(user, nullptr);
    const uint32_t args[] = {30, 12, 0, 0, 0};
    for (std::size_t extra = 0; extra < 4; ++extra) {
        EXPECT_EQ(pxhost::CallStdcall(user->Export("UseAdd@8"), args, 2 + extra).eax, 84u);
    }
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(misaligned, 0);
}

// The host callback runs on a stack aligned only to 4 bytes by the DLL.
int32_t __attribute__((stdcall, force_align_arg_pointer)) Twice(int32_t x) { return 2 * x; }

TEST(Stdcall, DllCallsBackIntoHostCode) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    const auto r = Call(lib->Export("FxCallback"), &Twice, 20);
    EXPECT_EQ(r.eax, 41u);
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.brokenRegisters, 0u);
}

// Call takes pointers, integers of any width up to 32 bits, enumerations and nullptr alike.
TEST(Stdcall, CallTakesPointersAndIntegersAlike) {
    enum Small : uint8_t { kTwo = 2 };
    int8_t minusOne = -1;
    const char text[] = "abc";
    EXPECT_EQ(pxhost::ArgumentWord(minusOne), 0xFFFFFFFFu);
    EXPECT_EQ(pxhost::ArgumentWord(kTwo), 2u);
    EXPECT_EQ(pxhost::ArgumentWord(nullptr), 0u);
    EXPECT_EQ(pxhost::ArgumentWord(text), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)));
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(Call(lib->Export("FxAdd"), minusOne, kTwo).eax, 1u);
    EXPECT_EQ(Call(lib->Export("FxAdd"), uint16_t{40}, 2u).eax, 42u);
}

}  // namespace
