// LoadBMP with BMP_OPT_READ_ALPHA and the extended reading: files whose format carries alpha
// load as 32 bits (blue, green, red, alpha, each field scaled as the colours), every other file
// exactly as with alpha dropped. Expected pixels are written out by hand.
#include <gtest/gtest.h>

#include "bmp_model.h"
#include "extended_fixture.h"

using namespace fixture;
namespace bm = bmpmodel;
namespace mk = memkernel;

namespace {

class Alpha : public ExtendedTest {
protected:
    // The base must run first: it clears every option and then turns the extended reading on, so
    // an option set before it would be lost. No matching TearDown is needed, because the base sets
    // every option back to off.
    void SetUp() override {
        ExtendedTest::SetUp();
        ConfigBMP(BMP_OPT_READ_ALPHA, 1);
    }
};

struct AlphaCase {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    uint32_t headerSize;
    bm::Masks masks;
    // One word per pixel of a single row; in 16-bit cases only the low half is stored.
    std::vector<uint32_t> words;
    Bytes bgra;  // expected: blue, green, red, alpha per pixel
};

// Every case is a single row, so row order plays no part and only the masks and the scaling are
// tested. In the 4-4-4-4 case 0x8421 holds alpha 8, red 4, green 2 and blue 1; times 255 / 15 that
// is 136, 68, 34 and 17, written in the order blue, green, red, alpha.
TEST_F(Alpha, AnAlphaMaskGivesAFourthByteScaledAsTheColours) {
    const AlphaCase cases[] = {
        // The usual form: the bytes as they stand.
        {"8-8-8-8 after a 40-byte header",
         32,
         bm::kAlphaBitFields,
         bm::kInfoHeader,
         bm::kMasks8888,
         {0x80112233, 0x00FFFFFF},
         {0x33, 0x22, 0x11, 0x80, 0xFF, 0xFF, 0xFF, 0x00}},
        {"8-8-8-8 in a 124-byte header",
         32,
         bm::kBitFields,
         bm::kV5Header,
         bm::kMasks8888,
         {0x7F010203},
         {0x03, 0x02, 0x01, 0x7F}},
        // Alpha in the low byte, in a 56-byte header.
        {"rgba in a 56-byte header",
         32,
         bm::kBitFields,
         bm::kInfoV3Header,
         {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
         {0x10203040},
         {0x30, 0x20, 0x10, 0x40}},
        // 4-4-4-4: alpha 1 -> 17, 8 -> 136, 15 -> 255.
        {"4-4-4-4",
         16,
         bm::kBitFields,
         bm::kV4Header,
         {0x0F00, 0x00F0, 0x000F, 0xF000},
         {0x1000, 0x8421, 0xFFFF},
         {0, 0, 0, 17, 17, 34, 68, 136, 255, 255, 255, 255}},
        // 1-5-5-5: alpha is 0 or 255.
        {"1-5-5-5",
         16,
         bm::kAlphaBitFields,
         bm::kInfoHeader,
         {0x7C00, 0x03E0, 0x001F, 0x8000},
         {0x801F, 0x7C00},
         {255, 0, 0, 255, 0, 0, 255, 0}},
        // 10-10-10-2: alpha 1 -> 85, 2 -> 170; the colours as in the 24-bit case.
        {"10-10-10-2",
         32,
         bm::kAlphaBitFields,
         bm::kInfoHeader,
         {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
         {0x40000000u | 0x00100802u, 0x80000000u | 0x3FFFFFFFu},
         {0, 0, 0, 85, 255, 255, 255, 170}},
    };
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTrueColour(FieldFile(c.bits, c.compression, c.masks, c.words, c.headerSize), 32,
                         c.bgra);
    }
}

// Without an alpha mask that can be used, the file loads exactly as with alpha dropped.
TEST_F(Alpha, FilesWithoutAUsableAlphaMaskLoadAsWithAlphaDropped) {
    // Each file is loaded twice, first with the option off and then with it on, and both loads
    // must agree in depth, pixels and the sizes of their reads. So an unusable alpha mask is
    // passed over rather than reported as an error.
    const struct {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        uint32_t headerSize;
        bm::Masks masks;
    } cases[] = {
        {"BI_RGB with a fourth byte", 32, bm::kRgb, bm::kInfoHeader, {0, 0, 0, 0}},
        {"BI_RGB and an alpha mask in the header", 32, bm::kRgb, bm::kV5Header, bm::kMasks8888},
        {"three masks after a 40-byte header", 32, bm::kBitFields, bm::kInfoHeader, bm::kMasks8888},
        {"a 52-byte header has no alpha mask", 32, bm::kBitFields, bm::kInfoV2Header,
         bm::kMasks8888},
        {"alpha mask 0", 32, bm::kAlphaBitFields, bm::kInfoHeader, bm::kMasks888},
        {"alpha mask not one run",
         32,
         bm::kAlphaBitFields,
         bm::kInfoHeader,
         {0xFF0000, 0xFF00, 0xFF, 0x81000000}},
        {"alpha mask beyond 16 bits",
         16,
         bm::kAlphaBitFields,
         bm::kInfoHeader,
         {0x7C00, 0x03E0, 0x001F, 0x18000}},
    };
    // The top bytes differ from one another, so an alpha value that leaked into the result would
    // show. The 16-bit case stores only the low halves: 0x2233, 0xFF00 and 0x5678.
    std::vector<uint32_t> words = {0x80112233, 0xFF00FF00, 0x12345678};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bm::Bytes file = FieldFile(c.bits, c.compression, c.masks, words, c.headerSize);
        ConfigBMP(BMP_OPT_READ_ALPHA, 0);
        BMPImage dropped;
        Bytes without = LoadPixels(file, &dropped);
        // Copied here because the second load records its own reads.
        std::vector<uint32_t> readsWithout = mk::GetTrace().reads;
        ConfigBMP(BMP_OPT_READ_ALPHA, 1);
        BMPImage kept;
        Bytes with = LoadPixels(file, &kept);
        EXPECT_EQ(dropped.bitsPerPixel, 24);
        EXPECT_EQ(kept.bitsPerPixel, 24);
        EXPECT_EQ(with, without);
        EXPECT_EQ(mk::GetTrace().reads, readsWithout);
    }
}

// The alpha option takes effect only together with the extended reading. Alone it must neither let
// a 32-bit file through, which keeps its depth error and an untouched descriptor, nor change how a
// plain 24-bit file loads.
TEST_F(Alpha, WithoutTheExtendedReadingTheOptionChangesNothing) {
    ConfigBMP(BMP_OPT_READ_EXTENDED, 0);
    BMPImage image = LoadFile(FieldFile(32, bm::kAlphaBitFields, bm::kMasks8888, {1, 2}));
    EXPECT_EQ(image.status, BMP_ERR_DEPTH);
    EXPECT_TRUE(SameDescriptor(image, Sentinel()));
    Bmp strict = MakeBmp(24, 5, 3);
    EXPECT_EQ(LoadPixels(strict.Build()), strict.rows);
}

// Wide rows move through the staging buffer in pieces, top-down files and flip reverse the
// rows: the 32-bit buffer keeps every row whole and in its place.
TEST_F(Alpha, WideTopDownAndFlippedRowsKeepTheirOrder) {
    // Red in the low byte and blue in the third: the file then holds red, green, blue, alpha, so
    // the loader has to exchange two bytes per pixel instead of copying them as they stand.
    const bm::Masks swapped = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
    for (bm::Masks masks : {bm::kMasks8888, swapped}) {
        // A row of 12800 pixels takes 51200 bytes, exactly the largest single read allowed below.
        // One pixel more makes 51204, so the row has to be read in at least two pieces.
        for (int32_t width : {3, 12800, 12801}) {
            for (bool topDown : {false, true}) {
                for (bool flip : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "red mask " << masks.red << ", width " << width
                                 << (topDown ? ", top-down" : "") << (flip ? ", flip" : ""));
                    bm::Bmp bmp;
                    bmp.bitCount = 32;
                    bmp.compression = bm::kAlphaBitFields;
                    bmp.masks = masks;
                    bmp.width = width;
                    bmp.height = topDown ? -3 : 3;
                    bmp.rows = bm::Pattern((size_t)width * 3 * 4, (uint32_t)width);
                    Bytes expected = bmp.rows;
                    if (masks.red == swapped.red) {
                        for (size_t i = 0; i < expected.size(); i += 4) {
                            std::swap(expected[i], expected[i + 2]);
                        }
                    }
                    ConfigBMP(BMP_OPT_FLIP, flip);
                    mk::GetFaults().ignoreZeroInit = true;
                    BMPImage image;
                    Bytes pixels = LoadPixels(bmp.Build(), &image);
                    EXPECT_EQ(image.bitsPerPixel, 32);
                    // A top-down file and the flip option each reverse the rows, so together they
                    // cancel out and the rows come out as stored.
                    EXPECT_TRUE(pixels ==
                                bm::OrderRows(expected, (size_t)width * 4, topDown != flip));
                    for (uint32_t count : mk::GetTrace().reads) EXPECT_LE(count, 51200u);
                }
            }
        }
    }
}

// The masks lie inside the 124-byte header and the load yields 32 bits per pixel, so the failures
// are tried on the path that keeps alpha.
TEST_F(Alpha, EveryFailingReadOrAllocationOfAnAlphaLoadIsReported) {
    ExpectEveryFailureReported(
        FieldFile(16, bm::kBitFields, {0x0F00, 0x00F0, 0x000F, 0xF000}, {1, 2, 3}, bm::kV5Header));
}

}  // namespace
