// SaveBMP through real files: the exact bytes of the shared table's files (codec_cases.h),
// round trips through LoadBMP, the writes of a save, and refused saves that leave an existing
// file as it was.
#include <string.h>

#include "codec_cases.h"
#include "wine_tests.h"

namespace {

// Saves images through the DLL and checks the result code, the file's bytes, the sizes of the
// writes and what is left behind. MakeSaveCall builds the two descriptors, and Save applies the
// options, makes the call and checks for side effects. RunSaveCases covers saves that must
// succeed, RunSaveErrorCases those that must return 1. Options set by Save stay in force in the
// DLL afterwards, which the load in CheckRoundTrips relies on.
constexpr uint8_t kGarbage = 0x5C;  // descriptor fields SaveBMP must not read

// Both descriptors sit in one struct so that a single memset fills them and a single memcmp
// compares them.
struct SaveCall {
    BMPImage source;
    BMPImage target;
};

// Descriptors for saving `pixels` (and the shared source palette) as width x height at
// `targetBits`: the source's own width and height hold garbage, because SaveBMP takes the
// size from the target only.
SaveCall MakeSaveCall(const Bytes& pixels, int32_t width, int32_t height, int32_t sourceBits,
                      int32_t targetBits) {
    SaveCall call;
    // Whatever is not assigned below keeps 0x5C in each byte, so a 32-bit field reads 1549556828.
    // A save that used the source's width or height would then miss the expected file.
    memset(&call, kGarbage, sizeof call);
    // The descriptor only borrows the caller's buffer, so `pixels` must outlive the save.
    call.source.pixels = const_cast<uint8_t*>(pixels.data());
    call.source.bitsPerPixel = sourceBits;
    const Bytes palette = pixtest::SourcePalette();
    memcpy(call.source.palette, palette.data(), sizeof call.source.palette);
    call.target.width = width;
    call.target.height = height;
    call.target.bitsPerPixel = targetBits;
    return call;
}

// Saves and checks that neither descriptor changed. Returns SaveBMP's result.
int32_t Save(TestContext& ctx, const std::string& path, const SaveCall& call,
             const pixtest::Options& options) {
    ApplyOptions(ctx.dll, options);
    SaveCall copy = call;
    const int32_t result = ctx.dll.save(path.c_str(), &copy.source, &copy.target);
    // This compares the pixel pointers, not the pixels they point to.
    EXPECT(ctx, memcmp(&copy, &call, sizeof call) == 0, "SaveBMP wrote into a descriptor");
    // Blocks from an earlier load count too, so a caller must free its loaded image before the
    // next Save.
    EXPECT_LIVE_BLOCKS(ctx, 0);
    // After a failed save the path may be missing or be a folder. EXPECT_CLOSED opens the path as
    // an ordinary file and would report a handle left open in both cases, so they are passed over.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        EXPECT_CLOSED(ctx, path);
    return result;
}

// Options not named here keep the defaults of pixtest::Options.
pixtest::Options Opt(bool headers, bool palette, bool pad, bool flip = false) {
    pixtest::Options o;
    o.writeHeaders = headers;
    o.writePalette = palette;
    o.padRows = pad;
    o.flip = flip;
    return o;
}

const pixtest::Options kAllOff = Opt(false, false, false);
const pixtest::Options kStandard = pixtest::StandardFile();

void RunSaveCase(TestContext& ctx, const pixtest::SaveLayout& c) {
    ctx.caseName = c.name.c_str();
    const Bytes source = pixtest::SaveSource(c);
    const std::string path = ctx.Path("save.bmp");
    const int32_t result = Save(
        ctx, path, MakeSaveCall(source, c.width, c.height, c.SourceBits(), c.TargetBits()),
        c.options);
    EXPECT(ctx, result == 0, "SaveBMP returned %ld", long(result));
    Bytes file;
    if (EXPECT(ctx, ReadWholeFile(path, &file), "no file written")) {
        // SaveMismatch describes the first thing wrong with the file as text; an empty text means
        // the file matches.
        const std::string why = pixtest::SaveMismatch(c, file);
        EXPECT(ctx, why.empty(), "%s", why.c_str());
    }
}

// What SaveBMP writes, LoadBMP reads back unchanged.
void CheckRoundTrips(TestContext& ctx) {
    const std::string path = ctx.Path("roundtrip.bmp");
    const struct {
        const char* name;
        // Bytes per pixel, not bits: 1 gives 8-bit and 3 gives 24-bit images.
        int bpp;
        bool flip;
    } trips[] = {{"round trip 8-bit", 1, false},
                 {"round trip 8-bit flipped", 1, true},
                 {"round trip 24-bit", 3, false},
                 {"round trip 24-bit flipped", 3, true}};
    for (const auto& t : trips) {
        ctx.caseName = t.name;
        // A width of 33 makes row padding matter at both depths: 33 bytes are padded to 36, and 99
        // bytes to 100. Padding that leaked into the pixels would shift the rows after the first.
        const Bytes pixels = pixtest::Ramp(33 * size_t(t.bpp), 17);
        const int bits = t.bpp * 8;
        const pixtest::Options options = Opt(true, true, true, t.flip);
        EXPECT(ctx, Save(ctx, path, MakeSaveCall(pixels, 33, 17, bits, bits), options) == 0,
               "save failed");
        BMPImage image = {};
        ctx.dll.load(path.c_str(), &image);  // same options: flip undoes flip
        if (!EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) continue;
        EXPECT(ctx, image.width == 33 && image.height == 17 && image.bitsPerPixel == bits,
               "%ldx%ld at %ld bits", long(image.width), long(image.height),
               long(image.bitsPerPixel));
        // The loaded buffer comes as a bare pointer, so the comparison covers pixels.size() bytes:
        // 561 at 8 bits, 1683 at 24.
        EXPECT_BYTES(ctx, image.pixels, pixels, "pixels");
        if (t.bpp == 1) EXPECT_BYTES(ctx, image.palette, pixtest::SourcePalette(), "palette");
        ctx.dll.free(&image);
    }
}

// Each refused save must return 1 and leave the file already at that path byte for byte as it was.
void CheckRefused(TestContext& ctx) {
    const std::string path = ctx.Path("precious.bmp");
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    uint8_t pixels[64] = {};
    static const std::vector<pixtest::SaveRefusal> refusals = pixtest::SaveRefusals();
    for (const pixtest::SaveRefusal& c : refusals) {
        ctx.caseName = c.name.c_str();
        if (!EXPECT(ctx, WriteWholeFile(path, precious), "cannot write")) continue;
        SaveCall call;
        memset(&call, kGarbage, sizeof call);
        call.source.pixels = c.nullPixels ? nullptr : pixels;
        call.source.bitsPerPixel = c.sourceBits;
        call.target.width = c.width;
        call.target.height = c.height;
        call.target.bitsPerPixel = c.depth;
        // Both option sets run against the same file, written once above, so a refusal must not
        // depend on headers, palette or padding being on.
        for (const pixtest::Options& options : {kStandard, kAllOff}) {
            // The counter runs on over the whole group, so only its change across this save
            // matters. It must leave out the test's own opens, as EXPECT_CLOSED inside Save opens
            // the file too.
            const int opensBefore = CurrentHandles().calls;
            if (c.noMemory) RefuseAllocation(1);
            EXPECT(ctx, Save(ctx, path, call, options) == 1, "SaveBMP did not refuse");
            // Lifts the refusal at once, so that it cannot reach a later save.
            RefuseAllocation(0);
            EXPECT(ctx, CurrentHandles().calls == opensBefore,
                   "SaveBMP called CreateFileA before refusing");
            Bytes file;
            EXPECT(ctx, ReadWholeFile(path, &file) && file == precious,
                   "the existing file was changed (%u bytes now)", unsigned(file.size()));
        }
    }

    ctx.caseName = "the file cannot be created";
    // A valid 3x2 image, so that the failures below can only come from the path.
    const Bytes p = pixtest::Ramp(3, 2);
    const std::string folder = ctx.Path("missing-folder");
    EXPECT(ctx, Save(ctx, folder + "/x.bmp", MakeSaveCall(p, 3, 2, 8, 8), kStandard) == 1,
           "SaveBMP did not report failure");
    EXPECT(ctx, GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES,
           "the folder appeared");
    ctx.caseName = "the target is a folder";
    EXPECT(ctx, Save(ctx, ctx.work, MakeSaveCall(p, 3, 2, 8, 8), kStandard) == 1,
           "SaveBMP did not report failure");

    // A file that cannot be opened for writing keeps its bytes. (A read-only file would
    // serve too, but Wine running as root writes into it.)
    ctx.caseName = "a file held open elsewhere";
    if (EXPECT(ctx, WriteWholeFile(path, precious), "cannot write")) {
        // FILE_SHARE_READ lets others open the file for reading only; an open for writing fails as
        // long as this handle lives.
        HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (EXPECT(ctx, other != INVALID_HANDLE_VALUE, "cannot open %s", path.c_str())) {
            // Calls the DLL directly instead of through Save, whose EXPECT_CLOSED would trip over
            // the handle the test itself holds.
            ApplyOptions(ctx.dll, kStandard);
            SaveCall call = MakeSaveCall(p, 3, 2, 8, 8);
            EXPECT(ctx, ctx.dll.save(path.c_str(), &call.source, &call.target) == 1,
                   "SaveBMP did not report failure");
            CloseHandle(other);
            Bytes file;
            EXPECT(ctx, ReadWholeFile(path, &file) && file == precious, "the file was changed");
        }
    }
}

void CheckWriteSeries(TestContext& ctx) {
    const std::string path = ctx.Path("writes.bmp");
    // Static, because ctx.caseName still points into the last entry's name after this function
    // returns.
    static const std::vector<pixtest::WriteSeries> series = pixtest::WriteSeriesCases();
    for (const pixtest::WriteSeries& c : series) {
        ctx.caseName = c.name.c_str();
        const pixtest::SaveLayout& s = c.save;
        const Bytes source = pixtest::SaveSource(s);
        // Drops what earlier saves recorded, so that the list holds this save's writes alone.
        ClearTransfers();
        const int32_t result = Save(
            ctx, path, MakeSaveCall(source, s.width, s.height, s.SourceBits(), s.depth), s.options);
        EXPECT(ctx, result == 0, "SaveBMP returned %ld", long(result));
        // Compares the number, order and size of the writes, so a correct file written in other
        // portions still fails.
        EXPECT_SIZES(ctx, RecordedTransfers().writes, c.writes, "writes");
    }
}

}  // namespace

void RunSaveCases(TestContext& ctx) {
    static const std::vector<pixtest::SaveLayout> layouts = pixtest::SaveLayouts();
    for (const pixtest::SaveLayout& c : layouts) RunSaveCase(ctx, c);
    CheckRoundTrips(ctx);
    CheckWriteSeries(ctx);
}

// Kept apart from RunSaveCases, so the "relocated" and "unzeroed" groups, which call that one, do
// not run the refusals.
void RunSaveErrorCases(TestContext& ctx) { CheckRefused(ctx); }
