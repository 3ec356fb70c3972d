// LoadBMP through real files: pixels, palette and orientation of accepted files, and the
// status of rejected ones with every other descriptor field left as it was.
#include <string.h>

#include "codec_cases.h"
#include "wine_tests.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;  // what a descriptor holds before a load

struct LoadCase {
    const char* name;
    FileSpec spec;
    int32_t width;
    int32_t height;
    bool flip;
    bool invert;
    int entriesRead;  // palette entries the file supplies (8-bit)
};

FileSpec Spec8() { return FileSpec{}; }

FileSpec Spec24() {
    FileSpec s;
    s.bitCount = 24;
    return s;
}

FileSpec Core(FileSpec s, int entries = 256) {
    s.headerSize = bmpmodel::kCoreHeader;
    s.paletteEntries = entries;
    return s;
}

FileSpec TopDown(FileSpec s) {
    s.topDown = true;
    return s;
}

FileSpec Palette(FileSpec s, uint32_t clrUsed, int entries, uint32_t offBits = 0) {
    s.clrUsed = clrUsed;
    s.paletteEntries = entries;
    s.offBits = offBits;
    return s;
}

FileSpec Truncated(FileSpec s, size_t size) {
    s.truncateTo = size;
    return s;
}

const LoadCase kLoadCases[] = {
    {"8-bit 3x2", Spec8(), 3, 2, false, false, 256},
    {"8-bit 3x2 flipped", Spec8(), 3, 2, true, false, 256},
    {"8-bit width 1, padding 3", Spec8(), 1, 5, false, false, 256},
    {"8-bit inverted palette", Spec8(), 5, 4, false, true, 256},
    {"24-bit 5x3, padding 1", Spec24(), 5, 3, false, false, 0},
    {"24-bit 5x3 flipped", Spec24(), 5, 3, true, false, 0},
    {"core header 8-bit, rows at 794", Core(Spec8()), 7, 5, false, false, 256},
    {"core header 8-bit flipped, inverted", Core(Spec8()), 7, 5, true, true, 256},
    {"core header 24-bit", Core(Spec24(), 0), 6, 3, false, false, 0},
    {"top-down 8-bit", TopDown(Spec8()), 4, 3, false, false, 256},
    {"top-down 24-bit flipped", TopDown(Spec24()), 5, 4, true, false, 0},
    {"biClrUsed 16, rows at bfOffBits", Palette(Spec8(), 16, 16), 9, 4, false, false, 16},
    {"biClrUsed 16 inverted: missing entries 0xFF", Palette(Spec8(), 16, 16), 9, 4, false, true,
     16},
    {"palette cut short by bfOffBits", Palette(Spec8(), 0, 20), 6, 3, false, false, 20},
    {"gap before the rows", Palette(Spec8(), 0, 256, 1078 + 37), 6, 3, false, false, 256},
    {"24-bit gap before the rows", Palette(Spec24(), 0, 0, 54 + 100), 6, 3, true, false, 0},
    {"core header, 100 palette entries", Core(Spec8(), 100), 6, 3, false, false, 100},
    {"biClrUsed 16 before a whole palette: the rest stays zero", Palette(Spec8(), 16, 256), 5, 3,
     false, false, 16},
    {"biClrUsed 300 counts as 256", Palette(Spec8(), 300, 256), 5, 3, false, false, 256},
    {"biClrUsed 16 but bfOffBits leaves room for 10", Palette(Spec8(), 16, 10), 5, 3, false, false,
     10},
    {"bfOffBits inside the headers is ignored", Palette(Spec8(), 0, 256, 20), 5, 3, true, false,
     256},
    {"core header 24-bit, gap before the rows", Palette(Core(Spec24(), 0), 0, 0, 26 + 33), 7, 3,
     false, false, 0},
    {"core header width above 32767", Core(Spec8()), 40000, 1, false, false, 256},
    {"24-bit 640x100 in four chunks, flipped", Spec24(), 640, 100, true, false, 0},
    {"8-bit stride exactly 51200", Spec8(), 51200, 3, true, false, 256},
    {"24-bit rows wider than the staging buffer", Spec24(), 17100, 3, false, false, 0},
    {"8-bit rows wider than the staging buffer, flipped", Spec8(), 60001, 2, true, false, 256},
    {"short file: missing rows are zero", Truncated(Spec24(), 54 + 60000), 640, 100, false, false,
     0},
    {"top-down short file: the missing rows are the first in memory",
     Truncated(TopDown(Spec8()), 1078 + 40 * 7 + 13), 40, 9, false, false, 256},
    {"top-down rows wider than the staging buffer, flipped", TopDown(Spec24()), 17100, 2, true,
     false, 0},
    {"short file: missing palette entries are zero", Truncated(Spec8(), 54 + 500), 4, 4, false,
     false, 125},
};

void FillUntouched(BMPImage* image) { memset(image, kUntouched, sizeof *image); }

void RunLoadCase(TestContext& ctx, const LoadCase& c, uint32_t seed) {
    ctx.caseName = c.name;
    const int bpp = c.spec.bitCount == 24 ? 3 : 1;
    const Picture picture = MakePicture(c.width, c.height, bpp, seed);
    const std::string path = ctx.Path("load.bmp");
    if (!EXPECT(ctx, WriteWholeFile(path, BuildBmp(c.spec, picture)), "cannot write %s",
                path.c_str()))
        return;
    pixtest::Options options;
    options.flip = c.flip;
    options.invertPalette = c.invert;
    ApplyOptions(ctx.dll, options);

    BMPImage image;
    FillUntouched(&image);
    ctx.dll.load(path.c_str(), &image);
    EXPECT_CLOSED(ctx, path);
    if (!EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) return;
    // The pixel buffer is the one block a load keeps.
    EXPECT_LIVE_BLOCKS(ctx, 1);
    EXPECT(ctx, IsLiveBlock(image.pixels), "pixels is not a block pixlet took");
    EXPECT(ctx, image.width == c.width && image.height == c.height, "size %ldx%ld",
           long(image.width), long(image.height));
    EXPECT(ctx, image.bitsPerPixel == c.spec.bitCount, "bitsPerPixel %ld",
           long(image.bitsPerPixel));
    EXPECT_BYTES(ctx, image.pixels, ExpectedLoadPixels(c.spec, picture, c.flip), "pixels");
    if (bpp == 1) {
        EXPECT_BYTES(ctx, image.palette, ExpectedLoadPalette(picture, c.entriesRead, c.invert),
                     "palette");
    } else {
        EXPECT_BYTES(ctx, image.palette, Bytes(768, kUntouched), "palette of a 24-bit load");
    }
    uint8_t* const pixels = image.pixels;
    EXPECT(ctx, ctx.dll.free(&image) == nullptr, "FreeBMP did not return NULL");
    EXPECT(ctx, image.pixels == pixels, "FreeBMP changed pixels");
    EXPECT_LIVE_BLOCKS(ctx, 0);
}

void ExpectRejected(TestContext& ctx, const std::string& path, int32_t status) {
    BMPImage image;
    FillUntouched(&image);
    ctx.dll.load(path.c_str(), &image);
    EXPECT(ctx, image.status == status, "status %ld, expected %ld", long(image.status),
           long(status));
    BMPImage untouched;
    FillUntouched(&untouched);
    untouched.status = image.status;
    EXPECT(ctx, memcmp(&image, &untouched, sizeof image) == 0,
           "a failed load changed the descriptor beyond status");
    EXPECT_LIVE_BLOCKS(ctx, 0);
    if (status != BMP_ERR_OPEN) EXPECT_CLOSED(ctx, path);
}

void CheckReadSeries(TestContext& ctx) {
    ApplyOptions(ctx.dll, pixtest::Options());
    const std::string path = ctx.Path("reads.bmp");
    static const std::vector<pixtest::ReadSeries> cases = pixtest::ReadSeriesCases();
    for (const pixtest::ReadSeries& c : cases) {
        ctx.caseName = c.name.c_str();
        if (!EXPECT(ctx, WriteWholeFile(path, c.bmp.Build()), "cannot write")) continue;
        BMPImage image = {};
        ClearTransfers();
        ctx.dll.load(path.c_str(), &image);
        EXPECT_SIZES(ctx, RecordedTransfers().reads, c.reads, "reads");
        if (EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status)))
            ctx.dll.free(&image);
    }
}

}  // namespace

void RunLoadCases(TestContext& ctx) {
    uint32_t seed = 1;
    for (const LoadCase& c : kLoadCases) RunLoadCase(ctx, c, seed++);
    CheckReadSeries(ctx);
}

void RunLoadErrorCases(TestContext& ctx) {
    ApplyOptions(ctx.dll, pixtest::Options());
    ctx.caseName = "missing file";
    ExpectRejected(ctx, ctx.Path("does-not-exist.bmp"), BMP_ERR_OPEN);
    ctx.caseName = "missing folder";
    ExpectRejected(ctx, ctx.Path("no-folder/x.bmp"), BMP_ERR_OPEN);
    ctx.caseName = "a folder";
    ExpectRejected(ctx, ctx.work, BMP_ERR_OPEN);

    // pixlet opens without sharing, so a file another handle holds cannot be opened.
    ctx.caseName = "a file held open elsewhere";
    const std::string held = ctx.Path("held.bmp");
    const Bytes heldFile = BuildBmp(Spec8(), MakePicture(3, 2, 1, 5));
    if (EXPECT(ctx, WriteWholeFile(held, heldFile), "cannot write")) {
        HANDLE other = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (EXPECT(ctx, other != INVALID_HANDLE_VALUE, "cannot open %s", held.c_str())) {
            ExpectRejected(ctx, held, BMP_ERR_OPEN);
            CloseHandle(other);
        }
    }

    const std::string good = ctx.Path("good.bmp");
    const std::string bad = ctx.Path("reject.bmp");
    const Picture picture = MakePicture(6, 4, 1, 7);
    static const std::vector<pixtest::RefusedFile> refused = pixtest::RefusedFiles();
    for (const pixtest::RefusedFile& c : refused) {
        ctx.caseName = c.name.c_str();
        // A good load first: a rejected file must not be judged by stale header values.
        if (!EXPECT(ctx, WriteWholeFile(good, BuildBmp(Spec8(), picture)), "cannot write") ||
            !EXPECT(ctx, WriteWholeFile(bad, c.file), "cannot write"))
            continue;
        BMPImage image = {};
        ctx.dll.load(good.c_str(), &image);
        if (EXPECT(ctx, image.status == BMP_OK, "good file: status %ld", long(image.status)))
            ctx.dll.free(&image);
        ExpectRejected(ctx, bad, c.status);
    }
}
