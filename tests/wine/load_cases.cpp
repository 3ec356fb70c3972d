// LoadBMP through real files: pixels, palette and orientation of accepted files, and the
// status of rejected ones with every other descriptor field left as it was.
#include <string.h>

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
    s.headerSize = kCoreHeaderSize;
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
    {"biClrUsed 16 inverted: missing entries 0xFF", Palette(Spec8(), 16, 16), 9, 4, false,
     true, 16},
    {"palette cut short by bfOffBits", Palette(Spec8(), 0, 20), 6, 3, false, false, 20},
    {"gap before the rows", Palette(Spec8(), 0, 256, 1078 + 37), 6, 3, false, false, 256},
    {"24-bit gap before the rows", Palette(Spec24(), 0, 0, 54 + 100), 6, 3, true, false, 0},
    {"core header, 100 palette entries", Core(Spec8(), 100), 6, 3, false, false, 100},
    {"biClrUsed 16 before a whole palette: the rest stays zero", Palette(Spec8(), 16, 256), 5,
     3, false, false, 16},
    {"biClrUsed 300 counts as 256", Palette(Spec8(), 300, 256), 5, 3, false, false, 256},
    {"biClrUsed 16 but bfOffBits leaves room for 10", Palette(Spec8(), 16, 10), 5, 3, false,
     false, 10},
    {"bfOffBits inside the headers is ignored", Palette(Spec8(), 0, 256, 20), 5, 3, true,
     false, 256},
    {"core header 24-bit, gap before the rows", Palette(Core(Spec24(), 0), 0, 0, 26 + 33), 7,
     3, false, false, 0},
    {"core header width above 32767", Core(Spec8()), 40000, 1, false, false, 256},
    {"24-bit 640x100 in four chunks, flipped", Spec24(), 640, 100, true, false, 0},
    {"8-bit stride exactly 51200", Spec8(), 51200, 3, true, false, 256},
    {"24-bit rows wider than the staging buffer", Spec24(), 17100, 3, false, false, 0},
    {"8-bit rows wider than the staging buffer, flipped", Spec8(), 60001, 2, true, false, 256},
    {"short file: missing rows are zero", Truncated(Spec24(), 54 + 60000), 640, 100, false,
     false, 0},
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
    PixletOptions options;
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
        EXPECT_BYTES(ctx, image.palette,
                     ExpectedLoadPalette(c.spec, picture, c.entriesRead, c.invert), "palette");
    } else {
        EXPECT_BYTES(ctx, image.palette, Bytes(768, kUntouched), "palette of a 24-bit load");
    }
    uint8_t* const pixels = image.pixels;
    EXPECT(ctx, ctx.dll.free(&image) == nullptr, "FreeBMP did not return NULL");
    EXPECT(ctx, image.pixels == pixels, "FreeBMP changed pixels");
    EXPECT_LIVE_BLOCKS(ctx, 0);
}

// Files LoadBMP must refuse, with the status it must give.
struct RejectCase {
    const char* name;
    FileSpec spec;
    int32_t status;
};

FileSpec WithSignature(char a, char b) {
    FileSpec s;
    s.signature[0] = a;
    s.signature[1] = b;
    return s;
}

FileSpec WithHeader(uint32_t size) {
    FileSpec s;
    s.headerSize = size;
    return s;
}

FileSpec WithDepth(uint16_t bitCount, uint32_t headerSize = kInfoHeaderSize) {
    FileSpec s;
    s.bitCount = bitCount;
    s.headerSize = headerSize;
    s.paletteEntries = 0;
    return s;
}

FileSpec WithCompression(uint16_t bitCount, uint32_t compression) {
    FileSpec s;
    s.bitCount = bitCount;
    s.compression = compression;
    return s;
}

FileSpec WithSize(uint16_t bitCount, int32_t width, int32_t height,
                  uint32_t headerSize = kInfoHeaderSize) {
    FileSpec s;
    s.bitCount = bitCount;
    s.headerSize = headerSize;
    s.overrideSize = true;
    s.width = width;
    s.height = height;
    return s;
}

const RejectCase kRejectCases[] = {
    {"signature BA", WithSignature('B', 'A'), BMP_ERR_FORMAT},
    {"signature MB", WithSignature('M', 'B'), BMP_ERR_FORMAT},
    {"108-byte header", WithHeader(kV4HeaderSize), BMP_ERR_FORMAT},
    {"124-byte header", WithHeader(124), BMP_ERR_FORMAT},
    {"64-byte header", WithHeader(64), BMP_ERR_FORMAT},
    {"16-byte header", WithHeader(16), BMP_ERR_FORMAT},
    {"0-byte header", WithHeader(0), BMP_ERR_FORMAT},
    {"16-bit", WithDepth(16), BMP_ERR_DEPTH},
    {"32-bit", WithDepth(32), BMP_ERR_DEPTH},
    {"4-bit", WithDepth(4), BMP_ERR_DEPTH},
    {"1-bit", WithDepth(1), BMP_ERR_DEPTH},
    {"0-bit", WithDepth(0), BMP_ERR_DEPTH},
    {"core header 16-bit", WithDepth(16, kCoreHeaderSize), BMP_ERR_DEPTH},
    {"8-bit RLE8", WithCompression(8, 1), BMP_ERR_FORMAT},
    {"24-bit bitfields", WithCompression(24, 3), BMP_ERR_FORMAT},
    {"8-bit RLE4", WithCompression(8, 2), BMP_ERR_FORMAT},
    {"24-bit JPEG", WithCompression(24, 4), BMP_ERR_FORMAT},
    {"24-bit PNG", WithCompression(24, 5), BMP_ERR_FORMAT},
    {"16-bit bitfields: the depth decides", WithCompression(16, 3), BMP_ERR_DEPTH},
    {"4-bit, width 0: the depth decides", WithSize(4, 0, 4), BMP_ERR_DEPTH},
    {"8-bit 2147483647x1: the stride overflows", WithSize(8, INT32_MAX, 1), BMP_ERR_FORMAT},
    {"24-bit 89478486x1: 24 x width overflows", WithSize(24, 89478486, 1), BMP_ERR_FORMAT},
    {"width 0", WithSize(8, 0, 4), BMP_ERR_FORMAT},
    {"width -5", WithSize(24, -5, 4), BMP_ERR_FORMAT},
    {"height 0", WithSize(8, 4, 0), BMP_ERR_FORMAT},
    {"height INT32_MIN", WithSize(8, 4, INT32_MIN), BMP_ERR_FORMAT},
    {"top-down 1x2147483647: stride x height overflows", WithSize(8, 1, -INT32_MAX),
     BMP_ERR_FORMAT},
    {"core header width 0", WithSize(8, 0, 4, kCoreHeaderSize), BMP_ERR_FORMAT},
    {"24-bit 40000x40000 overflows", WithSize(24, 40000, 40000), BMP_ERR_FORMAT},
    {"8-bit 46341x46341 overflows 31 bits", WithSize(8, 46341, 46341), BMP_ERR_FORMAT},
    {"stride x height overflows, pixels fit", WithSize(24, 1, 600000000), BMP_ERR_FORMAT},
    {"3000000x2000000", WithSize(24, 3000000, 2000000), BMP_ERR_FORMAT},
    {"empty file", Truncated(Spec8(), 0), BMP_ERR_FORMAT},
    {"ends inside the file header", Truncated(Spec8(), 10), BMP_ERR_FORMAT},
    {"ends inside the header size", Truncated(Spec8(), 16), BMP_ERR_FORMAT},
    {"ends inside the info header", Truncated(Spec8(), 40), BMP_ERR_FORMAT},
    {"ends inside the core header", Truncated(Core(Spec8()), 22), BMP_ERR_FORMAT},
};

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

// The reads of a load: the file header, the size word, the rest of the header, the palette
// entries the file defines, then one read per chunk of whole rows of at most 51200 bytes.
struct ReadSeries {
    const char* name;
    FileSpec spec;
    int32_t width;
    int32_t height;
    std::vector<uint32_t> reads;
};

const ReadSeries kReadSeries[] = {
    {"reads: 8-bit 3x2, both rows in one read", Spec8(), 3, 2, {14, 4, 36, 1024, 8}},
    {"reads: 24-bit 640x100 in chunks of 26, 26, 26 and 22 rows", Spec24(), 640, 100,
     {14, 4, 36, 49920, 49920, 49920, 42240}},
    {"reads: 8-bit stride 51200, one row per chunk", Spec8(), 51200, 3,
     {14, 4, 36, 1024, 51200, 51200, 51200}},
    {"reads: 252 palette entries", Palette(Spec8(), 252, 252), 5, 3, {14, 4, 36, 1008, 24}},
    {"reads: core header 8-bit", Core(Spec8()), 7, 5, {14, 4, 8, 768, 40}},
    {"reads: core header 24-bit", Core(Spec24(), 0), 6, 3, {14, 4, 8, 60}},
};

void CheckReadSeries(TestContext& ctx) {
    ApplyOptions(ctx.dll, PixletOptions{});
    const std::string path = ctx.Path("reads.bmp");
    for (const ReadSeries& c : kReadSeries) {
        ctx.caseName = c.name;
        const Picture picture = MakePicture(c.width, c.height, c.spec.bitCount / 8, 5);
        if (!EXPECT(ctx, WriteWholeFile(path, BuildBmp(c.spec, picture)), "cannot write"))
            continue;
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
    ApplyOptions(ctx.dll, PixletOptions{});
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
    for (const RejectCase& c : kRejectCases) {
        ctx.caseName = c.name;
        // A good load first: a rejected file must not be judged by stale header values.
        if (!EXPECT(ctx, WriteWholeFile(good, BuildBmp(Spec8(), picture)), "cannot write") ||
            !EXPECT(ctx, WriteWholeFile(bad, BuildBmp(c.spec, picture)), "cannot write"))
            continue;
        BMPImage image = {};
        ctx.dll.load(good.c_str(), &image);
        if (EXPECT(ctx, image.status == BMP_OK, "good file: status %ld", long(image.status)))
            ctx.dll.free(&image);
        ExpectRejected(ctx, bad, c.status);
    }
}
