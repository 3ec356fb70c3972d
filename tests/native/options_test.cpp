// ConfigBMP and FreeBMP: which codes set an option, that any nonzero value counts as on, and
// that options stay set across calls. Options are observed through what SaveBMP writes.
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "codec_test.h"

using namespace fixture;
namespace mk = memkernel;

namespace {

// SaveSmall writes one fixed 3 x 2 image and hands back the file, so an option's effect on saving
// shows as extra or reordered bytes; loading a prepared file shows flip and palette inversion from
// the other side. ConfigBMP changes state that outlives the call, so a test sees the sum of the
// codes it has set, and a loop over cases has to put the options back itself.
class Options : public CodecTest {
protected:
    // Saves the 8-bit 3 x 2 image {1..6} and returns the file.
    Bytes SaveSmall() {
        Bytes pixels = {1, 2, 3, 4, 5, 6};
        BMPImage source = Sentinel(), target = Sentinel();
        source.pixels = pixels.data();
        source.bitsPerPixel = 8;
        target.width = 3;
        target.height = 2;
        target.bitsPerPixel = 8;
        EXPECT_EQ(SaveBMP("out.bmp", &source, &target), 0);
        return mk::GetFile("out.bmp");
    }
};

TEST_F(Options, ConfigCallsLeaveTheOptionsTheTableGives) {
    const Bmp probe = pixtest::OptionProbe();
    for (const pixtest::OptionCase& c : pixtest::OptionCases()) {
        SCOPED_TRACE(c.name);
        SetOptions(pixtest::Options());
        for (const pixtest::ConfigStep& step : c.steps) ConfigBMP(step.code, step.value);
        // Headers, palette, padding and flip on saving; flip and inversion on loading.
        Bytes rows = c.on.flip ? Bytes{4, 5, 6, 1, 2, 3} : Bytes{1, 2, 3, 4, 5, 6};
        // Three-byte rows take one zero to reach four, so 6 pixel bytes become 8.
        if (c.on.padRows) rows = {rows[0], rows[1], rows[2], 0, rows[3], rows[4], rows[5], 0};
        Bytes saved = SaveSmall();
        ASSERT_EQ(saved.size(), c.saveSize);
        // Headers and palette, when written, come before the rows, so only the file's tail is
        // compared here.
        EXPECT_EQ(Bytes(saved.end() - (long)rows.size(), saved.end()), rows);
        PutInput(probe.Build());
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        ASSERT_EQ(image.status, BMP_OK);
        EXPECT_EQ(Bytes(image.pixels, image.pixels + 6), OrderRows(probe.rows, 3, c.on.flip));
        EXPECT_EQ(Bytes(image.palette, image.palette + 768),
                  DescriptorPalette(probe.palette, c.on.invertPalette ? 0xFF : 0));
        FreeBMP(&image);
    }
}

TEST_F(Options, EachCodeSetsItsOwnOption) {
    ConfigBMP(BMP_OPT_PAD_ROWS, 1);
    EXPECT_EQ(SaveSmall(), (Bytes{1, 2, 3, 0, 4, 5, 6, 0}));
    ConfigBMP(BMP_OPT_WRITE_PALETTE, 1);
    EXPECT_EQ(SaveSmall().size(), 1024u + 8);
    ConfigBMP(BMP_OPT_WRITE_HEADERS, 1);
    EXPECT_EQ(SaveSmall().size(), 1086u);
    ConfigBMP(BMP_OPT_WRITE_PALETTE, 0);
    // The options add up: 8 bytes of padded rows, 1024 more for 256 palette entries, then 54 for
    // the headers, 1086 in all. Switching the palette off takes 1024 away and leaves 62.
    EXPECT_EQ(SaveSmall().size(), 54u + 8);
}

TEST_F(Options, OptionsStayInForceAcrossLoadsAndSaves) {
    ConfigBMP(BMP_OPT_FLIP, 1);
    Bmp bmp = MakeBmp(8, 3, 2);
    bmp.rows = {1, 2, 3, 4, 5, 6};
    for (int round = 0; round < 3; ++round) {
        PutInput(bmp.Build());
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        ASSERT_EQ(image.status, BMP_OK);
        EXPECT_EQ(Bytes(image.pixels, image.pixels + 6), (Bytes{4, 5, 6, 1, 2, 3}));
        FreeBMP(&image);
        EXPECT_EQ(SaveSmall(), (Bytes{4, 5, 6, 1, 2, 3}));
    }
}

TEST_F(Options, FreeBMPReleasesThePixelsAndLeavesTheAddress) {
    PutInput(MakeBmp(24, 2, 2).Build());
    BMPImage image = Sentinel();
    LoadBMP("in.bmp", &image);
    ASSERT_EQ(image.status, BMP_OK);
    uint8_t* pixels = image.pixels;
    EXPECT_EQ(mk::LiveBlocks(), 1u);
    EXPECT_EQ(FreeBMP(&image), nullptr);
    // The address left behind no longer points to a live block, so it may be compared but not read
    // or freed again.
    EXPECT_EQ(image.pixels, pixels);
    EXPECT_EQ(mk::LiveBlocks(), 0u);
}

}  // namespace
