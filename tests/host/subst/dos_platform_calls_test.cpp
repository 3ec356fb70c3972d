// subst-dos's sixteen platform exports under the reference host's DOS-extender stand-in,
// called with their argument counts: each removes its bytes and leaves the caller's words
// alone. What the services do is the DOS back end's own tests' concern; this checks the
// surface, with the results that the shared contract fixes (-1 or 0 for failure).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "pxhost/dos_extender.h"
#include "subst_harness.h"

namespace {

using namespace subst_test;

constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr uint32_t kAny = 0xA11A11A1;      // the result is the back end's to give
constexpr uint32_t kNonZero = 0x0BADF00D;  // any value but 0

TEST(DosPlatformCalls, EveryPlatformExportRemovesItsBytes) {
    pxhost::DosExtender& extender = pxhost::DosExtender::Instance();
    extender.Reset();
    const std::string consolePath = ScratchPath("dos-console");
    const int console = open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(console, 0);
    extender.SetConsoleFd(console);

    auto lib = LoadVariant(Variant::kDos);
    ASSERT_NE(lib, nullptr);
    std::array<uint32_t, 4> words;
    words.fill(0xA5A5A5A5);
    const uint32_t w = Ptr(words.data());
    uint32_t count = 0;
    const std::string missing = ScratchPath("absent");
    const std::string made = ScratchPath("made");
    const uint32_t bad = 0x7777;  // no such DOS handle
    const char text[] = "ab";

    std::vector<std::string> covered;
    auto call = [&](const char* name, const std::vector<uint32_t>& args, uint32_t result) {
        SCOPED_TRACE(name);
        covered.push_back(name);
        EXPECT_EQ(static_cast<int>(args.size()) * 4, ArgumentBytes(name));
        const pxhost::CallResult r = CallExportArgs(*lib, name, args);
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.bytesRemoved, ArgumentBytes(name));
        if (result == kNonZero) {
            EXPECT_NE(r.eax, 0u);
        } else if (result != kAny) {
            EXPECT_EQ(r.eax, result);
        }
        for (uint32_t word : words) EXPECT_EQ(word, 0xA5A5A5A5u);
        return r.eax;
    };
    call("CreateFileA", {Ptr(missing.c_str()), 0x80000000, w, w, 3, 0x80, w}, kFailed);
    call("ReadFile", {bad, w, 4, w, w}, 0);
    call("WriteFile", {bad, w, 4, w, w}, 0);
    call("CloseHandle", {bad}, 0);
    call("_lopen", {Ptr(missing.c_str()), 0}, kFailed);
    const uint32_t handle = call("_lcreat", {Ptr(made.c_str()), 0}, kAny);
    EXPECT_NE(handle, kFailed);
    call("_lwrite", {handle, Ptr(text), 2}, 2);
    call("_llseek", {handle, 0, 0}, 0);
    call("_lread", {bad, w, 4}, kFailed);
    call("_lclose", {handle}, 0);
    call("WriteConsoleA", {0xFFFFFFFF, Ptr(text), 2, Ptr(&count), 0}, 1);
    call("SetConsoleCursorPosition", {0xFFFFFFFF, 0x00020003}, kAny);
    const uint32_t local = call("LocalAlloc", {0x40, 64}, kNonZero);
    call("LocalFree", {local}, kAny);
    const uint32_t virt = call("VirtualAlloc", {0, 4096, 0x3000, 4}, kNonZero);
    call("VirtualFree", {virt, 0, 0x8000}, kAny);

    // Every export that is not a fixed-result call was reached above.
    std::vector<std::string> platform;
    for (const ExpectedExport& e : AllExports()) {
        if (!e.inNull || std::string(e.name) == "CreateFileA" ||
            std::string(e.name) == "CloseHandle" || std::string(e.name) == "WriteFile" ||
            std::string(e.name) == "VirtualAlloc" || std::string(e.name) == "VirtualFree") {
            platform.push_back(e.name);
        }
    }
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(covered, platform);

    extender.Reset();
    extender.SetConsoleFd(1);
    close(console);
    EXPECT_EQ(FileContent(made), "ab");
}

}  // namespace
