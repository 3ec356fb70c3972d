// pixlet.dll's runtime start-up in the reference host, bound to each substitute and traced:
// its import table, what its entry routine calls for every notification, and that the four
// exports afterwards make only the six file and memory calls, whether or not the entry
// routine ran.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel_imports.h"
#include "pixlet.h"
#include "pxhost/pe_loader.h"
#include "pxhost/tracer.h"
#include "pxhost/dos_extender.h"

namespace {

constexpr uint32_t kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3;

enum class Kernel { kLinux, kDos, kNull };

struct KernelInfo {
    const char* file;
    const char* label;
    std::set<std::string> unbound;  // the imports this substitute does not export
};

const KernelInfo& Info(Kernel k) {
    static const KernelInfo onLinux = {"subst-linux.dll", "linux", {"ExitProcess"}};
    static const KernelInfo onDos = {"subst-dos.dll", "dos", {"ExitProcess"}};
    static const KernelInfo onNull = {
        "subst-null.dll", "null", {"ExitProcess", "LocalAlloc", "LocalFree", "ReadFile"}};
    return k == Kernel::kLinux ? onLinux : k == Kernel::kDos ? onDos : onNull;
}

const std::set<std::string>& kCodecCalls = kernel_imports::CodecCalls();

std::string PeBin(const std::string& file) { return std::string(PIXLET_PE_BIN) + "/" + file; }

std::unique_ptr<pxhost::Module> LoadOrFail(const std::string& path,
                                           const pxhost::LoadOptions& options) {
    std::string error;
    auto module = pxhost::Module::Load(path, options, error);
    EXPECT_NE(module, nullptr) << path << ": " << error;
    return module;
}

// pixlet.dll bound to one substitute, every bound call traced.
struct Bound {
    std::unique_ptr<pxhost::Module> kernel;
    pxhost::Tracer tracer;
    std::unique_ptr<pxhost::Module> plugin;
};

std::unique_ptr<Bound> Bind(Kernel k, bool entryAtLoad = false) {
    auto bound = std::make_unique<Bound>();
    bound->kernel = LoadOrFail(PeBin(Info(k).file), pxhost::LoadOptions());
    if (!bound->kernel) return nullptr;
    pxhost::SetKernelArgumentBytes(bound->tracer);
    pxhost::LoadOptions options;
    options.exporter = bound->kernel.get();
    options.tracer = &bound->tracer;
    options.callEntry = entryAtLoad;
    bound->plugin = LoadOrFail(PeBin("pixlet.dll"), options);
    if (!bound->plugin) return nullptr;
    return bound;
}

uint32_t Ptr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

pxhost::CallResult CallExport(const Bound& b, const char* name, std::vector<uint32_t> args) {
    const void* fn = b.plugin->Export(name);
    EXPECT_NE(fn, nullptr) << name;
    if (!fn) return pxhost::CallResult();
    pxhost::CallResult r = pxhost::CallStdcall(fn, args.data(), args.size());
    EXPECT_TRUE(r.balanced) << name << " removed " << r.bytesRemoved << " bytes";
    return r;
}

// The two calls of a start-up that finds no heap, and nothing else.
void ExpectFailedStartUp(const pxhost::Tracer& tracer) {
    ASSERT_EQ(tracer.Names(), (std::vector<std::string>{"GetVersion", "HeapCreate"}));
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
    for (const pxhost::ImportEntry& import : b->plugin->Imports()) {
        EXPECT_EQ(import.module, "KERNEL32.dll");
        EXPECT_FALSE(import.byOrdinal) << import.name;
        EXPECT_TRUE(names.insert(import.name).second) << import.name << " imported twice";
        if (!import.bound) unbound.insert(import.name);
    }
    EXPECT_EQ(names, kernel_imports::PixletImports());
    EXPECT_EQ(unbound, Info(GetParam()).unbound);
    std::set<std::string> reported;
    for (const std::string& label : b->plugin->UnboundImports()) reported.insert(label);
    std::set<std::string> expected;
    for (const std::string& name : Info(GetParam()).unbound) expected.insert("KERNEL32.dll!" + name);
    EXPECT_EQ(reported, expected);
}

TEST_P(StartUp, AttachMakesTwoCallsAndFailsEveryTime) {
    auto b = Bind(GetParam());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->tracer.Records().empty()) << "loading calls nothing";
    // The start-up does not count itself as attached, so a second attach starts over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        b->tracer.Clear();
        EXPECT_EQ(b->plugin->CallEntry(kProcessAttach), 0u);
        EXPECT_TRUE(b->plugin->EntryCalled());
        EXPECT_EQ(b->plugin->EntryResult(), 0u);
        ExpectFailedStartUp(b->tracer);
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
            EXPECT_EQ(b->plugin->CallEntry(kProcessAttach), 0u);
        }
        for (const auto& r : reasons) {
            b->tracer.Clear();
            EXPECT_EQ(b->plugin->CallEntry(r.reason), r.result) << "reason " << r.reason;
            EXPECT_TRUE(b->tracer.Records().empty()) << "reason " << r.reason;
        }
        // None of them changed what the next attach does.
        b->tracer.Clear();
        EXPECT_EQ(b->plugin->CallEntry(kProcessAttach), 0u);
        ExpectFailedStartUp(b->tracer);
    }
}

// A host that runs the entry routine while loading sees FALSE, and the module is still there.
TEST_P(StartUp, EntryAtLoadFailsWithoutFailingTheLoad) {
    auto b = Bind(GetParam(), true);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->plugin->EntryCalled());
    EXPECT_EQ(b->plugin->EntryResult(), 0u);
    ExpectFailedStartUp(b->tracer);
    for (const char* name : {PIXLET_EXPORT_LOADBMP, PIXLET_EXPORT_SAVEBMP, PIXLET_EXPORT_FREEBMP,
                             PIXLET_EXPORT_CONFIGBMP})
        EXPECT_NE(b->plugin->Export(name), nullptr) << name;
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

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/pixlet-startup-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        if (made) dir_ = made;
    }
    ~Scratch() {
        for (const std::string& f : files_) unlink(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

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
        if (GetParam().kernel == Kernel::kDos) {
            pxhost::DosExtender::Instance().Reset();
        }
        bound_ = Bind(GetParam().kernel);
        ASSERT_NE(bound_, nullptr);
        if (GetParam().entryRan) {
            EXPECT_EQ(bound_->plugin->CallEntry(kProcessAttach), 0u);
        }
        bound_->tracer.Clear();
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
    Scratch scratch;
    for (uint32_t option : {BMP_OPT_WRITE_HEADERS, BMP_OPT_WRITE_PALETTE, BMP_OPT_PAD_ROWS})
        CallExport(b(), PIXLET_EXPORT_CONFIGBMP, {option, 1});
    EXPECT_TRUE(b().tracer.Records().empty()) << "ConfigBMP calls nothing";

    SmallImage source;
    const std::string file = scratch.Path("small.bmp");
    const uint32_t saved =
        CallExport(b(), PIXLET_EXPORT_SAVEBMP, {Ptr(file.c_str()), Ptr(&source.image), Ptr(&source.image)}).eax;
    BMPImage loaded;
    std::memset(&loaded, 0, sizeof loaded);
    const std::string suite = std::string(PIXLET_SUITE_DIR) + "/g/pal8.bmp";
    for (const std::string& path : {file, suite}) {
        CallExport(b(), PIXLET_EXPORT_LOADBMP, {Ptr(path.c_str()), Ptr(&loaded)});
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
        CallExport(b(), PIXLET_EXPORT_FREEBMP, {Ptr(&loaded)});
    }
    ExpectOnlyCodecCalls(b().tracer);
    std::set<std::string> used;
    for (const std::string& name : b().tracer.Names()) used.insert(name);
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
    CallExport(b(), PIXLET_EXPORT_CONFIGBMP, {BMP_OPT_WRITE_HEADERS, 1});
    EXPECT_TRUE(b().tracer.Records().empty()) << "ConfigBMP calls nothing";
    b().tracer.SetSink([](const pxhost::TraceRecord& r) {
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
            CallExport(b(), PIXLET_EXPORT_LOADBMP, {Ptr(suite.c_str()), Ptr(&loaded)});
        },
        ::testing::KilledBySignal(SIGABRT), std::string("calls: \\[CreateFileA\\] ") + trap + "ReadFile\n");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "calls: ");
            CallExport(b(), PIXLET_EXPORT_SAVEBMP,
                       {Ptr("/nonexistent/x.bmp"), Ptr(&source.image), Ptr(&source.image)});
        },
        ::testing::KilledBySignal(SIGABRT),
        std::string("calls: (\\[(CreateFileA|WriteFile|CloseHandle)\\] )*") + trap +
            "(LocalAlloc|ReadFile|LocalFree)\n");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "calls: ");
            CallExport(b(), PIXLET_EXPORT_FREEBMP, {Ptr(&source.image)});
        },
        ::testing::KilledBySignal(SIGABRT), std::string("calls: ") + trap + "LocalFree\n");
    b().tracer.SetSink(nullptr);
    EXPECT_TRUE(b().tracer.Records().empty()) << "the calls happened in the dying children only";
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

}  // namespace
