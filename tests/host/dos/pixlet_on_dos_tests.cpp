// pixlet.dll bound to subst-dos under the DOS-extender stand-in, compared with pixlet.dll
// under Wine's real kernel library. The stand-in fills every block it hands out with a
// non-zero byte and puts an inaccessible page after it, so an overrun faults at once and
// every byte that pixlet leaves to the allocator's zero fill would show in the results.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "codec_cases.h"
#include "dos_harness.h"
#include "files.h"
#include "kernel_imports.h"
#include "option_record.h"
#include "pixlet.h"
#include "pxhost/tracer.h"
#include "suite_table.h"
#include "wine_reference.h"

namespace dostest {
namespace {

const uint8_t kFill = 0xA5;

// The files whose pixels pixlet must deliver (suite_files.tsv): 8-bit and 24-bit images with
// 40- or 12-byte headers, including the questionable ones that a careful reader still decodes.
std::vector<std::string> InScopeNames() {
    std::vector<std::string> names;
    for (const pixtest::SuiteFile& f : pixtest::InScopeSuiteFiles()) names.push_back(f.name);
    return names;
}

bool InScope(const std::string& name) {
    const std::vector<std::string> names = InScopeNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string SuitePath(const std::string& name) {
    return std::string(PIXLET_SUITE_DIR) + "/" + name;
}

// Every .bmp file of the suite's good, questionable and bad folders, as "g/name.bmp".
std::vector<std::string> SuiteFiles() {
    std::vector<std::string> names;
    for (const char* group : {"g", "q", "b"}) {
        DIR* dir = opendir(SuitePath(group).c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
            const std::string file = entry->d_name;
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bmp") == 0) {
                names.push_back(std::string(group) + "/" + file);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Flat(const std::string& name) {
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '-');
    return flat;
}

using hosttest::FileExists;

// Where two byte strings first differ, for a failure message.
std::string FirstDifference(const std::string& got, const std::string& expected) {
    const size_t common = std::min(got.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        if (got[i] != expected[i]) {
            return "byte " + std::to_string(i) + " is " +
                   std::to_string(static_cast<uint8_t>(got[i])) + ", expected " +
                   std::to_string(static_cast<uint8_t>(expected[i]));
        }
    }
    return std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size());
}

// pixlet.dll bound to subst-dos through pxhost's session, every import routed through its
// tracer, for the whole program. Its entry routine (the runtime's start-up) is not called: the
// four exports do not need it.
pxhost::PixletSession& Session() {
    static const std::unique_ptr<pxhost::PixletSession> session = hosttest::BindPixlet("subst-dos");
    if (!session) abort();  // nothing of this program can run without it
    return *session;
}
pxhost::Tracer& PixletTracer() { return Session().Tracer(); }
const pxhost::Module& PixletModule() { return Session().Plugin(); }

uint32_t CallPixlet(const char* name, const std::vector<uint32_t>& args) {
    return hosttest::CallExportArgs(PixletModule(), name, args).eax;
}

const pixtest::Options kNoOptions = pixtest::Options();
const pixtest::Options kStandardFile = pixtest::StandardFile();

class PixletOnDos : public DosTest {
protected:
    void SetUp() override {
        DosTest::SetUp();
        PixletModule();
        extender().SetFillByte(kFill);
        extender().SetGuardPages(true);
        PixletTracer().Clear();
        PixletTracer().SetSink(nullptr);
    }
    void TearDown() override {
        PixletTracer().SetSink(nullptr);
        DosTest::TearDown();
    }

    void Configure(const pixtest::Options& o) {
        pixtest::ApplyOptions(o, [](uint32_t code, int32_t value) {
            CallPixlet(PIXLET_EXPORT_CONFIGBMP, {code, static_cast<uint32_t>(value)});
        });
    }
    BMPImage Load(const std::string& path) {
        BMPImage image = {};
        CallPixlet(PIXLET_EXPORT_LOADBMP, {Arg(path.c_str()), Arg(&image)});
        return image;
    }
    uint32_t Save(const std::string& path, const BMPImage& image, int32_t depth) {
        BMPImage target = {};
        target.width = image.width;
        target.height = image.height;
        target.bitsPerPixel = depth;
        return CallPixlet(PIXLET_EXPORT_SAVEBMP, {Arg(path.c_str()), Arg(&image), Arg(&target)});
    }
    uint32_t SaveAs(const std::string& path, const BMPImage& source, int32_t width, int32_t height,
                    int32_t depth) {
        BMPImage target = {};
        target.width = width;
        target.height = height;
        target.bitsPerPixel = depth;
        return CallPixlet(PIXLET_EXPORT_SAVEBMP, {Arg(path.c_str()), Arg(&source), Arg(&target)});
    }
    // A private copy of a suite file for the Wine comparisons. pixlet opens files without
    // sharing (share mode 0), which Wine enforces across processes: reading the shared suite,
    // a load would fail whenever a test running beside it had the same file open.
    std::string ScratchCopy(const std::string& name) {
        const std::string copy = Path(Flat(name));
        WriteWholeFile(copy, ReadWholeFile(SuitePath(name)));
        return copy;
    }
    uint32_t Free(BMPImage& image) { return CallPixlet(PIXLET_EXPORT_FREEBMP, {Arg(&image)}); }

    // The pixel buffer and, for an 8-bit image, the palette: what `pxwin load --raw` writes.
    static std::string RawBytes(const BMPImage& image) {
        const size_t size = size_t(image.width) * size_t(image.height) * (image.bitsPerPixel / 8);
        std::string raw(reinterpret_cast<const char*>(image.pixels), size);
        if (image.bitsPerPixel == 8) {
            raw.append(reinterpret_cast<const char*>(image.palette), sizeof image.palette);
        }
        return raw;
    }

    // Makes the k-th call of `name` (1 for the next one) meet `inject`, armed right after
    // the call before it returns.
    void InjectAtCall(const std::string& name, int k, std::function<void()> inject) {
        if (k == 1) {
            inject();
            return;
        }
        auto seen = std::make_shared<int>(0);
        PixletTracer().SetSink([=](const pxhost::TraceRecord& record) {
            if (record.name == name && ++*seen == k - 1) inject();
        });
    }
    int TracedCalls(const std::string& name) const {
        const auto names = PixletTracer().Names();
        return static_cast<int>(std::count(names.begin(), names.end(), name));
    }

    // Every DOS handle opened or created since the last ClearCalls was closed again.
    void ExpectFilesClosed() {
        std::multiset<uint32_t> open;
        for (const pxhost::DosServiceCall& call : extender().Calls()) {
            const uint32_t function = (call.eax >> 8) & 0xFF;
            if (call.interrupt != 0x21 || call.carry) continue;
            if (function == 0x3C || function == 0x3D) open.insert(call.resultEax & 0xFFFF);
            if (function == 0x3E) {
                auto found = open.find(call.ebx & 0xFFFF);
                if (found != open.end()) open.erase(found);
            }
        }
        EXPECT_TRUE(open.empty()) << open.size() << " file(s) left open";
    }

    // pixlet made only its six file and memory calls, each removing its argument bytes.
    void ExpectOnlyFileAndMemoryCalls() {
        const std::set<std::string>& kSix = kernel_imports::CodecCalls();
        for (const pxhost::TraceRecord& record : PixletTracer().Records()) {
            EXPECT_EQ(kSix.count(record.name), 1u) << record.name;
            EXPECT_TRUE(record.balanced()) << record.name << " removed " << record.bytesRemoved;
        }
    }

    void StartCall() {
        PixletTracer().Clear();
        extender().ClearCalls();
    }
};

TEST_F(PixletOnDos, BindsEveryImportButExitProcess) {
    const std::vector<std::string> unbound = {"KERNEL32.dll!ExitProcess"};
    EXPECT_EQ(PixletModule().UnboundImports(), unbound);
    for (const pxhost::ImportEntry& import : PixletModule().Imports()) {
        EXPECT_FALSE(import.byOrdinal) << import.name;
    }
}

// The files every flavour's tests refuse (codec_cases.h), through subst-dos: the same status,
// nothing left allocated or open.
TEST_F(PixletOnDos, RefusedFilesGiveTheirStatus) {
    Configure(kNoOptions);
    const std::string path = Path("refused.bmp");
    for (const pixtest::RefusedFile& c : pixtest::RefusedFiles()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pixtest::WriteWholeFile(path, c.file));
        StartCall();
        BMPImage image = Load(path);
        EXPECT_EQ(image.status, c.status);
        EXPECT_EQ(extender().LiveBlocks(), 0u);
        ExpectFilesClosed();
        ExpectOnlyFileAndMemoryCalls();
    }
}

// The reads of a load (codec_cases.h), as pixlet asks subst-dos's ReadFile for them.
TEST_F(PixletOnDos, LoadsReadTheSharedSeries) {
    Configure(kNoOptions);
    const std::string path = Path("series.bmp");
    for (const pixtest::ReadSeries& c : pixtest::ReadSeriesCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pixtest::WriteWholeFile(path, c.bmp.Build()));
        StartCall();
        BMPImage image = Load(path);
        ASSERT_EQ(image.status, BMP_OK);
        std::vector<uint32_t> reads;
        for (const pxhost::TraceRecord& record : PixletTracer().Records()) {
            if (record.name == "ReadFile") reads.push_back(record.args.at(2));  // the count
        }
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(Free(image), 0u);
        EXPECT_EQ(extender().LiveBlocks(), 0u);
    }
}

// The pictures of the shared table (codec_cases.h), through subst-dos.
TEST_F(PixletOnDos, LoadsDeliverTheSharedLayouts) {
    const std::string path = Path("layout.bmp");
    for (const pixtest::LoadLayout& c : pixtest::LoadLayouts()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pixtest::WriteWholeFile(path, c.file));
        Configure(c.options);
        StartCall();
        BMPImage image = Load(path);
        ASSERT_EQ(image.status, BMP_OK);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(pixtest::LoadMismatch(c, image.pixels, image.palette), "");
        if (c.palette.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.palette), 768),
                      std::string(768, '\0'));
        }
        EXPECT_EQ(Free(image), 0u);
        EXPECT_EQ(extender().LiveBlocks(), 0u);
        ExpectFilesClosed();
        ExpectOnlyFileAndMemoryCalls();
    }
}

// The files of the shared table, the saves it refuses and the writes of a save, through
// subst-dos.
TEST_F(PixletOnDos, SavesWriteTheSharedLayouts) {
    const std::string path = Path("layout-save.bmp");
    const bmpmodel::Bytes palette = pixtest::SourcePalette();
    for (const pixtest::SaveLayout& c : pixtest::SaveLayouts()) {
        SCOPED_TRACE(c.name);
        bmpmodel::Bytes pixels = pixtest::SaveSource(c);
        BMPImage source = {};
        source.pixels = pixels.data();
        source.bitsPerPixel = c.SourceBits();
        std::copy(palette.begin(), palette.end(), source.palette);
        Configure(c.options);
        StartCall();
        EXPECT_EQ(SaveAs(path, source, c.width, c.height, c.TargetBits()), 0u);
        const std::string file = ReadWholeFile(path);
        EXPECT_EQ(pixtest::SaveMismatch(c, bmpmodel::Bytes(file.begin(), file.end())), "");
        EXPECT_EQ(extender().LiveBlocks(), 0u);
        ExpectFilesClosed();
        ExpectOnlyFileAndMemoryCalls();
    }
}

TEST_F(PixletOnDos, SavesTheSharedTableRefusesTouchNoFile) {
    const std::string path = Path("precious.bmp");
    uint8_t pixels[64] = {};
    for (const pixtest::SaveRefusal& c : pixtest::SaveRefusals()) {
        for (const pixtest::Options& options : {kStandardFile, kNoOptions}) {
            SCOPED_TRACE(c.name + (options.writeHeaders ? "" : ", options off"));
            WriteWholeFile(path, "precious");
            Configure(options);
            BMPImage source = {};
            source.pixels = c.nullPixels ? nullptr : pixels;
            source.bitsPerPixel = c.sourceBits;
            StartCall();
            if (c.noMemory) extender().FailNextAllocation();
            EXPECT_EQ(SaveAs(path, source, c.width, c.height, c.depth), 1u);
            EXPECT_EQ(ReadWholeFile(path), "precious");
            EXPECT_EQ(TracedCalls("CreateFileA"), 0);
            EXPECT_EQ(extender().LiveBlocks(), 0u);
        }
    }
}

TEST_F(PixletOnDos, SavesWriteTheSharedSeries) {
    const std::string path = Path("series-save.bmp");
    for (const pixtest::WriteSeries& c : pixtest::WriteSeriesCases()) {
        SCOPED_TRACE(c.name);
        bmpmodel::Bytes pixels = pixtest::SaveSource(c.save);
        BMPImage source = {};
        source.pixels = pixels.data();
        source.bitsPerPixel = c.save.SourceBits();
        Configure(c.save.options);
        StartCall();
        EXPECT_EQ(SaveAs(path, source, c.save.width, c.save.height, c.save.depth), 0u);
        std::vector<uint32_t> writes;
        for (const pxhost::TraceRecord& record : PixletTracer().Records()) {
            if (record.name == "WriteFile") writes.push_back(record.args.at(2));  // the count
        }
        EXPECT_EQ(writes, c.writes);
    }
}

TEST_F(PixletOnDos, SuiteLoadsAsUnderWine) {
    const std::vector<std::string> files = SuiteFiles();
    ASSERT_FALSE(InScopeNames().empty()) << "no suite table at " << PIXLET_SUITE_TABLE;
    for (const std::string& name : InScopeNames()) {
        ASSERT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    }
    std::vector<std::vector<std::string>> commands;
    for (const std::string& name : files) {
        // --strict: the options as Configure(kNoOptions) sets them below.
        commands.push_back({"load", ScratchCopy(name), "--strict"});
        if (InScope(name)) {
            commands.back().insert(commands.back().end(), {"--raw", Path(Flat(name) + ".raw")});
        }
    }
    std::string error;
    double seconds = 0;
    const std::vector<PxwinOutcome> wine = RunPxwinBatch(commands, Dir(), error, &seconds);
    ASSERT_EQ(error, "");
    RecordProperty("wine_seconds", std::to_string(seconds));

    Configure(kNoOptions);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i];
        SCOPED_TRACE(name);
        ASSERT_TRUE(wine[i].ran);
        StartCall();
        BMPImage image = Load(Path(Flat(name)));
        EXPECT_EQ(image.status, wine[i].status);
        EXPECT_EQ(image.width, wine[i].width);
        EXPECT_EQ(image.height, wine[i].height);
        EXPECT_EQ(image.bitsPerPixel, wine[i].bpp);
        if (InScope(name)) {
            EXPECT_EQ(image.status, BMP_OK);
            const std::string expected = ReadWholeFile(Path(Flat(name) + ".raw"));
            ASSERT_FALSE(expected.empty());
            if (image.status == BMP_OK) {
                const std::string got = RawBytes(image);
                EXPECT_TRUE(got == expected) << FirstDifference(got, expected);
            }
        }
        if (image.status == BMP_OK) {
            EXPECT_EQ(Free(image), 0u);
        }
        EXPECT_EQ(extender().LiveBlocks(), 0u);
        ExpectFilesClosed();
        ExpectOnlyFileAndMemoryCalls();
    }
}

TEST_F(PixletOnDos, SavesMatchWineByteForByte) {
    const int depths[] = {8, 15, 16, 24};
    std::vector<std::vector<std::string>> commands;
    for (const std::string& name : InScopeNames()) {
        const std::string copy = ScratchCopy(name);
        for (int depth : depths) {
            // --as-loaded: the pixels go to SaveBMP as LoadBMP gave them, as Save() does here;
            // --strict: the extended reading off, as Configure(kStandardFile) leaves it.
            commands.push_back({"convert", copy,
                                Path("wine-" + Flat(name) + "-" + std::to_string(depth) + ".bmp"),
                                "--depth", std::to_string(depth), "--as-loaded", "--strict"});
        }
    }
    std::string error;
    double seconds = 0;
    const std::vector<PxwinOutcome> wine = RunPxwinBatch(commands, Dir(), error, &seconds);
    ASSERT_EQ(error, "");
    RecordProperty("wine_seconds", std::to_string(seconds));

    Configure(kStandardFile);
    size_t i = 0;
    for (const std::string& name : InScopeNames()) {
        BMPImage image = Load(Path(Flat(name)));
        ASSERT_EQ(image.status, BMP_OK) << name;
        for (int depth : depths) {
            const std::string suffix = Flat(name) + "-" + std::to_string(depth);
            SCOPED_TRACE(suffix);
            const PxwinOutcome& reference = wine[i++];
            ASSERT_TRUE(reference.ran);
            // 8-bit output needs an 8-bit source, the other three a 24-bit one.
            const bool suits = (depth == 8) == (image.bitsPerPixel == 8);
            EXPECT_EQ(reference.save, suits ? 0 : 1);
            StartCall();
            EXPECT_EQ(Save(Path("dos-" + suffix), image, depth), uint32_t(reference.save));
            ExpectFilesClosed();
            ExpectOnlyFileAndMemoryCalls();
            EXPECT_EQ(extender().LiveBlocks(), 1u);  // only the source image's pixels
            const std::string wineFile = Path("wine-" + suffix + ".bmp");
            ASSERT_EQ(FileExists(Path("dos-" + suffix)), FileExists(wineFile));
            if (!FileExists(wineFile)) continue;
            const std::string got = ReadWholeFile(Path("dos-" + suffix));
            const std::string expected = ReadWholeFile(wineFile);
            EXPECT_TRUE(got == expected) << FirstDifference(got, expected);
        }
        EXPECT_EQ(Free(image), 0u);
    }
    EXPECT_EQ(extender().LiveBlocks(), 0u);
}

TEST_F(PixletOnDos, FailingAllocationGivesMemoryStatus) {
    const std::string file = SuitePath("g/pal8.bmp");
    Configure(kStandardFile);
    StartCall();
    BMPImage clean = Load(file);
    ASSERT_EQ(clean.status, BMP_OK);
    const int allocations = TracedCalls("LocalAlloc");
    ASSERT_GE(allocations, 1);
    for (int k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(testing::Message() << "load, allocation " << k);
        StartCall();
        InjectAtCall("LocalAlloc", k, [this] { extender().FailNextAllocation(); });
        BMPImage image = Load(file);
        PixletTracer().SetSink(nullptr);
        EXPECT_EQ(image.status, BMP_ERR_MEMORY);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(extender().LiveBlocks(), 1u);  // only the clean load's pixels
        ExpectFilesClosed();
    }

    StartCall();
    ASSERT_EQ(Save(Path("clean.bmp"), clean, 8), 0u);
    const int saveAllocations = TracedCalls("LocalAlloc");
    ASSERT_GE(saveAllocations, 1);
    for (int k = 1; k <= saveAllocations; ++k) {
        SCOPED_TRACE(testing::Message() << "save, allocation " << k);
        StartCall();
        InjectAtCall("LocalAlloc", k, [this] { extender().FailNextAllocation(); });
        EXPECT_EQ(Save(Path("failed.bmp"), clean, 8), 1u);
        PixletTracer().SetSink(nullptr);
        EXPECT_EQ(extender().LiveBlocks(), 1u);
        ExpectFilesClosed();
    }
    EXPECT_EQ(Free(clean), 0u);
}

TEST_F(PixletOnDos, FailingOrShortWriteGivesSaveFailure) {
    struct Case {
        const char* file;
        int depth;
    };
    for (const Case& c : {Case{"g/pal8.bmp", 8}, Case{"g/rgb24.bmp", 15}}) {
        Configure(kStandardFile);
        BMPImage image = Load(SuitePath(c.file));
        ASSERT_EQ(image.status, BMP_OK) << c.file;
        StartCall();
        ASSERT_EQ(Save(Path("clean.bmp"), image, c.depth), 0u);
        const int writes = TracedCalls("WriteFile");
        ASSERT_GE(writes, 3);  // headers, then palette or masks, then rows
        for (int k = 1; k <= writes; ++k) {
            for (bool shortWrite : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.file << " write " << k << (shortWrite ? " short" : " failing"));
                StartCall();
                InjectAtCall("WriteFile", k, [this, shortWrite] {
                    if (shortWrite) {
                        extender().ShortNextWrite(1);
                    } else {
                        extender().FailNextWrite();
                    }
                });
                EXPECT_EQ(Save(Path("failed.bmp"), image, c.depth), 1u);
                PixletTracer().SetSink(nullptr);
                EXPECT_EQ(extender().LiveBlocks(), 1u);
                ExpectFilesClosed();
            }
        }
        EXPECT_EQ(Free(image), 0u);
    }
}

TEST_F(PixletOnDos, FailingReadGivesReadStatus) {
    const std::string file = SuitePath("g/pal8.bmp");
    Configure(kNoOptions);
    StartCall();
    BMPImage clean = Load(file);
    ASSERT_EQ(clean.status, BMP_OK);
    EXPECT_EQ(Free(clean), 0u);
    const int reads = TracedCalls("ReadFile");
    ASSERT_GE(reads, 4);  // file header, header size, rest of the header, palette, rows
    for (int k = 1; k <= reads; ++k) {
        SCOPED_TRACE(testing::Message() << "read " << k);
        StartCall();
        InjectAtCall("ReadFile", k, [this] { extender().FailNextRead(); });
        BMPImage image = Load(file);
        PixletTracer().SetSink(nullptr);
        EXPECT_EQ(image.status, BMP_ERR_READ);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(extender().LiveBlocks(), 0u);
        ExpectFilesClosed();
    }
}

// The DLL's own inflate keeps a 32-bit bit buffer (the native build's is 64 bits): the suite's
// embedded PNG stream gives the plain 24-bit file's pixels, alpha asked for or not, and the
// stream cut at any byte gives a status, rows decoded so far or the length check's.
TEST_F(PixletOnDos, AnEmbeddedPngLoadsAsThePlainFileAndCutsGiveTheirStatus) {
    pixtest::Options options;
    options.readExtended = true;
    for (bool alpha : {false, true}) {
        options.readAlpha = alpha;
        Configure(options);
        BMPImage plain = Load(SuitePath("g/rgb24.bmp"));
        ASSERT_EQ(plain.status, BMP_OK);
        StartCall();
        BMPImage png = Load(SuitePath("q/rgb24png.bmp"));
        ASSERT_EQ(png.status, BMP_OK);
        EXPECT_EQ(png.bitsPerPixel, 24);
        EXPECT_TRUE(RawBytes(png) == RawBytes(plain))
            << FirstDifference(RawBytes(png), RawBytes(plain));
        ExpectFilesClosed();
        ExpectOnlyFileAndMemoryCalls();
        EXPECT_EQ(Free(png), 0u);
        EXPECT_EQ(Free(plain), 0u);
        EXPECT_EQ(extender().LiveBlocks(), 0u);
    }
    const std::string whole = ReadWholeFile(SuitePath("q/rgb24png.bmp"));
    const size_t pngStart = 14 + 124, imageData = whole.find("IDAT") + 4;
    ASSERT_LT(imageData, whole.size());
    for (size_t cut = pngStart; cut < whole.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        WriteWholeFile(Path("cut.bmp"), whole.substr(0, cut));
        for (bool check : {false, true}) {
            options.checkLength = check;
            Configure(options);
            BMPImage image = Load(Path("cut.bmp"));
            int32_t expected = check ? BMP_ERR_READ : cut >= imageData ? BMP_OK : BMP_ERR_FORMAT;
            EXPECT_EQ(image.status, expected);
            if (image.status == BMP_OK) {
                EXPECT_EQ(Free(image), 0u);
            }
            EXPECT_EQ(extender().LiveBlocks(), 0u);
        }
    }
}

}  // namespace
}  // namespace dostest
