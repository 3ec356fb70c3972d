// SaveBMP through real files: the exact bytes of every layout the options select at 8, 15,
// 16 and 24 bits, round trips through LoadBMP, and refused saves that leave an existing
// file as it was.
#include <string.h>

#include "wine_tests.h"

namespace {

constexpr uint8_t kGarbage = 0x5C;  // descriptor fields SaveBMP must not read

struct SaveCall {
    BMPImage source;
    BMPImage target;
};

// Descriptors for saving `picture`: the source's own width and height hold garbage, because
// SaveBMP takes the size from the target only.
SaveCall MakeSaveCall(const Picture& picture, int32_t sourceBits, int32_t targetBits) {
    SaveCall call;
    memset(&call, kGarbage, sizeof call);
    call.source.pixels = const_cast<uint8_t*>(picture.pixels.data());
    call.source.bitsPerPixel = sourceBits;
    memcpy(call.source.palette, picture.palette, sizeof call.source.palette);
    call.target.width = picture.width;
    call.target.height = picture.height;
    call.target.bitsPerPixel = targetBits;
    return call;
}

// Saves and checks that neither descriptor changed. Returns SaveBMP's result.
int32_t Save(TestContext& ctx, const std::string& path, const SaveCall& call,
             const pixtest::Options& options) {
    ApplyOptions(ctx.dll, options);
    SaveCall copy = call;
    const int32_t result = ctx.dll.save(path.c_str(), &copy.source, &copy.target);
    EXPECT(ctx, memcmp(&copy, &call, sizeof call) == 0, "SaveBMP wrote into a descriptor");
    EXPECT_LIVE_BLOCKS(ctx, 0);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        EXPECT_CLOSED(ctx, path);
    return result;
}

pixtest::Options Opt(bool headers, bool palette, bool pad, bool flip = false, bool invert = false) {
    pixtest::Options o;
    o.writeHeaders = headers;
    o.writePalette = palette;
    o.padRows = pad;
    o.flip = flip;
    o.invertPalette = invert;
    return o;
}

const pixtest::Options kAllOff = Opt(false, false, false);
const pixtest::Options kStandard = pixtest::StandardFile();

struct SaveCase {
    const char* name;
    int32_t width;
    int32_t height;
    int depth;
    pixtest::Options options;
};

const SaveCase kSaveCases[] = {
    {"8-bit, every option off", 3, 2, 8, kAllOff},
    {"8-bit standard file", 3, 2, 8, kStandard},
    {"8-bit headers and palette, rows unpadded", 3, 2, 8, Opt(true, true, false)},
    {"8-bit headers only", 5, 3, 8, Opt(true, false, true)},
    {"8-bit palette only", 5, 3, 8, Opt(false, true, false)},
    {"8-bit padded rows only", 1, 3, 8, Opt(false, false, true)},
    {"8-bit flipped, inverted palette", 5, 4, 8, Opt(true, true, true, true, true)},
    {"8-bit 1000x120 in three chunks, flipped", 1000, 120, 8, Opt(true, true, true, true)},
    {"8-bit rows wider than the staging buffer", 60000, 2, 8, kStandard},
    {"8-bit wide rows flipped", 60001, 3, 8, Opt(true, true, true, true)},
    {"15-bit standard file", 4, 2, 15, kStandard},
    {"15-bit width 17: stride 36", 17, 3, 15, kStandard},
    {"15-bit, every option off", 7, 3, 15, kAllOff},
    {"15-bit flipped", 7, 3, 15, Opt(true, false, true, true)},
    {"15-bit 640x100 in chunks, flipped", 640, 100, 15, Opt(true, false, true, true)},
    {"15-bit rows wider than the staging buffer", 30000, 2, 15, Opt(true, false, true, true)},
    {"16-bit standard file", 5, 3, 16, kStandard},
    {"16-bit flipped, unpadded", 5, 3, 16, Opt(true, false, false, true)},
    {"16-bit rows wider than the staging buffer, padded", 25601, 2, 16, kStandard},
    {"24-bit standard file", 5, 3, 24, kStandard},
    {"24-bit flipped, unpadded", 5, 3, 24, Opt(true, false, false, true)},
    {"24-bit rows wider than the staging buffer", 20000, 2, 24, Opt(true, false, true, true)},
};

void RunSaveCase(TestContext& ctx, const SaveCase& c, uint32_t seed) {
    ctx.caseName = c.name;
    const int sourceBits = c.depth == 8 ? 8 : 24;
    const Picture picture = MakePicture(c.width, c.height, sourceBits / 8, seed);
    const std::string path = ctx.Path("save.bmp");
    const int32_t result = Save(ctx, path, MakeSaveCall(picture, sourceBits, c.depth), c.options);
    EXPECT(ctx, result == 0, "SaveBMP returned %ld", long(result));
    Bytes file;
    if (EXPECT(ctx, ReadWholeFile(path, &file), "no file written"))
        EXPECT_BYTES(ctx, file, ExpectedSave(picture, c.depth, c.options), "file");
}

// The layouts stated as plain numbers, independent of the reference writer.
void CheckLiteralLayouts(TestContext& ctx) {
    const std::string path = ctx.Path("literal.bmp");
    const Picture p8 = MakePicture(3, 2, 1, 3);
    Bytes file;

    ctx.caseName = "literal: 8-bit 3x2, options off, is its 6 pixel bytes";
    Save(ctx, path, MakeSaveCall(p8, 8, 8), kAllOff);
    ReadWholeFile(path, &file);
    Bytes want(p8.pixels);
    EXPECT_BYTES(ctx, file, want, "file");

    ctx.caseName = "literal: 8-bit 3x2 standard file";
    Save(ctx, path, MakeSaveCall(p8, 8, 8), kStandard);
    ReadWholeFile(path, &file);
    EXPECT(ctx, file.size() == 1086, "%u bytes", unsigned(file.size()));
    EXPECT(ctx, GetLE32(file, 2) == 1084 && GetLE32(file, 10) == 1078, "bfSize %u bfOffBits %u",
           unsigned(GetLE32(file, 2)), unsigned(GetLE32(file, 10)));
    EXPECT(ctx,
           GetLE32(file, 18) == 3 && GetLE32(file, 22) == 2 && GetLE16(file, 28) == 8 &&
               GetLE32(file, 30) == 0 && GetLE32(file, 34) == 6,
           "info header fields");
    EXPECT(ctx, GetLE32(file, 38) == 72 && GetLE32(file, 42) == 72 && GetLE32(file, 46) == 0,
           "resolution and colours used");
    EXPECT_BYTES(ctx, Bytes(file.begin() + 1078, file.end()),
                 (Bytes{p8.pixels[0], p8.pixels[1], p8.pixels[2], 0, p8.pixels[3], p8.pixels[4],
                        p8.pixels[5], 0}),
                 "padded rows");

    ctx.caseName = "literal: 8-bit 3x2 unpadded is bfSize long";
    Save(ctx, path, MakeSaveCall(p8, 8, 8), Opt(true, true, false));
    ReadWholeFile(path, &file);
    EXPECT(ctx, file.size() == 1084 && GetLE32(file, 2) == 1084, "%u bytes", unsigned(file.size()));

    ctx.caseName = "literal: 15-bit 4x2 standard file";
    const Picture p24 = MakePicture(4, 2, 3, 4);
    Save(ctx, path, MakeSaveCall(p24, 24, 15), kStandard);
    ReadWholeFile(path, &file);
    EXPECT(ctx, file.size() == 82, "%u bytes", unsigned(file.size()));
    EXPECT(ctx, GetLE32(file, 2) == 82 && GetLE32(file, 10) == 66, "bfSize %u bfOffBits %u",
           unsigned(GetLE32(file, 2)), unsigned(GetLE32(file, 10)));
    EXPECT(ctx, GetLE16(file, 28) == 16 && GetLE32(file, 30) == 3, "biBitCount %u biCompression %u",
           GetLE16(file, 28), unsigned(GetLE32(file, 30)));
    EXPECT(
        ctx,
        GetLE32(file, 54) == 0x7C00 && GetLE32(file, 58) == 0x03E0 && GetLE32(file, 62) == 0x001F,
        "masks %08X %08X %08X", unsigned(GetLE32(file, 54)), unsigned(GetLE32(file, 58)),
        unsigned(GetLE32(file, 62)));

    ctx.caseName = "literal: 16-bit masks";
    Save(ctx, path, MakeSaveCall(p24, 24, 16), kStandard);
    ReadWholeFile(path, &file);
    EXPECT(ctx,
           GetLE32(file, 54) == 0xF800 && GetLE32(file, 58) == 0x07E0 &&
               GetLE32(file, 62) == 0x001F && GetLE32(file, 10) == 66,
           "masks %08X %08X %08X", unsigned(GetLE32(file, 54)), unsigned(GetLE32(file, 58)),
           unsigned(GetLE32(file, 62)));

    // The first source byte goes to the top field, whatever a load would call it.
    ctx.caseName = "literal: 15- and 16-bit packing";
    Picture px;
    px.width = 3;
    px.height = 1;
    px.bytesPerPixel = 3;
    px.pixels = {0xFF, 0x80, 0x08, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x80};
    Save(ctx, path, MakeSaveCall(px, 24, 15), kAllOff);
    ReadWholeFile(path, &file);
    EXPECT_BYTES(ctx, file, (Bytes{0x01, 0x7E, 0x1F, 0x00, 0x10, 0x00}), "15-bit words");
    Save(ctx, path, MakeSaveCall(px, 24, 16), kAllOff);
    ReadWholeFile(path, &file);
    EXPECT_BYTES(ctx, file, (Bytes{0x01, 0xFC, 0x1F, 0x00, 0x10, 0x00}), "16-bit words");

    ctx.caseName = "literal: inverted palette entry";
    Picture pal = MakePicture(2, 1, 1, 5);
    pal.palette[0] = 0x30;
    pal.palette[1] = 0x20;
    pal.palette[2] = 0x10;
    Save(ctx, path, MakeSaveCall(pal, 8, 8), Opt(false, true, false, false, true));
    ReadWholeFile(path, &file);
    EXPECT_BYTES(ctx, Bytes(file.begin(), file.begin() + 4), (Bytes{0xEF, 0xDF, 0xCF, 0x00}),
                 "entry 0");

    ctx.caseName = "literal: only the low 16 bits of the target depth count";
    Save(ctx, path, MakeSaveCall(p8, 8, 0x00010008), kStandard);
    ReadWholeFile(path, &file);
    EXPECT_BYTES(ctx, file, ExpectedSave(p8, 8, kStandard), "file");
}

// What SaveBMP writes, LoadBMP reads back unchanged.
void CheckRoundTrips(TestContext& ctx) {
    const std::string path = ctx.Path("roundtrip.bmp");
    const struct {
        const char* name;
        int bpp;
        bool flip;
    } trips[] = {{"round trip 8-bit", 1, false},
                 {"round trip 8-bit flipped", 1, true},
                 {"round trip 24-bit", 3, false},
                 {"round trip 24-bit flipped", 3, true}};
    for (const auto& t : trips) {
        ctx.caseName = t.name;
        const Picture p = MakePicture(33, 17, t.bpp, 9);
        const int bits = t.bpp * 8;
        const pixtest::Options options = Opt(true, true, true, t.flip);
        EXPECT(ctx, Save(ctx, path, MakeSaveCall(p, bits, bits), options) == 0, "save failed");
        BMPImage image = {};
        ctx.dll.load(path.c_str(), &image);  // same options: flip undoes flip
        if (!EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) continue;
        EXPECT(ctx, image.width == 33 && image.height == 17 && image.bitsPerPixel == bits,
               "%ldx%ld at %ld bits", long(image.width), long(image.height),
               long(image.bitsPerPixel));
        EXPECT_BYTES(ctx, image.pixels, p.pixels, "pixels");
        if (t.bpp == 1)
            EXPECT_BYTES(ctx, image.palette, Bytes(p.palette, p.palette + 768), "palette");
        ctx.dll.free(&image);
    }
}

struct RefusedCase {
    const char* name;
    int32_t sourceBits;
    int32_t width;
    int32_t height;
    int32_t depth;
};

const RefusedCase kRefusedCases[] = {
    {"depth 15 from an 8-bit source", 8, 4, 2, 15},
    {"depth 16 from an 8-bit source", 8, 4, 2, 16},
    {"depth 24 from an 8-bit source", 8, 4, 2, 24},
    {"depth 8 from a 24-bit source", 24, 4, 2, 8},
    {"depth 8 from a source of 0x10008 bits", 0x10008, 4, 2, 8},
    {"depth 32", 24, 4, 2, 32},
    {"depth 12", 24, 4, 2, 12},
    {"depth 1", 8, 4, 2, 1},
    {"depth 0", 24, 4, 2, 0},
    {"width 0", 8, 0, 2, 8},
    {"width -3", 24, -3, 2, 15},
    {"height 0", 8, 4, 0, 8},
    {"height -2", 24, 4, -2, 24},
    {"8-bit 65536x65536 overflows", 8, 65536, 65536, 8},
    {"15-bit 40000x40000 overflows 31 bits", 24, 40000, 40000, 15},
    {"24-bit 30000x30000 overflows 31 bits", 24, 30000, 30000, 24},
};

void CheckRefused(TestContext& ctx) {
    const std::string path = ctx.Path("precious.bmp");
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    uint8_t pixels[64] = {};
    for (const RefusedCase& c : kRefusedCases) {
        ctx.caseName = c.name;
        if (!EXPECT(ctx, WriteWholeFile(path, precious), "cannot write")) continue;
        SaveCall call;
        memset(&call, kGarbage, sizeof call);
        call.source.pixels = pixels;
        call.source.bitsPerPixel = c.sourceBits;
        call.target.width = c.width;
        call.target.height = c.height;
        call.target.bitsPerPixel = c.depth;
        for (const pixtest::Options& options : {kStandard, kAllOff}) {
            const int opensBefore = CurrentHandles().calls;
            EXPECT(ctx, Save(ctx, path, call, options) == 1, "SaveBMP did not refuse");
            EXPECT(ctx, CurrentHandles().calls == opensBefore,
                   "SaveBMP called CreateFileA before refusing");
            Bytes file;
            EXPECT(ctx, ReadWholeFile(path, &file) && file == precious,
                   "the existing file was changed (%u bytes now)", unsigned(file.size()));
        }
    }

    ctx.caseName = "the file cannot be created";
    const Picture p = MakePicture(3, 2, 1, 2);
    const std::string folder = ctx.Path("missing-folder");
    EXPECT(ctx, Save(ctx, folder + "/x.bmp", MakeSaveCall(p, 8, 8), kStandard) == 1,
           "SaveBMP did not report failure");
    EXPECT(ctx, GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES,
           "the folder appeared");
    ctx.caseName = "the target is a folder";
    EXPECT(ctx, Save(ctx, ctx.work, MakeSaveCall(p, 8, 8), kStandard) == 1,
           "SaveBMP did not report failure");

    // A file that cannot be opened for writing keeps its bytes. (A read-only file would
    // serve too, but Wine running as root writes into it.)
    ctx.caseName = "a file held open elsewhere";
    if (EXPECT(ctx, WriteWholeFile(path, precious), "cannot write")) {
        HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (EXPECT(ctx, other != INVALID_HANDLE_VALUE, "cannot open %s", path.c_str())) {
            ApplyOptions(ctx.dll, kStandard);
            SaveCall call = MakeSaveCall(p, 8, 8);
            EXPECT(ctx, ctx.dll.save(path.c_str(), &call.source, &call.target) == 1,
                   "SaveBMP did not report failure");
            CloseHandle(other);
            Bytes file;
            EXPECT(ctx, ReadWholeFile(path, &file) && file == precious, "the file was changed");
        }
    }
}

// The writes of a save: each header piece in one write, then one write per chunk of whole
// rows of at most 51200 bytes.
struct WriteSeries {
    const char* name;
    int32_t width;
    int32_t height;
    int depth;
    pixtest::Options options;
    std::vector<uint32_t> writes;
};

const WriteSeries kWriteSeries[] = {
    {"writes: 8-bit 3x2, every option off", 3, 2, 8, kAllOff, {6}},
    {"writes: 8-bit 3x2 standard file", 3, 2, 8, kStandard, {14, 40, 1024, 8}},
    {"writes: 8-bit palette only", 3, 2, 8, Opt(false, true, false), {1024, 6}},
    {"writes: 8-bit 1000x120 in chunks of 51, 51 and 18 rows",
     1000,
     120,
     8,
     kStandard,
     {14, 40, 1024, 51000, 51000, 18000}},
    {"writes: 15-bit 4x2 standard file", 4, 2, 15, kStandard, {14, 40, 12, 16}},
    {"writes: 16-bit 5x3 standard file", 5, 3, 16, kStandard, {14, 40, 12, 36}},
    {"writes: 24-bit 5x3 standard file", 5, 3, 24, kStandard, {14, 40, 48}},
    {"writes: 24-bit 640x100 unpadded, flipped",
     640,
     100,
     24,
     Opt(true, false, false, true),
     {14, 40, 49920, 49920, 49920, 42240}},
};

void CheckWriteSeries(TestContext& ctx) {
    const std::string path = ctx.Path("writes.bmp");
    for (const WriteSeries& c : kWriteSeries) {
        ctx.caseName = c.name;
        const int sourceBits = c.depth == 8 ? 8 : 24;
        const Picture picture = MakePicture(c.width, c.height, sourceBits / 8, 6);
        ClearTransfers();
        const int32_t result = Save(ctx, path, MakeSaveCall(picture, sourceBits, c.depth),
                                    c.options);
        EXPECT(ctx, result == 0, "SaveBMP returned %ld", long(result));
        EXPECT_SIZES(ctx, RecordedTransfers().writes, c.writes, "writes");
    }
}

}  // namespace

void RunSaveCases(TestContext& ctx) {
    uint32_t seed = 100;
    for (const SaveCase& c : kSaveCases) RunSaveCase(ctx, c, seed++);
    CheckLiteralLayouts(ctx);
    CheckRoundTrips(ctx);
    CheckWriteSeries(ctx);
}

void RunSaveErrorCases(TestContext& ctx) { CheckRefused(ctx); }
