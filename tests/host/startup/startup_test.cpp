// pixlet.dll's runtime start-up in the reference host, bound to each substitute and traced
// through pxhost's session: its import table, what its entry routine calls for every
// notification, that the four exports afterwards make only the six file and memory calls,
// whether or not the entry routine ran, and what loads and saves do under subst-linux (files
// work, memory never comes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_test.h"
#include "kernel_imports.h"
#include "pixlet.h"
#include "pxhost/pe_loader.h"
#include "pxhost/tracer.h"

namespace {

constexpr uint32_t kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3;

enum class Kernel { kLinux, kDos, kNull };

struct KernelInfo {
    const char* name;  // the --kernel value
    const char* label;
    std::set<std::string> unbound;  // the imports this substitute does not export
};

const KernelInfo& Info(Kernel k) {
    static const KernelInfo onLinux = {"subst-linux", "linux", {"ExitProcess"}};
    static const KernelInfo onDos = {"subst-dos", "dos", {"ExitProcess"}};
    static const KernelInfo onNull = {
        "subst-null", "null", {"ExitProcess", "LocalAlloc", "LocalFree", "ReadFile"}};
    return k == Kernel::kLinux ? onLinux : k == Kernel::kDos ? onDos : onNull;
}

const std::set<std::string>& kCodecCalls = kernel_imports::CodecCalls();

// pixlet.dll bound to one substitute, every bound call traced.
using Bound = pxhost::PixletSession;

std::unique_ptr<Bound> Bind(Kernel k, bool entryAtLoad = false) {
    return hosttest::BindPixlet(Info(k).name, entryAtLoad);
}

uint32_t Ptr(const void* p) { return pxhost::ArgumentWord(p); }

// The two calls of a start-up that finds no heap, and nothing else.
void ExpectFailedStartUp(const pxhost::Tracer& tracer) {
    ASSERT_EQ(tracer.Names(), (std::vector<std::string>{"GetVersion", "HeapCreate"}));
    for (const pxhost::TraceRecord& r : tracer.Records()) EXPECT_TRUE(r.balanced()) << r.name;
    const pxhost::TraceRecord& version = tracer.Records()[0];
    EXPECT_TRUE(version.args.empty());
    EXPECT_EQ(version.bytesRemoved, 0);
    EXPECT_EQ(version.result, 0x104u);
    const pxhost::TraceRecord& heap = tracer.Records()[1];
    EXPECT_EQ(heap.args, (std::vector<uint32_t>{0, 4096, 0}));  // options, initial, maximum
    EXPECT_EQ(heap.bytesRemoved, 12);
    EXPECT_EQ(heap.result, 0u);
}

class StartUp : public ::testing::TestWithParam<Kernel> {};

TEST_P(StartUp, ImportsAreTheKernelNamesByNameAndOnlyTheMissingOnesStayUnbound) {
    auto b = Bind(GetParam());
    ASSERT_NE(b, nullptr);
    std::set<std::string> names, unbound;
    // The two modules prefer the same base, so one of them was moved.
    EXPECT_TRUE(b->Plugin().Relocated() || b->Kernel().Relocated());
    for (const pxhost::ImportEntry& import : b->Plugin().Imports()) {
        EXPECT_EQ(import.module, "KERNEL32.dll");
        EXPECT_FALSE(import.byOrdinal) << import.name;
        EXPECT_TRUE(names.insert(import.name).second) << import.name << " imported twice";
        if (!import.bound) unbound.insert(import.name);
    }
    EXPECT_EQ(names, kernel_imports::PixletImports());
    EXPECT_EQ(unbound, Info(GetParam()).unbound);
    std::set<std::string> reported;
    for (const std::string& label : b->Plugin().UnboundImports()) reported.insert(label);
    EXPECT_EQ(b->Plugin().UnboundImports().size(), Info(GetParam()).unbound.size());
    std::set<std::string> expected;
    for (const std::string& name : Info(GetParam()).unbound)
        expected.insert("KERNEL32.dll!" + name);
    EXPECT_EQ(reported, expected);
}

TEST_P(StartUp, AttachMakesTwoCallsAndFailsEveryTime) {
    auto b = Bind(GetParam());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Tracer().Records().empty()) << "loading calls nothing";
    // The start-up does not count itself as attached, so a second attach starts over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        b->Tracer().Clear();
        EXPECT_EQ(b->Plugin().CallEntry(kProcessAttach), 0u);
        EXPECT_TRUE(b->Plugin().EntryCalled());
        EXPECT_EQ(b->Plugin().EntryResult(), 0u);
        ExpectFailedStartUp(b->Tracer());
    }
}

TEST_P(StartUp, DetachAndThreadReasonsMakeNoCalls) {
    const struct {
        uint32_t reason;
        uint32_t result;
    } reasons[] = {{kProcessDetach, 0}, {kThreadAttach, 1}, {kThreadDetach, 1}};
    // Before any attach, and after a failed one.
    for (bool attachedFirst : {false, true}) {
        SCOPED_TRACE(attachedFirst ? "after a failed attach" : "without an attach");
        auto b = Bind(GetParam());
        ASSERT_NE(b, nullptr);
        if (attachedFirst) {
            EXPECT_EQ(b->Plugin().CallEntry(kProcessAttach), 0u);
        }
        for (const auto& r : reasons) {
            b->Tracer().Clear();
            EXPECT_EQ(b->Plugin().CallEntry(r.reason), r.result) << "reason " << r.reason;
            EXPECT_TRUE(b->Tracer().Records().empty()) << "reason " << r.reason;
        }
        // None of them changed what the next attach does.
        b->Tracer().Clear();
        EXPECT_EQ(b->Plugin().CallEntry(kProcessAttach), 0u);
        ExpectFailedStartUp(b->Tracer());
    }
}

// A host that runs the entry routine while loading sees FALSE, and the module is still there.
TEST_P(StartUp, EntryAtLoadFailsWithoutFailingTheLoad) {
    auto b = Bind(GetParam(), true);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Plugin().EntryCalled());
    EXPECT_EQ(b->Plugin().EntryResult(), 0u);
    ExpectFailedStartUp(b->Tracer());
    for (const char* name : {PIXLET_EXPORT_LOADBMP, PIXLET_EXPORT_SAVEBMP, PIXLET_EXPORT_FREEBMP,
                             PIXLET_EXPORT_CONFIGBMP})
        EXPECT_NE(b->Plugin().Export(name), nullptr) << name;
}

const auto kLabel = [](const ::testing::TestParamInfo<Kernel>& info) {
    return std::string(Info(info.param).label);
};
INSTANTIATE_TEST_SUITE_P(Substitutes, StartUp,
                         ::testing::Values(Kernel::kLinux, Kernel::kDos, Kernel::kNull), kLabel);

// ---- the exports afterwards ----

// Every call the exports made is one of the six, balanced.
void ExpectOnlyCodecCalls(const pxhost::Tracer& tracer) {
    for (const pxhost::TraceRecord& r : tracer.Records()) {
        EXPECT_EQ(kCodecCalls.count(r.name), 1u) << r.name;
        EXPECT_TRUE(r.balanced()) << r.name;
    }
}

struct ExportCase {
    Kernel kernel;
    bool entryRan;
};

std::string CaseLabel(const ::testing::TestParamInfo<ExportCase>& info) {
    return std::string(Info(info.param.kernel).label) +
           (info.param.entryRan ? "_after_entry" : "_without_entry");
}

// pixlet bound to the case's substitute, its entry routine run (and failed) or never called.
class Exports : public ::testing::TestWithParam<ExportCase> {
protected:
    void SetUp() override {
        bound_ = Bind(GetParam().kernel);
        ASSERT_NE(bound_, nullptr);
        if (GetParam().entryRan) {
            EXPECT_EQ(bound_->Plugin().CallEntry(kProcessAttach), 0u);
        }
        bound_->Tracer().Clear();
    }
    Bound& b() { return *bound_; }

private:
    std::unique_ptr<Bound> bound_;
};
class FileExports : public Exports {};
class NullExports : public Exports {};

// An 8-bit 5x3 image with a palette of its own.
struct SmallImage {
    uint8_t pixels[15];
    BMPImage image;
    SmallImage() {
        for (int i = 0; i < 15; ++i) pixels[i] = static_cast<uint8_t>(i * 17);
        std::memset(&image, 0, sizeof image);
        image.pixels = pixels;
        image.width = 5;
        image.height = 3;
        image.bitsPerPixel = 8;
        for (int i = 0; i < 768; ++i) image.palette[i] = static_cast<uint8_t>(i * 5);
    }
};

// Files and memory work: a standard file saved and read back, then freed.
TEST_P(FileExports, SaveLoadFreeMakeOnlyTheSixCalls) {
    hosttest::Scratch scratch("pixlet-startup");
    for (uint32_t option : {BMP_OPT_WRITE_HEADERS, BMP_OPT_WRITE_PALETTE, BMP_OPT_PAD_ROWS})
        hosttest::CallExportArgs(b().Plugin(), PIXLET_EXPORT_CONFIGBMP, {option, 1});
    EXPECT_TRUE(b().Tracer().Records().empty()) << "ConfigBMP calls nothing";

    SmallImage source;
    const std::string file = scratch.Path("small.bmp");
    const uint32_t saved = hosttest::CallExportArgs(
                               b().Plugin(), PIXLET_EXPORT_SAVEBMP,
                               {Ptr(file.c_str()), Ptr(&source.image), Ptr(&source.image)})
                               .eax;
    BMPImage loaded;
    std::memset(&loaded, 0, sizeof loaded);
    const std::string suite = std::string(PIXLET_SUITE_DIR) + "/g/pal8.bmp";
    for (const std::string& path : {file, suite}) {
        hosttest::CallExportArgs(b().Plugin(), PIXLET_EXPORT_LOADBMP,
                                 {Ptr(path.c_str()), Ptr(&loaded)});
        if (GetParam().kernel == Kernel::kDos && path == file) {
            // subst-dos serves memory: the round trip is exact.
            EXPECT_EQ(saved, 0u);
            EXPECT_EQ(loaded.status, BMP_OK);
            EXPECT_EQ(loaded.width, 5);
            EXPECT_EQ(loaded.height, 3);
            EXPECT_EQ(loaded.bitsPerPixel, 8);
            ASSERT_NE(loaded.pixels, nullptr);
            EXPECT_EQ(std::memcmp(loaded.pixels, source.pixels, sizeof source.pixels), 0);
            EXPECT_EQ(std::memcmp(loaded.palette, source.image.palette, 768), 0);
        }
        if (GetParam().kernel == Kernel::kLinux) {
            EXPECT_NE(loaded.status, BMP_OK);  // no memory
        }
        hosttest::CallExportArgs(b().Plugin(), PIXLET_EXPORT_FREEBMP, {Ptr(&loaded)});
    }
    ExpectOnlyCodecCalls(b().Tracer());
    std::set<std::string> used;
    for (const std::string& name : b().Tracer().Names()) used.insert(name);
    EXPECT_EQ(used.count("CreateFileA"), 1u);
    EXPECT_EQ(used.count("LocalAlloc"), 1u);
    EXPECT_EQ(used.count("LocalFree"), 1u);
    if (GetParam().kernel == Kernel::kDos) {
        EXPECT_EQ(used, kCodecCalls);
    }
}

// subst-null cannot serve ReadFile, LocalAlloc or LocalFree: each export runs, making only the
// six calls, until it reaches one of those three and the host's trap stops the process.
TEST_P(NullExports, RunUntilAnUnboundCodecCallStopsThem) {
    GTEST_FLAG_SET(death_test_style, "fast");
    hosttest::CallExportArgs(b().Plugin(), PIXLET_EXPORT_CONFIGBMP, {BMP_OPT_WRITE_HEADERS, 1});
    EXPECT_TRUE(b().Tracer().Records().empty()) << "ConfigBMP calls nothing";
    b().Tracer().SetSink([](const pxhost::TraceRecord& r) {
        std::fprintf(stderr, "[%s] ", r.name.c_str());
        std::fflush(stderr);
    });
    SmallImage source;
    BMPImage loaded;
    std::memset(&loaded, 0, sizeof loaded);
    const std::string suite = std::string(PIXLET_SUITE_DIR) + "/g/pal8.bmp";
    const char* trap = "pxhost: call of unbound import KERNEL32\\.dll!";
    // subst-null's CreateFileA gives 0, a valid handle, so the load goes on to read.
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "calls: ");
            hosttest::CallExportArgs(b().Plugin(), PIXLET_EXPORT_LOADBMP,
                                     {Ptr(suite.c_str()), Ptr(&loaded)});
        },
        ::testing::KilledBySignal(SIGABRT),
        std::string("calls: \\[CreateFileA\\] ") + trap + "ReadFile\n");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "calls: ");
            hosttest::CallExportArgs(
                b().Plugin(), PIXLET_EXPORT_SAVEBMP,
                {Ptr("/nonexistent/x.bmp"), Ptr(&source.image), Ptr(&source.image)});
        },
        ::testing::KilledBySignal(SIGABRT),
        std::string("calls: (\\[(CreateFileA|WriteFile|CloseHandle)\\] )*") + trap +
            "(LocalAlloc|ReadFile|LocalFree)\n");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "calls: ");
            hosttest::CallExportArgs(b().Plugin(), PIXLET_EXPORT_FREEBMP, {Ptr(&source.image)});
        },
        ::testing::KilledBySignal(SIGABRT), std::string("calls: ") + trap + "LocalFree\n");
    b().Tracer().SetSink(nullptr);
    EXPECT_TRUE(b().Tracer().Records().empty()) << "the calls happened in the dying children only";
}

INSTANTIATE_TEST_SUITE_P(Substitutes, FileExports,
                         ::testing::Values(ExportCase{Kernel::kLinux, false},
                                           ExportCase{Kernel::kLinux, true},
                                           ExportCase{Kernel::kDos, false},
                                           ExportCase{Kernel::kDos, true}),
                         CaseLabel);
INSTANTIATE_TEST_SUITE_P(Substitutes, NullExports,
                         ::testing::Values(ExportCase{Kernel::kNull, false},
                                           ExportCase{Kernel::kNull, true}),
                         CaseLabel);

// ---- under subst-linux: files work, memory never comes ----

void ExpectOnlyAllowedCalls(const pxhost::Tracer& tracer) {
    int opened = 0, closed = 0;
    for (const pxhost::TraceRecord& r : tracer.Records()) {
        EXPECT_EQ(kCodecCalls.count(r.name), 1u) << r.name;
        EXPECT_TRUE(r.balanced()) << r.name;
        if (r.name == "CreateFileA" && r.result != 0xFFFFFFFF) ++opened;
        if (r.name == "CloseHandle") {
            ++closed;
            EXPECT_EQ(r.result, 1u);
        }
        if (r.name == "LocalAlloc") {
            EXPECT_EQ(r.result, 0u);
        }
    }
    EXPECT_EQ(opened, closed) << "every handle opened is closed";
}

// Under subst-linux the files open but no memory comes: a load reports BMP_ERR_MEMORY and
// closes its file, with or without the start-up having run.
TEST(PixletOnLinux, LoadReportsNoMemoryAndClosesTheFile) {
    for (bool startUp : {false, true}) {
        for (const char* file : {"g/pal8.bmp", "g/rgb24.bmp", "g/pal8os2.bmp"}) {
            SCOPED_TRACE(std::string(file) + (startUp ? " after start-up" : ""));
            auto bound = Bind(Kernel::kLinux);
            ASSERT_NE(bound, nullptr);
            if (startUp) bound->Plugin().CallEntry(kProcessAttach);
            bound->Tracer().Clear();
            const std::string path = std::string(PIXLET_SUITE_DIR) + "/" + file;
            const std::string before = hosttest::ReadWholeFile(path);
            BMPImage image;
            std::memset(&image, 0x5C, sizeof image);
            const int freeBefore = hosttest::LowestFreeDescriptor();
            const pxhost::CallResult r = hosttest::CallExport(
                bound->Plugin(), PIXLET_EXPORT_LOADBMP, Ptr(path.c_str()), Ptr(&image));
            EXPECT_TRUE(r.balanced);
            EXPECT_EQ(image.status, BMP_ERR_MEMORY);
            EXPECT_EQ(hosttest::LowestFreeDescriptor(), freeBefore);
            ExpectOnlyAllowedCalls(bound->Tracer());
            const std::vector<std::string> names = bound->Tracer().Names();
            EXPECT_NE(std::find(names.begin(), names.end(), "LocalAlloc"), names.end());
            EXPECT_EQ(hosttest::ReadWholeFile(path), before);
        }
    }
}

// A save gets no staging buffer, so it returns 1 before it opens anything: no file is made and
// an existing one keeps its contents.
TEST(PixletOnLinux, SaveReturnsOneAndLeavesFilesAlone) {
    auto bound = Bind(Kernel::kLinux);
    ASSERT_NE(bound, nullptr);
    uint8_t pixels8[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t pixels24[4 * 2 * 3] = {};
    const struct {
        int32_t sourceBits;
        uint8_t* pixels;
        int32_t targetBits;
        bool headers;
    } cases[] = {{8, pixels8, 8, false}, {8, pixels8, 8, true}, {24, pixels24, 15, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targetBits);
        EXPECT_TRUE(hosttest::CallExport(bound->Plugin(), PIXLET_EXPORT_CONFIGBMP,
                                         BMP_OPT_WRITE_HEADERS, c.headers ? 1 : 0)
                        .balanced);
        EXPECT_TRUE(hosttest::CallExport(bound->Plugin(), PIXLET_EXPORT_CONFIGBMP,
                                         BMP_OPT_WRITE_PALETTE, c.headers ? 1 : 0)
                        .balanced);
        BMPImage image{};
        image.pixels = c.pixels;
        image.width = 4;
        image.height = 2;
        image.bitsPerPixel = c.sourceBits;
        BMPImage target = image;
        target.bitsPerPixel = c.targetBits;
        const hosttest::Scratch scratch("pixlet-startup");
        const std::string fresh = scratch.Path("saved.bmp");
        const std::string existing = scratch.Write("precious.bmp", "precious contents");
        for (const std::string& path : {fresh, existing}) {
            bound->Tracer().Clear();
            const pxhost::CallResult r = hosttest::CallExport(
                bound->Plugin(), PIXLET_EXPORT_SAVEBMP, Ptr(path.c_str()), Ptr(&image),
                Ptr(&target));
            EXPECT_TRUE(r.balanced);
            EXPECT_EQ(r.eax, 1u);
            ExpectOnlyAllowedCalls(bound->Tracer());
            const std::vector<std::string> names = bound->Tracer().Names();
            EXPECT_EQ(std::count(names.begin(), names.end(), "CreateFileA"), 0);
        }
        EXPECT_FALSE(hosttest::FileExists(fresh));
        EXPECT_EQ(hosttest::ReadWholeFile(existing), "precious contents");
        EXPECT_EQ(std::vector<uint8_t>(pixels8, pixels8 + 8),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

TEST(PixletOnLinux, FreeOfAnImageWithoutPixelsMakesOnlyAllowedCalls) {
    auto bound = Bind(Kernel::kLinux);
    ASSERT_NE(bound, nullptr);
    BMPImage image{};
    const pxhost::CallResult r = hosttest::CallExport(bound->Plugin(), PIXLET_EXPORT_FREEBMP,
                                                      Ptr(&image));
    EXPECT_TRUE(r.balanced);
    ExpectOnlyAllowedCalls(bound->Tracer());
}

}  // namespace
