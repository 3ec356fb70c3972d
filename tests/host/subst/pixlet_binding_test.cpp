// pixlet.dll bound to each substitute: which imports stay unbound, what its start-up meets,
// and under subst-linux (files work, memory never comes) what loads and saves do.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "kernel_imports.h"
#include "pixlet.h"
#include "pxhost/tracer.h"
#include "subst_harness.h"

namespace {

using namespace subst_test;

// The plugin's imports point into the kernel module, so kernel is declared first: members are
// destroyed in reverse order, which releases plugin while the module it is bound to is still
// loaded.
struct Bound {
    std::unique_ptr<pxhost::Module> kernel;
    std::unique_ptr<pxhost::Module> plugin;
    pxhost::Tracer tracer;
};

// Loads the substitute first, because it must exist as the exporter when pixlet.dll's imports are
// resolved. Returns null when either DLL fails to load, so each test asserts on the result before
// using it.
std::unique_ptr<Bound> Bind(Variant variant) {
    // The load options take the address of the tracer inside this object. Keeping it on the heap
    // means that address stays the same when the pointer is returned to the test.
    auto bound = std::make_unique<Bound>();
    bound->kernel = LoadVariant(variant);
    if (bound->kernel == nullptr) return nullptr;
    pxhost::SetKernelArgumentBytes(bound->tracer);
    pxhost::LoadOptions options;
    options.exporter = bound->kernel.get();
    options.tracer = &bound->tracer;
    bound->plugin = LoadPath(PeBinPath("pixlet.dll"), options);
    if (bound->plugin == nullptr) return nullptr;
    return bound;
}

// The six calls pixlet's own code may make.
bool Allowed(const std::string& name) {
    return kernel_imports::CodecCalls().count(name) != 0;
}

class Binding : public ::testing::TestWithParam<Variant> {};

TEST_P(Binding, OnlyTheMissingNamesStayUnbound) {
    auto bound = Bind(GetParam());
    ASSERT_NE(bound, nullptr);
    // A set, so the order of the import table does not matter. Repeated names would fold together
    // here, which is why the size of UnboundImports is compared as well: 4 for subst-null, 1 for
    // the others.
    std::set<std::string> unbound;
    for (const pxhost::ImportEntry& import : bound->plugin->Imports()) {
        EXPECT_EQ(strcasecmp(import.module.c_str(), "kernel32.dll"), 0) << import.module;
        EXPECT_FALSE(import.byOrdinal) << import.name;
        if (!import.bound) unbound.insert(import.name);
    }
    // ExitProcess is not in the export set of any substitute. The other three names are in
    // AllExports but marked as absent from subst-null, so they join the list for that variant
    // only.
    const std::set<std::string> expected =
        GetParam() == Variant::kNull
            ? std::set<std::string>{"ExitProcess", "LocalAlloc", "LocalFree", "ReadFile"}
            : std::set<std::string>{"ExitProcess"};
    EXPECT_EQ(unbound, expected);
    EXPECT_EQ(bound->plugin->UnboundImports().size(), expected.size());
    // Passes only if at least one of the two modules was moved from its preferred base, so the
    // bindings are checked with relocation at work.
    EXPECT_TRUE(bound->plugin->Relocated() || bound->kernel->Relocated());
}

// The runtime's start-up asks for the version and a heap, gets NULL and gives up.
TEST_P(Binding, StartUpMakesTwoCallsAndFails) {
    auto bound = Bind(GetParam());
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->plugin->CallEntry(1), 0u);
    EXPECT_EQ(bound->tracer.Names(), (std::vector<std::string>{"GetVersion", "HeapCreate"}));
    for (const pxhost::TraceRecord& r : bound->tracer.Records()) {
        EXPECT_TRUE(r.balanced()) << r.name;
    }
    // The comparison of names above does not stop the test when it fails, so the count is asserted
    // before records 0 and 1 are indexed.
    ASSERT_EQ(bound->tracer.Records().size(), 2u);
    EXPECT_EQ(bound->tracer.Records()[0].result, 0x104u);
    // HeapCreate's arguments in call order: options 0, initial size 4096, maximum size 0.
    EXPECT_EQ(bound->tracer.Records()[1].args, (std::vector<uint32_t>{0, 4096, 0}));
    EXPECT_EQ(bound->tracer.Records()[1].result, 0u);
}

// The label becomes the end of the test's name, as in StartUpMakesTwoCallsAndFails/linux.
// GoogleTest does not accept dots or dashes there, so the DLL's file name would not do.
INSTANTIATE_TEST_SUITE_P(Variants, Binding,
                         ::testing::Values(Variant::kLinux, Variant::kDos, Variant::kNull),
                         [](const auto& info) { return VariantLabel(info.param); });

// Judges a finished trace, so callers clear the tracer before the call they want examined. It
// expects every LocalAlloc to have returned 0 and therefore suits only a substitute that gives no
// memory.
void ExpectOnlyAllowedCalls(const pxhost::Tracer& tracer) {
    int opened = 0, closed = 0;
    for (const pxhost::TraceRecord& r : tracer.Records()) {
        EXPECT_TRUE(Allowed(r.name)) << r.name;
        EXPECT_TRUE(r.balanced()) << r.name;
        // 0xFFFFFFFF is the invalid handle value: a failed open leaves nothing to close and is not
        // counted.
        if (r.name == "CreateFileA" && r.result != 0xFFFFFFFF) ++opened;
        if (r.name == "CloseHandle") {
            ++closed;
            EXPECT_EQ(r.result, 1u);
        }
        if (r.name == "LocalAlloc") {
            EXPECT_EQ(r.result, 0u);
        }
    }
    // Also holds for a call that touches no file, where both counts are 0.
    EXPECT_EQ(opened, closed) << "every handle opened is closed";
}

// Under subst-linux the files open but no memory comes: a load reports BMP_ERR_MEMORY and
// closes its file, with or without the start-up having run.
TEST(PixletOnLinux, LoadReportsNoMemoryAndClosesTheFile) {
    for (bool startUp : {false, true}) {
        for (const char* file : {"g/pal8.bmp", "g/rgb24.bmp", "g/pal8os2.bmp"}) {
            SCOPED_TRACE(std::string(file) + (startUp ? " after start-up" : ""));
            // A fresh pair of modules for each of the six combinations, so neither an earlier load
            // nor an earlier start-up can influence this one.
            auto bound = Bind(Variant::kLinux);
            ASSERT_NE(bound, nullptr);
            if (startUp) bound->plugin->CallEntry(1);
            // Drops the start-up's GetVersion and HeapCreate, so that only calls made by the load
            // are judged.
            bound->tracer.Clear();
            const std::string path = std::string(PIXLET_SUITE_DIR) + "/" + file;
            const std::string before = FileContent(path);
            BMPImage image;
            // Filled with a non-zero pattern, so the load cannot depend on the caller having
            // cleared the structure.
            std::memset(&image, 0x5C, sizeof image);
            // Taken after FileContent has finished with the file. A descriptor leaked by the load
            // would occupy this number and make the later reading higher.
            const int freeBefore = LowestFreeDescriptor();
            const pxhost::CallResult r = CallExport(*bound->plugin, PIXLET_EXPORT_LOADBMP,
                                                    Ptr(path.c_str()), Ptr(&image));
            EXPECT_TRUE(r.balanced);
            EXPECT_EQ(image.status, BMP_ERR_MEMORY);
            EXPECT_EQ(LowestFreeDescriptor(), freeBefore);
            ExpectOnlyAllowedCalls(bound->tracer);
            const std::vector<std::string> names = bound->tracer.Names();
            // Shows that the memory error follows a refused allocation and not an exit before any
            // was attempted.
            EXPECT_NE(std::find(names.begin(), names.end(), "LocalAlloc"), names.end());
            EXPECT_EQ(FileContent(path), before);
        }
    }
}

// A save gets no staging buffer, so it returns 1 before it opens anything: no file is made and
// an existing one keeps its contents.
TEST(PixletOnLinux, SaveReturnsOneAndLeavesFilesAlone) {
    // One binding serves all the cases, so each case sets both write options again instead of
    // relying on what the previous one left.
    auto bound = Bind(Variant::kLinux);
    ASSERT_NE(bound, nullptr);
    // Both buffers hold a 4 by 2 image: 8 bytes at 8 bits per pixel, 24 bytes at 24.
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
        EXPECT_TRUE(CallExport(*bound->plugin, PIXLET_EXPORT_CONFIGBMP, BMP_OPT_WRITE_HEADERS,
                               c.headers ? 1 : 0)
                        .balanced);
        EXPECT_TRUE(CallExport(*bound->plugin, PIXLET_EXPORT_CONFIGBMP, BMP_OPT_WRITE_PALETTE,
                               c.headers ? 1 : 0)
                        .balanced);
        BMPImage image{};
        image.pixels = c.pixels;
        image.width = 4;
        image.height = 2;
        image.bitsPerPixel = c.sourceBits;
        // The target shares the source's size and pixel pointer; only its bit depth can differ, as
        // in the 24 to 15 case.
        BMPImage target = image;
        target.bitsPerPixel = c.targetBits;
        const std::string fresh = ScratchPath("saved.bmp");
        const std::string existing = MakeFile("precious.bmp", "precious contents");
        for (const std::string& path : {fresh, existing}) {
            // Removes the configuration calls and the previous save from the trace, so the count
            // of CreateFileA below belongs to this save alone.
            bound->tracer.Clear();
            const pxhost::CallResult r = CallExport(*bound->plugin, PIXLET_EXPORT_SAVEBMP,
                                                    Ptr(path.c_str()), Ptr(&image), Ptr(&target));
            EXPECT_TRUE(r.balanced);
            EXPECT_EQ(r.eax, 1u);
            ExpectOnlyAllowedCalls(bound->tracer);
            const std::vector<std::string> names = bound->tracer.Names();
            // Stricter than the file checks after the loop, which would miss a file opened and
            // left unchanged.
            EXPECT_EQ(std::count(names.begin(), names.end(), "CreateFileA"), 0);
        }
        EXPECT_FALSE(FileExists(fresh));
        EXPECT_EQ(FileContent(existing), "precious contents");
        EXPECT_EQ(std::vector<uint8_t>(pixels8, pixels8 + 8),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

// The zeroed image has a null pixel pointer. How many calls the free makes is left open: an empty
// trace passes too.
TEST(PixletOnLinux, FreeOfAnImageWithoutPixelsMakesOnlyAllowedCalls) {
    auto bound = Bind(Variant::kLinux);
    ASSERT_NE(bound, nullptr);
    BMPImage image{};
    const pxhost::CallResult r = CallExport(*bound->plugin, PIXLET_EXPORT_FREEBMP, Ptr(&image));
    EXPECT_TRUE(r.balanced);
    ExpectOnlyAllowedCalls(bound->tracer);
}

}  // namespace
