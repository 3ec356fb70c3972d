// LoadBMP through real files: the pictures of the shared table (codec_cases.h) with their
// palettes, the reads of a load, and the status of rejected files with every other descriptor
// field left as it was.
#include <string.h>

#include "codec_cases.h"
#include "wine_tests.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;  // what a descriptor holds before a load

// Sets every byte, padding included, so two filled descriptors can be compared with memcmp.
void FillUntouched(BMPImage* image) { memset(image, kUntouched, sizeof *image); }

// Loads one table file into a junk-filled descriptor, checks what was written and what is still
// held, then frees it and checks that nothing remains.
void RunLoadCase(TestContext& ctx, const pixtest::LoadLayout& c) {
    ctx.caseName = c.name.c_str();
    const std::string path = ctx.Path("load.bmp");
    if (!EXPECT(ctx, WriteWholeFile(path, c.file), "cannot write %s", path.c_str())) return;
    ApplyOptions(ctx.dll, c.options);

    BMPImage image;
    FillUntouched(&image);
    ctx.dll.load(path.c_str(), &image);
    // Comes before the status check, so a load that fails is also checked for a file left open.
    EXPECT_CLOSED(ctx, path);
    // Stops here on failure, because pixels may still hold the 0xA5 filler, and comparing or
    // freeing through it would follow a meaningless pointer.
    if (!EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) return;
    // The pixel buffer is the one block a load keeps.
    EXPECT_LIVE_BLOCKS(ctx, 1);
    EXPECT(ctx, IsLiveBlock(image.pixels), "pixels is not a block pixlet took");
    EXPECT(ctx, image.width == c.width && image.height == c.height, "size %ldx%ld",
           long(image.width), long(image.height));
    EXPECT(ctx, image.bitsPerPixel == c.bitsPerPixel, "bitsPerPixel %ld", long(image.bitsPerPixel));
    const std::string why = pixtest::LoadMismatch(c, image.pixels, image.palette);
    EXPECT(ctx, why.empty(), "%s", why.c_str());
    if (c.palette.empty())
        EXPECT_BYTES(ctx, image.palette, Bytes(768, kUntouched), "palette of a 24-bit load");
    // Kept only to compare the pointer's value after the free; the memory behind it is not read
    // again.
    uint8_t* const pixels = image.pixels;
    EXPECT(ctx, ctx.dll.free(&image) == nullptr, "FreeBMP did not return NULL");
    EXPECT(ctx, image.pixels == pixels, "FreeBMP changed pixels");
    EXPECT_LIVE_BLOCKS(ctx, 0);
}

// Expects the given status, no other change to the descriptor and no block still held.
void ExpectRejected(TestContext& ctx, const std::string& path, int32_t status) {
    BMPImage image;
    FillUntouched(&image);
    ctx.dll.load(path.c_str(), &image);
    EXPECT(ctx, image.status == status, "status %ld, expected %ld", long(image.status),
           long(status));
    BMPImage untouched;
    FillUntouched(&untouched);
    // Copying the status makes memcmp cover all the other bytes; the status itself was checked
    // above.
    untouched.status = image.status;
    EXPECT(ctx, memcmp(&image, &untouched, sizeof image) == 0,
           "a failed load changed the descriptor beyond status");
    EXPECT_LIVE_BLOCKS(ctx, 0);
    // The BMP_ERR_OPEN cases use a missing path, a folder or a file the test itself holds open, so
    // there is no closed file to look for.
    if (status != BMP_ERR_OPEN) EXPECT_CLOSED(ctx, path);
}

// Compares the byte counts asked of ReadFile, in order, with the expected series for each file.
void CheckReadSeries(TestContext& ctx) {
    ApplyOptions(ctx.dll, pixtest::Options());
    const std::string path = ctx.Path("reads.bmp");
    static const std::vector<pixtest::ReadSeries> cases = pixtest::ReadSeriesCases();
    for (const pixtest::ReadSeries& c : cases) {
        ctx.caseName = c.name.c_str();
        if (!EXPECT(ctx, WriteWholeFile(path, c.bmp.Build()), "cannot write")) continue;
        BMPImage image = {};
        // Cleared right before the load, so the record holds the reads of this load alone.
        ClearTransfers();
        ctx.dll.load(path.c_str(), &image);
        // Checked before the status, so a failing load still reports the reads it made.
        EXPECT_SIZES(ctx, RecordedTransfers().reads, c.reads, "reads");
        if (EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status)))
            ctx.dll.free(&image);
    }
}

}  // namespace

void RunLoadCases(TestContext& ctx) {
    // Static, so the name pointers handed to ctx.caseName stay valid after this function returns.
    static const std::vector<pixtest::LoadLayout> layouts = pixtest::LoadLayouts();
    for (const pixtest::LoadLayout& c : layouts) RunLoadCase(ctx, c);
    CheckReadSeries(ctx);
}

void RunLoadErrorCases(TestContext& ctx) {
    // Sets the default options, so the results do not depend on those the load cases applied last.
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
    const Bytes heldFile = pixtest::LoadLayouts().front().file;
    if (EXPECT(ctx, WriteWholeFile(held, heldFile), "cannot write")) {
        // This handle does share reading, so the refusal comes from pixlet's own share mode of 0,
        // which conflicts with the read access already granted here.
        HANDLE other = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (EXPECT(ctx, other != INVALID_HANDLE_VALUE, "cannot open %s", held.c_str())) {
            // Has to run while the other handle is open; once it is closed, the same file would
            // load.
            ExpectRejected(ctx, held, BMP_ERR_OPEN);
            CloseHandle(other);
        }
    }

    const std::string good = ctx.Path("good.bmp");
    const std::string bad = ctx.Path("reject.bmp");
    const Bytes goodFile = pixtest::LoadLayouts().front().file;
    static const std::vector<pixtest::RefusedFile> refused = pixtest::RefusedFiles();
    for (const pixtest::RefusedFile& c : refused) {
        ctx.caseName = c.name.c_str();
        // A good load first: a rejected file must not be judged by stale header values.
        if (!EXPECT(ctx, WriteWholeFile(good, goodFile), "cannot write") ||
            !EXPECT(ctx, WriteWholeFile(bad, c.file), "cannot write"))
            continue;
        BMPImage image = {};
        ctx.dll.load(good.c_str(), &image);
        // The good picture is freed before the bad file is tried, since ExpectRejected expects no
        // live block at all.
        if (EXPECT(ctx, image.status == BMP_OK, "good file: status %ld", long(image.status)))
            ctx.dll.free(&image);
        ExpectRejected(ctx, bad, c.status);
    }
}
