// LoadBMP with BMP_OPT_READ_EXTENDED: the later header sizes, 1-, 2- and 4-bit rows, 16- and
// 32-bit rows with their masks and the scaling of each field, RLE8 and RLE4 streams, and the
// forms still refused; with the option off every one of them keeps its strict status.
// Fixtures come from the test-side BMP model; expected pixels are written out by hand.
#include <gtest/gtest.h>
#include <string.h>

#include "bmp_model.h"
#include "extended_fixture.h"

using namespace fixture;
namespace bm = bmpmodel;
namespace mk = memkernel;

namespace {

class Extended : public ExtendedTest {};

// Takes one index per byte, in the order the rows have in the file, and packs them at `bits` each.
// The palette is full: 2, 4, 16 or 256 entries. A test that wants a shorter one replaces it and
// sets clrUsed.
bm::Bmp Indexed(uint16_t bits, int32_t width, int32_t height, const bm::Bytes& indices) {
    bm::Bmp bmp;
    bmp.bitCount = bits;
    bmp.width = width;
    bmp.height = height;
    bmp.palette = bm::TestPalette((size_t)1 << bits);
    bmp.rows = bm::PackIndices(indices, width, bits);
    return bmp;
}

// ---- the option off ----

// Every form the extended reading adds, with the status the strict reading gives it.
struct Variant {
    const char* name;
    uint32_t headerSize;
    uint16_t bitCount;
    uint32_t compression;
    // Negative for a top-down file; a load that succeeds reports 2 either way.
    int32_t height;
    int32_t strictStatus;
    int32_t extendedStatus;
};
// The strict column shows an order of checks: an unknown header size gives a format error whatever
// else is wrong, then a depth other than 8 or 24 gives a depth error, and only then does the
// compression count. So RLE4 at 4 bits is a depth error but RLE8 at 8 bits a format error. With
// the option on, an unknown depth is a depth error only for BI_RGB; under another compression it
// is a format error.
const Variant kVariants[] = {
    {"os2 16-byte header", 16, 8, bm::kRgb, 2, BMP_ERR_FORMAT, BMP_OK},
    {"52-byte header", 52, 24, bm::kRgb, 2, BMP_ERR_FORMAT, BMP_OK},
    {"56-byte header", 56, 8, bm::kRgb, 2, BMP_ERR_FORMAT, BMP_OK},
    {"os2 64-byte header", 64, 24, bm::kRgb, 2, BMP_ERR_FORMAT, BMP_OK},
    {"108-byte header", 108, 8, bm::kRgb, -2, BMP_ERR_FORMAT, BMP_OK},
    {"124-byte header", 124, 24, bm::kRgb, 2, BMP_ERR_FORMAT, BMP_OK},
    {"1-bit", 40, 1, bm::kRgb, 2, BMP_ERR_DEPTH, BMP_OK},
    {"2-bit", 40, 2, bm::kRgb, -2, BMP_ERR_DEPTH, BMP_OK},
    {"4-bit", 12, 4, bm::kRgb, 2, BMP_ERR_DEPTH, BMP_OK},
    {"16-bit", 40, 16, bm::kRgb, -2, BMP_ERR_DEPTH, BMP_OK},
    {"32-bit", 40, 32, bm::kRgb, 2, BMP_ERR_DEPTH, BMP_OK},
    {"16-bit bit fields", 40, 16, bm::kBitFields, 2, BMP_ERR_DEPTH, BMP_OK},
    {"32-bit alpha bit fields", 40, 32, bm::kAlphaBitFields, 2, BMP_ERR_DEPTH, BMP_OK},
    {"32-bit bit fields in the header", 124, 32, bm::kBitFields, -2, BMP_ERR_FORMAT, BMP_OK},
    {"RLE8", 40, 8, bm::kRle8, 2, BMP_ERR_FORMAT, BMP_OK},
    {"RLE4", 40, 4, bm::kRle4, 2, BMP_ERR_DEPTH, BMP_OK},
    {"RLE8 in a 124-byte header", 124, 8, bm::kRle8, 2, BMP_ERR_FORMAT, BMP_OK},
    {"OS/2 Huffman", 64, 1, bm::kBitFields, 2, BMP_ERR_FORMAT, BMP_OK},
    {"OS/2 RLE24", 64, 24, bm::kJpeg, 2, BMP_ERR_FORMAT, BMP_OK},
    {"64-bit", 40, 64, bm::kRgb, 2, BMP_ERR_DEPTH, BMP_OK},
    // Refused either way.
    {"top-down RLE8", 40, 8, bm::kRle8, -2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"RLE8 at 4 bits", 40, 4, bm::kRle8, 2, BMP_ERR_DEPTH, BMP_ERR_FORMAT},
    {"RLE4 at 8 bits", 40, 8, bm::kRle4, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"bit fields at 8 bits", 40, 8, bm::kBitFields, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"bit fields at 24 bits", 40, 24, bm::kBitFields, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"JPEG", 124, 24, bm::kJpeg, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"PNG with bit count 0", 40, 0, bm::kPng, 2, BMP_ERR_DEPTH, BMP_ERR_FORMAT},
    {"top-down OS/2 Huffman", 64, 1, bm::kBitFields, -2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"OS/2 Huffman at 4 bits", 64, 4, bm::kBitFields, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"top-down OS/2 RLE24", 64, 24, bm::kJpeg, -2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"OS/2 RLE24 at 32 bits", 64, 32, bm::kJpeg, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"compression 7", 40, 24, 7, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
    {"64-bit bit fields", 40, 64, bm::kBitFields, 2, BMP_ERR_DEPTH, BMP_ERR_FORMAT},
    {"128-bit", 40, 128, bm::kRgb, 2, BMP_ERR_DEPTH, BMP_ERR_DEPTH},
    {"header of 20 bytes", 20, 24, bm::kRgb, 2, BMP_ERR_FORMAT, BMP_ERR_FORMAT},
};

// Builds a 3-pixel-wide file for a table row, with a body that fits its compression, so that the
// forms meant to load hold a complete picture. Forms that are refused either way get a body by the
// same rules.
bm::Bytes VariantFile(const Variant& v) {
    bm::Bmp bmp;
    bmp.headerSize = v.headerSize;
    bmp.bitCount = v.bitCount;
    bmp.compression = v.compression;
    bmp.width = 3;
    bmp.height = v.height;
    bmp.masks = v.bitCount == 16 ? bm::kMasks565 : bm::kMasks8888;
    // Bit count 0 must stay out of this range, as must the depths above 8, which store colours and
    // not indices.
    if (v.bitCount >= 1 && v.bitCount <= 8) bmp.palette = bm::TestPalette((size_t)1 << v.bitCount);
    bool os2 = v.headerSize == bm::kOs2Header;
    // The 64-byte OS/2 header gives two compression numbers a meaning of their own: the one for
    // bit fields stands for Huffman and the one for JPEG for RLE24. The header size therefore has
    // to be tested along with the compression.
    if (os2 && v.compression == bm::kBitFields) {
        bmp.stream = bm::BitStream().Put("1000").Put("000111").Put("11").bytes;  // W3; W1 B2
    } else if (os2 && v.compression == bm::kJpeg) {
        bm::Colour blue{{0xFF, 0, 0}};
        // Both rows are filled differently, three pixels and then two, so the second row also ends
        // before its right edge.
        bmp.stream = bm::Rle(24).Run(3, blue).EndOfLine().Run(2, blue).EndOfBitmap().bytes;
    } else if (v.compression == bm::kRle8 || v.compression == bm::kRle4) {
        bmp.stream =
            bm::Rle(v.bitCount == 4 ? 4 : 8).Run(3, 1).EndOfLine().Run(2, 2).EndOfBitmap().bytes;
    } else {
        bmp.rows = bm::Pattern((size_t)(bmp.RowBytes() * bmp.AbsHeight()), 5);
    }
    return bmp.Build();
}

// Runs on the plain base, which leaves every option off. Since each form is refused here, the
// descriptor must keep its sentinel values, and a block or handle still counted afterwards was
// left behind by the refused load.
TEST_F(CodecTest, WithoutTheOptionEveryExtendedFormKeepsItsStrictStatus) {
    for (const Variant& v : kVariants) {
        PutInput(VariantFile(v));
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        EXPECT_EQ(image.status, v.strictStatus) << v.name;
        EXPECT_TRUE(SameDescriptor(image, Sentinel())) << v.name;
        EXPECT_EQ(mk::LiveBlocks(), 0u) << v.name;
        EXPECT_EQ(mk::OpenHandles(), 0u) << v.name;
    }
}

TEST_F(Extended, EachFormGivesItsStatusWithTheOption) {
    for (const Variant& v : kVariants) {
        BMPImage image = LoadFile(VariantFile(v));
        EXPECT_EQ(image.status, v.extendedStatus) << v.name;
        if (image.status == BMP_OK) {
            EXPECT_EQ(image.height, 2) << v.name;
            // Indexed forms widen to one byte per pixel. Deeper ones come out as 24 bits, even at
            // 32 and 64 bits, because the alpha option is off in this suite.
            EXPECT_EQ(image.bitsPerPixel, v.bitCount <= 8 ? 8 : 24) << v.name;
            // Must come before the count of live blocks below, which would otherwise include this
            // picture.
            FreeBMP(&image);
        } else {
            EXPECT_TRUE(SameDescriptor(image, Sentinel())) << v.name;
        }
        EXPECT_EQ(mk::LiveBlocks(), 0u) << v.name;
        EXPECT_EQ(mk::OpenHandles(), 0u) << v.name;
    }
}

// The file has 1 bit per pixel, so the strict reading refuses it by its depth. 0x100 and INT32_MIN
// have a low byte of 0 and would read as off if the option were cut to eight bits; the final 0
// shows that it can be turned off again.
TEST_F(CodecTest, AnyNonzeroValueTurnsTheExtendedReadingOnAndZeroOff) {
    bm::Bytes file = Indexed(1, 9, 2, bm::Pattern(18, 2)).Build();
    for (int32_t value : {1, 2, -1, 0x100, INT32_MIN, 0}) {
        ConfigBMP(BMP_OPT_READ_EXTENDED, value);
        PutInput(file);
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        EXPECT_EQ(image.status, value ? BMP_OK : BMP_ERR_DEPTH) << value;
        if (image.status == BMP_OK) FreeBMP(&image);
    }
}

// ---- headers ----

TEST_F(Extended, LongerHeadersAreReadInOnePieceAndTheirExtraFieldsPassedOver) {
    // The size field is read first, 4 bytes, and the rest of the header in a single read: 120
    // bytes for the 124-byte form. The extra fields must not shift what follows, which the palette
    // and the pixels show.
    for (uint32_t size : {bm::kOs2ShortHeader, bm::kInfoV2Header, bm::kInfoV3Header, bm::kOs2Header,
                          bm::kV4Header, bm::kV5Header}) {
        SCOPED_TRACE(size);
        bm::Bmp bmp = Indexed(8, 3, 2, {1, 2, 3, 4, 5, 6});
        bmp.headerSize = size;
        bmp.palette = bm::TestPalette(5);
        bmp.clrUsed = 5;  // no such field in a 16-byte header: 256 entries up to bfOffBits
        BMPImage image;
        EXPECT_EQ(LoadPixels(bmp.Build(), &image), (Bytes{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(Bytes(image.palette, image.palette + 768), DescriptorPalette(bmp.palette));
        std::vector<uint32_t> reads = mk::GetTrace().reads;
        ASSERT_GE(reads.size(), 4u);
        EXPECT_EQ(reads[0], 14u);
        EXPECT_EQ(reads[1], 4u);
        EXPECT_EQ(reads[2], size - 4);
        // Five entries of 4 bytes each. In the 16-byte header nothing states that number, so the
        // read is limited by the distance to the rows, which is the same 20 bytes.
        EXPECT_EQ(reads[3], 5u * 4);
    }
}

TEST_F(Extended, TheStrictFormsReadAsWithoutTheOption) {
    for (bool extended : {false, true}) {
        ConfigBMP(BMP_OPT_READ_EXTENDED, extended);
        bm::Bmp bmp = Indexed(8, 5, 3, bm::Pattern(15, 3));
        bmp.palette = bm::TestPalette(7);
        bmp.clrUsed = 7;
        bmp.gap = 9;
        EXPECT_EQ(LoadPixels(bmp.Build()), bm::Pattern(15, 3)) << extended;
        // The reads in order: the file header (14), the size field (4), the remaining 36 of 40
        // header bytes, seven palette entries (28), the gap (9) and all rows at once. A row of 5
        // pixels is padded to 8 bytes, so three rows make 24. Both modes must give this same list.
        EXPECT_EQ(mk::GetTrace().reads, (std::vector<uint32_t>{14, 4, 36, 28, 9, 24})) << extended;
    }
}

// ---- 1-, 2- and 4-bit rows ----

struct IndexCase {
    uint16_t bits;
    int32_t width;
    int32_t height;  // negative: top-down
    bool flip;
};
// The small widths end inside a byte or on its edge. The large ones sit around a read of 51200
// bytes: 409600 pixels at 1 bit and 204800 at 2 bits fill it exactly, while 409601 at 1 bit and
// 102403 at 4 bits need 51201 and 51202 bytes before padding, so their rows are split between
// reads.
const IndexCase kIndexCases[] = {
    {1, 1, 1, false},      {1, 9, 2, false},      {1, 13, -3, false},   {1, 33, 2, true},
    {2, 3, 2, false},      {2, 5, -2, true},      {2, 17, 3, false},    {4, 1, 2, false},
    {4, 7, 3, true},       {4, 8, -2, false},     {4, 9, 4, false},     {1, 409600, 2, false},
    {1, 409601, -2, true}, {2, 204800, 2, false}, {4, 102403, 2, true},
};

TEST_F(Extended, IndexedRowsBecomeOneByteIndices) {
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " x " << c.height
                                        << (c.flip ? ", flip" : ""));
        int32_t rows = c.height < 0 ? -c.height : c.height;
        bm::Bytes indices = bm::Pattern((size_t)c.width * rows, (uint32_t)c.width);
        // Keeps each index within its depth, for example & 3 at 2 bits, as the loaded bytes are
        // compared with these values directly.
        for (uint8_t& i : indices) i &= (uint8_t)((1u << c.bits) - 1);
        bm::Bmp bmp = Indexed(c.bits, c.width, c.height, indices);
        ConfigBMP(BMP_OPT_FLIP, c.flip);
        mk::GetFaults().ignoreZeroInit = true;
        BMPImage image;
        Bytes pixels = LoadPixels(bmp.Build(), &image);
        EXPECT_EQ(image.bitsPerPixel, 8);
        EXPECT_EQ(image.height, rows);
        // Rows are reversed when just one of the two holds; a top-down file with the flip option
        // keeps the stored order.
        EXPECT_TRUE(pixels == bm::OrderRows(indices, (size_t)c.width, c.flip != (c.height < 0)));
        EXPECT_EQ(Bytes(image.palette, image.palette + 768), DescriptorPalette(bmp.palette));
        for (uint32_t count : mk::GetTrace().reads) EXPECT_LE(count, 51200u);
    }
}

// The count comes from clrUsed, or from the depth when that is 0, and is then limited by the room
// before bfOffBits. With 16 entries written and the offset moved 8 bytes forward, 56 bytes are
// left, which is 14 entries. clrUsed 300 ends at the 16 that fit. The count is not cut to what the
// depth can index: 40 entries at 4 bits are all taken.
TEST_F(Extended, AnIndexedPaletteHoldsClrUsedEntriesElseOnePerIndexBoundedByTheRowOffset) {
    struct Case {
        uint16_t bits;
        uint32_t clrUsed;
        uint32_t written;     // palette entries in the file
        int32_t offsetShift;  // bfOffBits moved by this many bytes from the rows' start
        uint32_t entries;     // entries the descriptor takes from the file
    };
    const Case cases[] = {
        {1, 0, 2, 0, 2},    {1, 1, 1, 0, 1},    {2, 0, 4, 0, 4},
        {4, 0, 16, 0, 16},  {4, 12, 12, 0, 12}, {4, 300, 16, 0, 16},
        {4, 0, 16, -8, 14}, {1, 0, 2, -4, 1},   {4, 40, 40, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, clrUsed " << c.clrUsed);
        bm::Bmp bmp = Indexed(c.bits, 4, 1, {0, 1, 0, 1});
        bmp.palette = bm::TestPalette(c.written);
        bmp.clrUsed = c.clrUsed;
        bmp.autoOffBits = false;
        // Computed after the palette is in place, since the rows' start lies behind it.
        bmp.offBits = (uint32_t)((int32_t)bmp.PixelOffset() + c.offsetShift);
        BMPImage image;
        // The pixels are not compared: a shifted offset makes the rows begin inside the palette,
        // so their values mean nothing here.
        LoadPixels(bmp.Build(), &image);
        std::vector<bm::Colour> taken(bmp.palette.begin(), bmp.palette.begin() + c.entries);
        EXPECT_EQ(Bytes(image.palette, image.palette + 768), DescriptorPalette(taken));
    }
}

// ---- 16- and 32-bit rows ----

struct FieldCase {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    bm::Masks masks;
    std::vector<uint32_t> words;
    Bytes bgr;  // expected, blue green red per pixel
};

// A field of n bits is scaled as value * 255 / (2^n - 1) and rounded to the nearest whole number.
// In the 10-10-10 case 0x00100802 holds red 1, green 2 and blue 2, and all three round down to 0.
// The next word holds red 3, green 3 and blue 512, which gives 1, 1 and 128. The alpha bits there
// add no fourth byte, as the alpha option is off.
TEST_F(Extended, EachFieldIsScaledToEightBitsRoundingHalvesUp) {
    const FieldCase cases[] = {
        // 5-5-5, the top bit ignored: 1 -> 8.23, 16 -> 131.6, 30 -> 246.8, 31 -> 255.
        {"BI_RGB 16",
         16,
         bm::kRgb,
         {0, 0, 0, 0},
         {0x0000, 0x8421, 0x4210, 0x7BDE, 0xFFFF},
         {0, 0, 0, 8, 8, 8, 132, 132, 132, 247, 247, 247, 255, 255, 255}},
        // 5-6-5: green 1 -> 4.05, 31 -> 125.5, 32 -> 129.5, 63 -> 255.
        {"5-6-5",
         16,
         bm::kBitFields,
         bm::kMasks565,
         {0x0020, 0x03E0, 0x0400, 0xF81F},
         {0, 4, 0, 0, 125, 0, 0, 130, 0, 255, 0, 255}},
        // 2-3-1 bits: blue 1 -> 255; green 3 -> 109.3, 4 -> 145.7; red 1 -> 85, 2 -> 170.
        {"2-3-1",
         16,
         bm::kBitFields,
         {0x30, 0x0E, 0x01, 0},
         {0x01, 0x06, 0x08, 0x10, 0x20},
         {255, 0, 0, 0, 109, 0, 0, 146, 0, 0, 0, 85, 0, 0, 170}},
        // The usual 32-bit form, the top byte ignored.
        {"BI_RGB 32",
         32,
         bm::kRgb,
         {0, 0, 0, 0},
         {0xFF102030, 0x00A0B0C0},
         {0x30, 0x20, 0x10, 0xC0, 0xB0, 0xA0}},
        // Red and blue exchanged, alpha in the low byte.
        {"xbgr",
         32,
         bm::kBitFields,
         {0x0000FF00, 0x00FF0000, 0xFF000000, 0},
         {0x102030FF, 0xC0B0A000},
         {0x10, 0x20, 0x30, 0xC0, 0xB0, 0xA0}},
        // 10-bit fields: 1 -> 0.25, 2 -> 0.499, 3 -> 0.75, 512 -> 127.6, 1023 -> 255.
        {"10-10-10",
         32,
         bm::kAlphaBitFields,
         {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
         {0x00100802, 0x00300C00u | 512u, 0x3FFFFFFF},
         {0, 0, 0, 128, 1, 1, 255, 255, 255}},
        // 4-20-8: green 1 -> 0.0002, 2^19 -> 127.5001, 2^20 - 1 -> 255.
        {"4-20-8",
         32,
         bm::kBitFields,
         {0xF0000000, 0x0FFFFF00, 0x000000FF, 0},
         {0x00000100, 0x08000000, 0xFFFFFFFF},
         {0, 0, 0, 0, 128, 0, 255, 255, 255}},
    };
    for (const FieldCase& c : cases) {
        // The same masks are tried behind a 40-byte header and as fields inside the 124-byte one;
        // the pixels must not depend on where they stand.
        for (uint32_t header : {bm::kInfoHeader, bm::kV5Header}) {
            SCOPED_TRACE(testing::Message() << c.name << ", header " << header);
            ExpectTrueColour(FieldFile(c.bits, c.compression, c.masks, c.words, header), 24, c.bgr);
        }
    }
}

// A colour mask must be non-zero, one unbroken run of bits, within the pixel and apart from the
// other masks. 0xFC00 and 0x07E0 share bit 0x0400; 0xF0F0 is two runs; 0x1F800 needs a bit 16 that
// a 16-bit pixel does not have. An alpha mask that overlaps a colour is an error as well, even
// though alpha is dropped in this suite.
TEST_F(Extended, MasksThatCannotBeUsedAreAFormatError) {
    const struct {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        bm::Masks masks;
    } cases[] = {
        {"no blue", 16, bm::kBitFields, {0xF800, 0x07E0, 0, 0}},
        {"no masks", 32, bm::kBitFields, {0, 0, 0, 0}},
        {"red and green share a bit", 16, bm::kBitFields, {0xFC00, 0x07E0, 0x001F, 0}},
        {"alpha overlaps blue", 32, bm::kAlphaBitFields, {0xFF0000, 0xFF00, 0xFF, 0x1FF}},
        {"green not contiguous", 32, bm::kBitFields, {0xFF0000, 0xF0F0, 0xF, 0}},
        {"red beyond 16 bits", 16, bm::kAlphaBitFields, {0x1F800, 0x07E0, 0x001F, 0}},
    };
    for (const auto& c : cases) {
        for (uint32_t header : {bm::kInfoHeader, bm::kInfoV3Header, bm::kV4Header}) {
            BMPImage image = LoadFile(FieldFile(c.bits, c.compression, c.masks, {1, 2}, header));
            EXPECT_EQ(image.status, BMP_ERR_FORMAT) << c.name << ", header " << header;
            EXPECT_TRUE(SameDescriptor(image, Sentinel())) << c.name;
            EXPECT_EQ(mk::LiveBlocks(), 0u) << c.name;
        }
    }
}

TEST_F(Extended, MasksInALongerHeaderCountOnlyForBitFields) {
    // BI_RGB with masks in a 56-byte header: the header's masks are passed over.
    bm::Bytes file = FieldFile(16, bm::kRgb, {0x001F, 0x07E0, 0xF800, 0}, {0x7C00}, 56);
    // 0x7C00 is full red in the default 5-5-5 layout. Read by the header's masks it would be blue
    // 15 and green 32, which scale to 123, 130, 0, so the result shows which masks were used.
    EXPECT_EQ(LoadPixels(file), (Bytes{0, 0, 255}));
    // After a 40-byte header, BI_ALPHABITFIELDS has four masks, BI_BITFIELDS three.
    file = FieldFile(32, bm::kAlphaBitFields, bm::kMasks8888, {0x80112233});
    EXPECT_EQ(LoadPixels(file), (Bytes{0x33, 0x22, 0x11}));
    // The fourth read, after the file header, the size field and the rest of the header, is the
    // masks: four of 4 bytes here, three for the next file.
    EXPECT_EQ(mk::GetTrace().reads[3], 16u);
    file = FieldFile(32, bm::kBitFields, bm::kMasks888, {0x80112233});
    EXPECT_EQ(LoadPixels(file), (Bytes{0x33, 0x22, 0x11}));
    EXPECT_EQ(mk::GetTrace().reads[3], 12u);
}

TEST_F(Extended, WideAndTopDownFieldRowsKeepTheirOrderThroughPieces) {
    for (uint16_t bits : {16, 32}) {
        // At 16 bits, 25599 pixels take 51198 bytes and are padded to 51200, one full read, while
        // two rows of 12801 no longer fit in one. At 32 bits both large widths exceed a single
        // read, 12801 by just 4 bytes.
        for (int32_t width : {3, 25599, 12801}) {
            for (bool topDown : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << bits << " bits, width " << width << (topDown ? ", top-down" : ""));
                bm::Bmp bmp;
                bmp.bitCount = bits;
                bmp.compression = bm::kBitFields;
                bmp.masks = bits == 16 ? bm::kMasks565 : bm::kMasks888;
                bmp.width = width;
                bmp.height = topDown ? -3 : 3;
                bm::Bytes pattern = bm::Pattern((size_t)width * 3 * 4, (uint32_t)width);
                // 32 bits: the pattern's bytes; 16 bits: each field empty or full (0 or 255).
                Bytes expected;
                std::vector<uint16_t> words;
                for (size_t i = 0; i < (size_t)width * 3; ++i) {
                    const uint8_t* p = &pattern[4 * i];
                    // The masks cover the low three bytes only, so those bytes are the expected
                    // pixel and the fourth must vanish.
                    if (bits == 32) {
                        bmp.rows.insert(bmp.rows.end(), p, p + 4);
                        expected.insert(expected.end(), p, p + 3);
                        continue;
                    }
                    // The low three bits of one pattern byte switch the fields on or off, which
                    // keeps scaling out of this test. A byte of 5 sets blue and red: the word is
                    // 0xF81F and the pixel 255, 0, 255.
                    bool b = p[0] & 1, g = p[0] & 2, r = p[0] & 4;
                    words.push_back(
                        (uint16_t)((b ? 0x001F : 0) | (g ? 0x07E0 : 0) | (r ? 0xF800 : 0)));
                    expected.push_back(b ? 255 : 0);
                    expected.push_back(g ? 255 : 0);
                    expected.push_back(r ? 255 : 0);
                }
                if (bits == 16) bmp.rows = bm::Words16(words);
                BMPImage image;
                Bytes pixels = LoadPixels(bmp.Build(), &image);
                EXPECT_TRUE(pixels == bm::OrderRows(expected, (size_t)width * 3, topDown));
                for (uint32_t count : mk::GetTrace().reads) EXPECT_LE(count, 51200u);
            }
        }
    }
}

// ---- RLE ----

struct RleCase {
    const char* name;
    int bits;
    int32_t width;
    int32_t height;
    bm::Bytes stream;
    Bytes pixels;  // bottom row first
};

// Pieces of rows, one after the other.
Bytes Cat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Pixels that no code sets must be 0, and a run never continues on the next row. In "delta right
// and up" the first run leaves the position at column 1, and the delta (2, 1) leads to column 3 of
// the second row, where 2 is stored. The position is now past the edge; the delta (0, 1) keeps
// that column, so the last run is clipped and the third row stays empty. In RLE4 each run starts
// with its high nibble, whatever the column: 0x56 three times gives 5, 6, 5.
std::vector<RleCase> RleCases() {
    typedef bm::Rle R;
    const Bytes none40(40, 0);
    return {
        // Rows wide enough that short runs are stored in blocks: what lies past each run
        // must still come out 0.
        {"short runs and ends of line in wide rows", 8, 40, 3,
         R(8).Run(3, 7)
             .EndOfLine()
             .Run(20, 9)
             .EndOfLine()
             .Absolute({1, 2, 3, 4, 5})
             .EndOfBitmap()
             .bytes,
         Cat({Bytes(3, 7),
              Bytes(37, 0),
              Bytes(20, 9),
              Bytes(20, 0),
              {1, 2, 3, 4, 5},
              Bytes(35, 0)})},
        {"deltas after short runs in wide rows", 8, 40, 3,
         R(8).Run(2, 5).Delta(3, 0).Run(1, 6).Delta(4, 1).Run(2, 8).EndOfBitmap().bytes,
         Cat({{5, 5, 0, 0, 0, 6}, Bytes(34, 0), Bytes(10, 0), {8, 8}, Bytes(28, 0), none40})},
        {"a wide stream that stops after a short run", 8, 40, 2,
         R(8).Run(4, 3).Absolute({4, 4, 4}).bytes,
         Cat({{3, 3, 3, 3, 4, 4, 4}, Bytes(33, 0), none40})},
        {"runs and ends of line",
         8,
         4,
         2,
         R(8).Run(4, 7).EndOfLine().Run(2, 9).Run(2, 3).EndOfBitmap().bytes,
         {7, 7, 7, 7, 9, 9, 3, 3}},
        {"a row left short",
         8,
         4,
         2,
         R(8).Run(1, 5).EndOfLine().Run(3, 6).EndOfBitmap().bytes,
         {5, 0, 0, 0, 6, 6, 6, 0}},
        {"odd absolute run, then its pad byte",
         8,
         4,
         2,
         R(8).Absolute({1, 2, 3}).EndOfLine().Absolute({4, 5, 6, 7}).EndOfBitmap().bytes,
         {1, 2, 3, 0, 4, 5, 6, 7}},
        {"delta right and up",
         8,
         4,
         3,
         R(8).Run(1, 1).Delta(2, 1).Run(1, 2).Delta(0, 1).Run(1, 3).EndOfBitmap().bytes,
         {1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
        {"delta then end of line",
         8,
         3,
         2,
         R(8).Delta(1, 0).Run(1, 4).EndOfLine().Run(1, 5).EndOfBitmap().bytes,
         {0, 4, 0, 5, 0, 0}},
        {"a run past the row's end is clipped",
         8,
         3,
         2,
         R(8).Run(5, 1).EndOfLine().Run(2, 2).EndOfBitmap().bytes,
         {1, 1, 1, 2, 2, 0}},
        {"runs on a full row do not wrap",
         8,
         2,
         2,
         R(8).Run(2, 1).Run(2, 3).Absolute({4, 5, 6}).EndOfLine().Run(1, 2).EndOfBitmap().bytes,
         {1, 1, 2, 0}},
        {"a delta past the right edge",
         8,
         3,
         2,
         R(8).Delta(200, 0).Run(1, 9).EndOfLine().Run(1, 8).EndOfBitmap().bytes,
         {0, 0, 0, 8, 0, 0}},
        {"a delta past the top ends the picture",
         8,
         2,
         2,
         R(8).Run(1, 1).Delta(0, 5).Run(2, 2).bytes,
         {1, 0, 0, 0}},
        // Each bound once on it and once just past it: the last row, the last column.
        {"a delta up to the last row",
         8,
         2,
         2,
         R(8).Run(1, 1).Delta(0, 1).Run(1, 2).bytes,
         {1, 0, 0, 2}},
        {"a delta one row past the last ends the picture",
         8,
         2,
         2,
         R(8).Run(1, 1).Delta(0, 2).Run(2, 2).bytes,
         {1, 0, 0, 0}},
        {"a delta right to the last column", 8, 3, 1, R(8).Delta(2, 0).Run(2, 9).bytes, {0, 0, 9}},
        {"a delta right to just past the last column",
         8,
         3,
         2,
         R(8).Delta(3, 0).Run(1, 9).EndOfLine().Run(1, 8).bytes,
         {0, 0, 0, 8, 0, 0}},
        {"an end of line onto the last row, a delta to its last column",
         8,
         3,
         2,
         R(8).Run(3, 1).EndOfLine().Delta(2, 0).Run(1, 4).EndOfLine().Run(1, 5).bytes,
         {1, 1, 1, 0, 0, 4}},
        {"RLE4 delta up to the last row",
         4,
         2,
         2,
         R(4).Run(1, 0x10).Delta(0, 1).Run(1, 0x20).bytes,
         {1, 0, 0, 2}},
        {"RLE4 delta one row past the last",
         4,
         2,
         2,
         R(4).Run(1, 0x10).Delta(0, 2).Run(2, 0x22).bytes,
         {1, 0, 0, 0}},
        {"ends of line past the top end it",
         8,
         2,
         2,
         R(8).Run(2, 1).EndOfLine().Run(2, 2).EndOfLine().Run(2, 3).bytes,
         {1, 1, 2, 2}},
        {"no end of bitmap",
         8,
         3,
         2,
         R(8).Run(3, 4).EndOfLine().Run(1, 5).bytes,
         {4, 4, 4, 5, 0, 0}},
        {"RLE4 runs alternate the two nibbles",
         4,
         5,
         2,
         R(4).Run(5, 0x12).EndOfLine().Run(2, 0x34).Run(3, 0x56).EndOfBitmap().bytes,
         {1, 2, 1, 2, 1, 3, 4, 5, 6, 5}},
        {"RLE4 absolute runs of odd and even length",
         4,
         5,
         2,
         R(4).Absolute({1, 2, 3}).EndOfLine().Absolute({4, 5, 6, 7, 8}).EndOfBitmap().bytes,
         {1, 2, 3, 0, 0, 4, 5, 6, 7, 8}},
        {"RLE4 absolute run padded to a word",
         4,
         8,
         2,
         R(4).Absolute({1, 2, 3, 4, 5, 6}).EndOfLine().Run(1, 0x90).EndOfBitmap().bytes,
         {1, 2, 3, 4, 5, 6, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE4 clipped runs", 4, 3, 1, R(4).Run(9, 0x7F).EndOfBitmap().bytes, {7, 15, 7}},
        {"RLE4 clipped absolute run",
         4,
         2,
         2,
         R(4).Absolute({1, 2, 3, 4, 5}).Run(1, 0x60).EndOfLine().Run(1, 0x80).EndOfBitmap().bytes,
         {1, 2, 8, 0}},
    };
}

// The expected pixels list the bottom row first, which is also the order in the loaded buffer, so
// only the flip option reverses them.
TEST_F(Extended, RleEscapesSetThePixelsTheyName) {
    for (const RleCase& c : RleCases()) {
        for (bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (flip ? ", flip" : ""));
            ConfigBMP(BMP_OPT_FLIP, flip);
            mk::GetFaults().ignoreZeroInit = true;
            BMPImage image;
            Bytes pixels = LoadPixels(RleFile(c.bits, c.width, c.height, c.stream), &image);
            EXPECT_EQ(image.bitsPerPixel, 8);
            EXPECT_EQ(pixels, bm::OrderRows(c.pixels, (size_t)c.width, flip));
        }
    }
}

// A stream that ends early is no error: the load succeeds and the pixels not reached stay 0. Cuts
// run from the empty stream to the whole one and so also fall between the two bytes of a code and
// inside absolute runs.
TEST_F(Extended, ARleStreamCutAtAnyByteLoadsWhatItHolds) {
    for (const RleCase& c : RleCases()) {
        SCOPED_TRACE(c.name);
        size_t set = 0;
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            bm::Bytes stream(c.stream.begin(), c.stream.begin() + cut);
            mk::GetFaults().ignoreZeroInit = true;
            mk::GetFaults().readLimit = 3;
            Bytes pixels = LoadPixels(RleFile(c.bits, c.width, c.height, stream));
            // Stops here on a wrong size, as the loop below indexes both buffers by the same
            // position.
            ASSERT_EQ(pixels.size(), c.pixels.size()) << "cut at " << cut;
            // Every pixel is as the whole stream sets it or still 0, and a longer piece of the
            // stream never sets fewer.
            size_t now = 0;
            for (size_t i = 0; i < pixels.size(); ++i) {
                EXPECT_TRUE(pixels[i] == c.pixels[i] || pixels[i] == 0) << "cut at " << cut;
                now += pixels[i] != 0;
            }
            // The count may only grow from cut to cut, because the position moves only right and
            // up: a pixel once set is not written again by later codes.
            EXPECT_GE(now, set) << "cut at " << cut;
            set = now;
            if (cut == c.stream.size()) EXPECT_EQ(pixels, c.pixels);
        }
    }
}

TEST_F(Extended, LongRleStreamsMoveThroughTheStagingBufferInPieces) {
    for (int32_t width : {1000, 4001}) {
        SCOPED_TRACE(width);
        const int32_t height = 150;
        bm::Bytes indices = bm::Pattern((size_t)width * height, 17);
        // Copies the right-hand neighbour into every seventh pixel, so the encoder meets pairs of
        // equal pixels among the mixed ones. The last pixel has no neighbour and would then keep
        // its own value.
        for (size_t i = 0; i < indices.size(); i += 7)
            indices[i] = indices[i + 1 < indices.size() ? i + 1 : i];
        bm::Bytes stream = bm::EncodeRle8(indices, width);
        // Makes sure that the test does what it is for: a stream longer than two full reads needs
        // at least three pieces.
        ASSERT_GT(stream.size(), 2u * 51200);
        mk::GetFaults().readLimit = 1000;
        Bytes pixels = LoadPixels(RleFile(8, width, height, stream));
        EXPECT_TRUE(pixels == indices);
        uint32_t total = 0;
        for (uint32_t count : mk::GetTrace().reads) {
            EXPECT_LE(count, 51200u);
            total += count;
        }
        // Adds up the sizes of all reads, headers and palette included, so the sum can exceed the
        // stream but must not fall short of it.
        EXPECT_GE(total, stream.size());
    }
}

// The stream has no end code, so only the place of the profile tells the loader where to stop. The
// second run falls on a row that is already full and is clipped, so the upper row stays 0. Profile
// bytes taken for codes would put 3s there or read too much.
TEST_F(Extended, AnRleStreamStopsBeforeAnEmbeddedProfile) {
    bm::Bmp bmp;
    bmp.headerSize = bm::kV5Header;
    bmp.bitCount = 8;
    bmp.compression = bm::kRle8;
    bmp.width = 4;
    bmp.height = 2;
    bmp.palette = bm::TestPalette(4);
    bmp.stream = bm::Rle(8).Run(4, 1).Run(4, 2).bytes;  // no end of line or bitmap
    bmp.trailer = bm::Bytes(3000, 3);                   // the profile
    // The field counts from the start of the info header, so the file header is taken off. With
    // rows starting at byte 154 and a stream of 4 bytes, the profile lies at byte 158 and the
    // field holds 144.
    bmp.profileData = bmp.PixelOffset() - bm::kFileHeaderSize + (uint32_t)bmp.stream.size();
    bmp.profileSize = 3000;
    EXPECT_EQ(LoadPixels(bmp.Build()), (Bytes{1, 1, 1, 1, 0, 0, 0, 0}));
    uint32_t total = 0;
    for (uint32_t count : mk::GetTrace().reads) total += count;
    // The reads together end exactly where the stream does, so not one byte of the profile was
    // asked for.
    EXPECT_EQ(total, bmp.PixelOffset() + bmp.stream.size());
}

// ---- failures ----

TEST_F(Extended, EveryFailingReadOrAllocationOfAnExtendedLoadIsReported) {
    std::vector<bm::Bytes> files = {
        RleFile(8, 5, 3, bm::Rle(8).Run(5, 1).EndOfLine().Absolute({1, 2, 3}).EndOfBitmap().bytes),
        RleFile(4, 5, 3, bm::Rle(4).Run(5, 0x12).Delta(1, 1).Run(2, 0x33).bytes),
        Indexed(1, 9, 2, bm::Pattern(18, 1)).Build(),
        FieldFile(16, bm::kBitFields, bm::kMasks565, {1, 2, 3}, bm::kV5Header),
        FieldFile(32, bm::kAlphaBitFields, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
                  {5, 6}),
    };
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "file " << f);
        ExpectEveryFailureReported(files[f]);
    }
}

// Three of the cases reach 2^31 bytes, one more than a signed 32-bit size can hold: 65536 * 32768
// index bytes, 0x20000000 pixels of 4 bytes and 0x40000000 pixels of 2 bytes. A height of
// -2147483648 has no positive counterpart in 32 bits, so it cannot simply be negated. Width 0 and
// height 0 are refused as well.
TEST_F(Extended, SizesAreCheckedBeforeAnythingIsAllocated) {
    const struct {
        uint16_t bits;
        uint32_t compression;
        int32_t width;
        int32_t height;
    } cases[] = {
        {1, bm::kRgb, 0x7FFFFFFF, 1},
        {4, bm::kRle4, 65536, 32768},
        {32, bm::kRgb, 0x20000000, 1},
        {16, bm::kBitFields, 0x40000000, 1},
        {8, bm::kRle8, 1, -2147483647 - 1},
        {32, bm::kRgb, 0, 2},
        {2, bm::kRgb, 3, 0},
    };
    for (const auto& c : cases) {
        bm::Bmp bmp;
        bmp.bitCount = c.bits;
        bmp.compression = c.compression;
        bmp.masks = bm::kMasks565;
        bmp.width = c.width;
        bmp.height = c.height;
        // A body of two bytes stands in for the rows, since rows of the stated sizes could not be
        // built. The load has to refuse the file by its header alone.
        bmp.stream = {0, 1};
        BMPImage image = LoadFile(bmp.Build());
        EXPECT_EQ(image.status, BMP_ERR_FORMAT)
            << c.bits << " bits, " << c.width << " x " << c.height;
        // A size that wrapped round might still be allocated and then overrun, so the refusal has
        // to come before the first allocation.
        EXPECT_EQ(mk::GetTrace().allocCalls, 0) << c.bits << " bits";
    }
}

}  // namespace
