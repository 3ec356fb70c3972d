// subst-linux's system calls observed from outside (ptrace): each primitive makes exactly its
// one call, none when its mode or origin is refused; the file calls make at most two; every
// other export makes none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "subst_harness.h"
#include "system_call_counter.h"

namespace {

using namespace subst_test;

// Linux i386 system-call numbers.
constexpr long kReadCall = 3, kWriteCall = 4, kOpenCall = 5, kCloseCall = 6, kCreatCall = 8,
               kLseekCall = 19;
constexpr uint32_t kRead = 0x80000000, kWrite = 0x40000000;
constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4;
constexpr uint32_t kBad = 1000000;  // no such descriptor

// Each expected list also fixes the order inside one call. CreateFileA with kCreateNew has to open
// the path first to learn whether it exists: on the existing file the open succeeds and a close
// follows, on a fresh path it fails and a creat follows. A call that the kernel refuses, such as
// one on kBad, still counts as made.
TEST(SystemCalls, EachCallMakesExactlyItsSystemCalls) {
    auto lib = LoadVariant(Variant::kLinux);
    ASSERT_NE(lib, nullptr);
    const std::string existing = MakeFile("traced", "0123456789");
    // Opened before any fork, so every traced child inherits the descriptor under the same number.
    const int fd = open(existing.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint32_t f = static_cast<uint32_t>(fd);
    std::array<uint32_t, 8> words{};
    const uint32_t w = Ptr(words.data());
    const uint32_t name = Ptr(existing.c_str());
    std::vector<std::string> paths;  // fresh paths, each used once
    auto fresh = [&] {
        paths.push_back(ScratchPath("traced-new"));
        return Ptr(paths.back().c_str());
    };
    // The cases keep raw pointers into these strings, so the vector must not reallocate and move
    // them. Seven fresh paths are taken below, well within 16.
    paths.reserve(16);
    const struct {
        const char* call;
        std::vector<uint32_t> args;
        std::vector<long> calls;
    } cases[] = {
        {"_lopen", {name, 0}, {kOpenCall}},
        {"_lopen", {name, 2}, {kOpenCall}},
        {"_lopen", {fresh(), 0}, {kOpenCall}},
        {"_lopen", {name, 0x20}, {}},
        {"_lopen", {name, 3}, {}},
        {"_lcreat", {fresh(), 1}, {kCreatCall}},
        {"_llseek", {f, 0, 2}, {kLseekCall}},
        {"_llseek", {kBad, 0, 0}, {kLseekCall}},
        {"_llseek", {f, 0, 3}, {}},
        {"_lread", {f, w, 4}, {kReadCall}},
        {"_lwrite", {f, w, 0}, {kWriteCall}},
        {"_lclose", {kBad}, {kCloseCall}},
        {"WriteConsoleA", {0xFFFFFFFF, w, 0, w, 0}, {kWriteCall}},
        {"WriteConsoleA", {0xFFFFFFFF, w, 0, w, 1}, {}},
        {"CreateFileA", {name, kRead, 0, 0, kOpenExisting, 0x80, 0}, {kOpenCall}},
        {"CreateFileA", {name, kRead, 0, 0, kCreateNew, 0x80, 0}, {kOpenCall, kCloseCall}},
        {"CreateFileA", {fresh(), kRead, 0, 0, kCreateNew, 0x80, 0}, {kOpenCall, kCreatCall}},
        {"CreateFileA", {fresh(), kRead, 0, 0, kCreateNew, 0x20, 0}, {kOpenCall}},
        {"CreateFileA", {fresh(), kWrite, 0, 0, kCreateAlways, 0x80, 0}, {kCreatCall}},
        {"CreateFileA", {fresh(), kWrite, 0, 0, kCreateAlways, 0x20, 0}, {}},
        {"CreateFileA", {name, kRead, 0, 0, kOpenAlways, 0x80, 0}, {kOpenCall}},
        {"CreateFileA", {fresh(), kRead, 0, 0, kOpenAlways, 0x20, 0}, {kOpenCall, kCreatCall}},
        {"CreateFileA", {name, kRead, 0, 0, 5, 0x80, 0}, {}},
        {"CreateFileA", {name, 0, 0, 0, kCreateAlways, 0x80, 0}, {}},
        {"ReadFile", {f, w, 4, w, 0}, {kReadCall}},
        {"WriteFile", {kBad, w, 4, w, 0}, {kWriteCall}},
        {"CloseHandle", {kBad}, {kCloseCall}},
        {"LocalAlloc", {0x40, 1024}, {}},
        {"LocalFree", {w}, {}},
        {"VirtualAlloc", {0, 4096, 0x3000, 4}, {}},
        {"VirtualFree", {w, 0, 0x8000}, {}},
        {"SetConsoleCursorPosition", {0, 0}, {}},
    };
    for (const auto& c : cases) {
        // Each case runs in its own forked child, so descriptors and memory it changes are gone
        // afterwards, but a file it creates stays on disk. That is why a path meant to be missing
        // is used for one case only.
        const std::vector<long> made = SystemCallsOf([&] { CallExportArgs(*lib, c.call, c.args); });
        EXPECT_EQ(made, c.calls) << c.call << " with its argument 2 = " << c.args.at(1);
    }
    close(fd);
}

TEST(SystemCalls, FixedResultCallsMakeNone) {
    auto lib = LoadVariant(Variant::kLinux);
    ASSERT_NE(lib, nullptr);
    std::array<std::array<uint8_t, 96>, 8> buffers{};
    for (const ExpectedExport& e : AllExports()) {
        const std::string name = e.name;
        // Leaves out by name the exports whose calls depend on their arguments or that the test
        // above handles; what remains must make no call at all.
        if (name[0] == '_' || name == "CreateFileA" || name == "ReadFile" || name == "WriteFile" ||
            name == "CloseHandle" || name.rfind("Local", 0) == 0 || name.rfind("Virtual", 0) == 0 ||
            name.find("Console") != std::string::npos) {
            continue;
        }
        std::vector<uint32_t> args;
        // One 32-bit word per argument, each pointing to its own zeroed buffer, so an export that
        // writes through its arguments stays in valid memory. An export with 20 argument bytes
        // gets five pointers; the buffers allow for eight.
        for (int i = 0; i < e.argumentBytes / 4; ++i) args.push_back(Ptr(buffers[i].data()));
        const std::vector<long> made = SystemCallsOf([&] { CallExportArgs(*lib, name, args); });
        EXPECT_EQ(made, std::vector<long>{}) << name;
    }
}

}  // namespace
