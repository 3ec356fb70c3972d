// pixlet.dll bound to the test kernel library through the loader, every kernel call traced:
// the four exports run, make only the six file and memory calls, and keep the stack.
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "bmp_model.h"
#include "fixtures.h"
#include "host_test.h"
#include "kernel_imports.h"
#include "option_record.h"
#include "pixlet.h"
#include "pxhost/pe_loader.h"
#include "pxhost/tracer.h"

namespace {

using Bytes = bmpmodel::Bytes;

// Argument values of CreateFileA, and the handle it returns on failure. The tracer records
// arguments and results as plain 32-bit words, so the constants have the same type.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
constexpr uint32_t kSaveRanThrough = 0;  // SaveBMP's result when it wrote the whole file

// The same set serves two checks: which imports get bound, and which calls turn up in the trace.
const std::set<std::string>& kSixCalls = kernel_imports::CodecCalls();

// A standard bottom-up BMP file with a 40-byte header; `rows` are the file's rows in file
// order without padding, `palette` its entries (8-bit only).
Bytes MakeBmp(int32_t width, int32_t height, int bits, const std::vector<Bytes>& rows,
              const std::vector<bmpmodel::Colour>& palette) {
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = static_cast<uint16_t>(bits);
    // A row in the file is padded to a multiple of 4 bytes, so 3 pixels of 8 bits take 4 bytes and
    // two such rows make 8.
    bmp.sizeImage = static_cast<uint32_t>(bmp.Stride() * height);
    bmp.clrUsed = bits == 8 ? 256 : 0;
    bmp.palette = palette;
    bmp.reservedByte = 0;
    bmp.padByte = 0;
    // The rows are joined without their padding, which is added when the file is built.
    for (const Bytes& row : rows) bmp.rows.insert(bmp.rows.end(), row.begin(), row.end());
    return bmp.Build();
}

// Each channel follows its own formula, so swapped channels or a shifted index show up. Green
// wraps at 256: entry 255 gets 510 - 256 = 254.
std::vector<bmpmodel::Colour> TestPalette() {  // entry i: blue i, green 2i, red 255 - i
    std::vector<bmpmodel::Colour> p;
    for (int i = 0; i < 256; ++i) {
        p.push_back({{static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i),
                      static_cast<uint8_t>(255 - i)}});
    }
    return p;
}

// Turns a pointer into the 32-bit word that an export takes as an argument and that the trace
// records, so the two can be compared.
uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Each test gets a newly bound session, so no options or trace records carry over from another
// test.
class PixletOnTestKernel : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = hosttest::BindPixlet("testkernel");
        // A failed assertion here keeps the test body from running, so the tests can use the
        // session and the four exports without checking them again.
        ASSERT_NE(session_, nullptr);
        kernel_ = &session_->Kernel();
        plugin_ = &session_->Plugin();
        tracer_ = &session_->Tracer();
        for (const char* name : {PIXLET_EXPORT_LOADBMP, PIXLET_EXPORT_SAVEBMP,
                                 PIXLET_EXPORT_FREEBMP, PIXLET_EXPORT_CONFIGBMP}) {
            ASSERT_NE(plugin_->Export(name), nullptr) << name;
        }
    }

    // Calls an export by its decorated name and checks that it removed its argument bytes.
    template <typename... A>
    uint32_t Call(const char* name, A... args) {
        return hosttest::CallExport(*plugin_, name, args...).eax;
    }

    void SetAllOptions(const pixtest::Options& options) {
        // ApplyOptions hands over one code and value at a time, and each pair becomes one
        // ConfigBMP call. The signed value keeps its bits when passed as an unsigned word.
        pixtest::ApplyOptions(options, [this](uint32_t code, int32_t value) {
            Call(PIXLET_EXPORT_CONFIGBMP, code, static_cast<uint32_t>(value));
        });
    }

    // Every traced call is one of the six and removed exactly its argument bytes.
    void ExpectOnlySixBalancedCalls() {
        for (const pxhost::TraceRecord& r : tracer_->Records()) {
            EXPECT_EQ(kSixCalls.count(r.name), 1u) << r.name;
            EXPECT_TRUE(r.balanced()) << r.name << " removed " << r.bytesRemoved;
        }
    }

    // Owns the session; the three pointers below refer to parts of it and are valid only from
    // SetUp until it is destroyed.
    std::unique_ptr<pxhost::PixletSession> session_;
    const pxhost::Module* kernel_ = nullptr;
    const pxhost::Module* plugin_ = nullptr;
    pxhost::Tracer* tracer_ = nullptr;
};

TEST_F(PixletOnTestKernel, OnlyTheSixCallsBindAndModuleNamesCompareWithoutCase) {
    ASSERT_EQ(kernel_->ExportModuleName(), "kernel32.dll");
    std::set<std::string> bound;
    for (const pxhost::ImportEntry& e : plugin_->Imports()) {
        // The plug-in writes KERNEL32.dll and the library calls itself kernel32.dll, so the bound
        // imports show that case is ignored.
        EXPECT_EQ(e.module, "KERNEL32.dll");
        EXPECT_FALSE(e.byOrdinal) << e.name;
        if (e.bound) bound.insert(e.name);
    }
    // Comparing whole sets catches both a call that failed to bind and one that was bound beyond
    // the six.
    EXPECT_EQ(bound, kSixCalls);
    EXPECT_EQ(plugin_->Imports().size(), kernel_imports::PixletImports().size());
}

TEST_F(PixletOnTestKernel, LoadsAn8BitImageThroughTracedFileCalls) {
    const std::string path = fixtures::WriteScratch(
        "pal8.bmp", MakeBmp(3, 2, 8, {{1, 2, 3}, {4, 5, 6}}, TestPalette()));
    // Options go in first, and the trace must still be empty afterwards, so the first record below
    // belongs to LoadBMP.
    SetAllOptions(pixtest::Options());
    EXPECT_TRUE(tracer_->Records().empty()) << "ConfigBMP makes no kernel call";

    BMPImage image = {};
    Call(PIXLET_EXPORT_LOADBMP, Address(path.c_str()), Address(&image));
    ASSERT_EQ(image.status, BMP_OK);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.bitsPerPixel, 8);
    // The rows come out in file order and without padding: two rows of 3 pixels fill 6 bytes,
    // although each takes 4 in the file.
    EXPECT_EQ(Bytes(image.pixels, image.pixels + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    for (int i : {0, 1, 127, 255}) {
        // The image keeps red, green, blue, while the file has blue first. Entry 1 is 1, 2, 254 in
        // the file and 254, 2, 1 here.
        EXPECT_EQ(image.palette[3 * i], 255 - i) << i;
        EXPECT_EQ(image.palette[3 * i + 1], uint8_t(2 * i)) << i;
        EXPECT_EQ(image.palette[3 * i + 2], i) << i;
    }

    const auto& calls = tracer_->Records();
    ASSERT_GE(calls.size(), 4u);
    ExpectOnlySixBalancedCalls();
    // The handle returned by this call is what each read and the single close must use.
    const pxhost::TraceRecord& open = calls.front();
    ASSERT_EQ(open.name, "CreateFileA");
    EXPECT_EQ(open.args[0], Address(path.c_str()));
    EXPECT_EQ(open.args[1], kGenericRead);
    EXPECT_EQ(open.args[4], kOpenExisting);
    ASSERT_NE(open.result, kInvalidHandle);
    uint32_t bytesAsked = 0;
    int closes = 0;
    for (const pxhost::TraceRecord& r : calls) {
        if (r.name == "ReadFile") {
            EXPECT_EQ(r.args[0], open.result);
            EXPECT_EQ(r.result, 1u);
            // The third argument of ReadFile is the number of bytes asked for. The total must be
            // the file header of 14, the info header of 40, 256 palette entries of 4 and two rows
            // of 4, or 1086 bytes.
            bytesAsked += r.args[2];
        }
        if (r.name == "CloseHandle") {
            ++closes;
            EXPECT_EQ(r.args[0], open.result);
        }
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(bytesAsked, 14u + 40u + 1024u + 8u) << "the file is read once, in order";

    // FreeBMP gives the pixel buffer back with one LocalFree.
    tracer_->Clear();
    // Saved before the call, so that the check does not depend on what FreeBMP leaves in the
    // image.
    const uint32_t pixels = Address(image.pixels);
    Call(PIXLET_EXPORT_FREEBMP, Address(&image));
    ASSERT_EQ(tracer_->Records().size(), 1u);
    EXPECT_EQ(tracer_->Records()[0].name, "LocalFree");
    EXPECT_EQ(tracer_->Records()[0].args, std::vector<uint32_t>{pixels});
    // LocalFree returns zero when it has released the block.
    EXPECT_EQ(tracer_->Records()[0].result, 0u);
}

TEST_F(PixletOnTestKernel, Loads24BitRowsAndFlipsThem) {
    const std::string path = fixtures::WriteScratch(
        "rgb24.bmp",
        MakeBmp(2, 2, 24, {{10, 20, 30, 40, 50, 60}, {70, 80, 90, 100, 110, 120}}, {}));
    // The first row in the file is the bottom one. Without flip it also comes first in memory;
    // with flip the top row does. Each row is 6 bytes in memory but 8 in the file, so the second
    // row's check also shows that the padding was skipped.
    for (int flip : {0, 1}) {
        pixtest::Options options;
        options.flip = flip;
        SetAllOptions(options);
        BMPImage image = {};
        Call(PIXLET_EXPORT_LOADBMP, Address(path.c_str()), Address(&image));
        ASSERT_EQ(image.status, BMP_OK);
        EXPECT_EQ(image.bitsPerPixel, 24);
        const Bytes bottom{10, 20, 30, 40, 50, 60}, top{70, 80, 90, 100, 110, 120};
        EXPECT_EQ(Bytes(image.pixels, image.pixels + 6), flip ? top : bottom) << flip;
        EXPECT_EQ(Bytes(image.pixels + 6, image.pixels + 12), flip ? bottom : top) << flip;
        Call(PIXLET_EXPORT_FREEBMP, Address(&image));
    }
    ExpectOnlySixBalancedCalls();
}

TEST_F(PixletOnTestKernel, MissingFileStopsAfterCreateFileA) {
    const std::string path = hosttest::ProgramScratch().Path("no-such-file.bmp");
    BMPImage image = {};
    Call(PIXLET_EXPORT_LOADBMP, Address(path.c_str()), Address(&image));
    EXPECT_EQ(image.status, BMP_ERR_OPEN);
    // The whole list is compared: after the failed open there must be no read, and no close of a
    // handle that was not opened.
    ASSERT_EQ(tracer_->Names(), std::vector<std::string>{"CreateFileA"});
    EXPECT_EQ(tracer_->Records()[0].result, kInvalidHandle);
}

TEST_F(PixletOnTestKernel, SavedStandardFileLoadsBackTheSameImage) {
    const std::string in = fixtures::WriteScratch(
        "save-in.bmp",
        MakeBmp(5, 3, 8, {{0, 1, 2, 3, 4}, {9, 8, 7, 6, 5}, {255, 0, 255, 0, 255}}, TestPalette()));
    const std::string out = hosttest::ProgramScratch().Path("save-out.bmp");
    SetAllOptions(pixtest::StandardFile());
    BMPImage image = {};
    Call(PIXLET_EXPORT_LOADBMP, Address(in.c_str()), Address(&image));
    ASSERT_EQ(image.status, BMP_OK);
    // Drops the records of the load, so that the checks below see only what SaveBMP did.
    tracer_->Clear();
    // Carries the size and depth wanted for the file; the pixels and palette come from the loaded
    // image.
    BMPImage target = {};
    target.width = image.width;
    target.height = image.height;
    target.bitsPerPixel = 8;
    EXPECT_EQ(Call(PIXLET_EXPORT_SAVEBMP, Address(out.c_str()), Address(&image), Address(&target)),
              kSaveRanThrough);
    ExpectOnlySixBalancedCalls();
    const auto& calls = tracer_->Records();
    // Stays null if no CreateFileA was traced, which the assertion after the loop catches before
    // the pointer is used.
    const pxhost::TraceRecord* create = nullptr;
    uint32_t written = 0;
    for (const pxhost::TraceRecord& r : calls) {
        if (r.name == "CreateFileA") create = &r;
        if (r.name == "WriteFile") written += r.args[2];
    }
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->args[1], kGenericWrite);
    EXPECT_EQ(create->args[4], kCreateAlways);
    // The trace counts the bytes that SaveBMP asked to write, so equality with the size on disk
    // shows that all of them arrived and nothing else did.
    EXPECT_EQ(written, fixtures::ReadFile(out).size());
    // 5 pixels of 8 bits are padded to 8 bytes, and three rows make 24, for a total of 1102 bytes.
    EXPECT_EQ(written, 14u + 40u + 1024u + 8u * 3u);

    BMPImage again = {};
    Call(PIXLET_EXPORT_LOADBMP, Address(out.c_str()), Address(&again));
    ASSERT_EQ(again.status, BMP_OK);
    // In memory the rows have no padding, so the whole image is 5 * 3 = 15 bytes.
    EXPECT_EQ(Bytes(again.pixels, again.pixels + 15), Bytes(image.pixels, image.pixels + 15));
    EXPECT_EQ(0, std::memcmp(again.palette, image.palette, sizeof image.palette));
    Call(PIXLET_EXPORT_FREEBMP, Address(&again));
    Call(PIXLET_EXPORT_FREEBMP, Address(&image));
}

}  // namespace
