// The tool's own header reader (host/tool/bmp_header.h): the fields each header size carries,
// the pixel count of the sides as stored, and files cut at the last byte a header needs.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "bmp_header.h"
#include "bmp_model.h"

namespace {

using bmpmodel::Bmp;

struct HeaderCase {
    const char* what;
    uint32_t headerSize;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression;
    std::size_t needed;        // the bytes the reader needs: one fewer ends inside the headers
    uint32_t compressionRead;  // 0 where the header has no such field
    uint64_t pixels;
};

const HeaderCase kCases[] = {
    // 14 + 12: 16-bit sides, no compression field.
    {"core", bmpmodel::kCoreHeader, 65535, 2, 8, 0, 26, 0, 131070},
    // 14 + 16: 32-bit sides up to the bit count, no compression field.
    {"os2 short", bmpmodel::kOs2ShortHeader, 300, 200, 24, 0, 30, 0, 60000},
    // 14 + 40, whatever the header size beyond it.
    {"info", bmpmodel::kInfoHeader, 37900, 37900, 8, bmpmodel::kRle8, 54, 1, 1436410000},
    {"v5 top-down", 124, 16384, -16385, 8, 0, 54, 0, 268451840},
    // The most negative height: its magnitude does not fit in 32 bits.
    {"INT32_MIN", bmpmodel::kInfoHeader, 2, INT32_MIN, 24, 0, 54, 0, uint64_t(1) << 32},
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.what; }

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, ReadsItsFieldsFromTheBytesItNeedsAndNoFewer) {
    const HeaderCase& c = GetParam();
    Bmp bmp;
    bmp.headerSize = c.headerSize;
    bmp.width = c.width;
    bmp.height = c.height;
    bmp.bitCount = c.bitCount;
    bmp.compression = c.compression;
    const bmpmodel::Bytes file = bmp.Build();
    ASSERT_GE(file.size(), c.needed);

    pxtool::BmpHeader header;
    ASSERT_EQ(pxtool::ParseBmpHeader(file.data(), c.needed, header), pxtool::HeaderRead::kOk);
    EXPECT_EQ(header.infoBytes, c.headerSize);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.bitsPerPixel, c.bitCount);
    EXPECT_EQ(header.compression, c.compressionRead);
    EXPECT_EQ(pxtool::PixelCount(header), c.pixels);

    EXPECT_EQ(pxtool::ParseBmpHeader(file.data(), c.needed - 1, header),
              pxtool::HeaderRead::kEndsInHeader);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Header, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(Header, RefusesWhatIsNoBmpHeader) {
    pxtool::BmpHeader header;
    const uint8_t notBmp[] = {'B', 'A', 0, 0};
    EXPECT_EQ(pxtool::ParseBmpHeader(notBmp, sizeof notBmp, header),
              pxtool::HeaderRead::kNoSignature);
    EXPECT_EQ(pxtool::ParseBmpHeader(notBmp, 1, header), pxtool::HeaderRead::kNoSignature);
    // 14 + 4 bytes: the info header's size is the first field read.
    Bmp bmp;
    bmpmodel::Bytes file = bmp.Build();
    EXPECT_EQ(pxtool::ParseBmpHeader(file.data(), 17, header), pxtool::HeaderRead::kEndsInHeader);
    EXPECT_EQ(header.infoBytes, 0u);
    // Sizes below 16 other than 12 name no fields.
    bmp.headerSize = 15;
    file = bmp.Build();
    EXPECT_EQ(pxtool::ParseBmpHeader(file.data(), file.size(), header),
              pxtool::HeaderRead::kOddSize);
    EXPECT_EQ(header.infoBytes, 15u);
}

// The layout `info` prints and the length check's message rests on, from files whose numbers
// are worked out by hand.
struct LayoutCase {
    const char* what;
    Bmp bmp;
    std::size_t cut;  // bytes of the built file kept; 0: all
    uint32_t paletteEntries;
    uint64_t pixelOffset, pixelBytes, rowsInFile;
    bool compressed;
};

Bmp Indexed(uint16_t bits, int32_t width, int32_t height, std::size_t entries, uint32_t clrUsed) {
    Bmp bmp;
    bmp.bitCount = bits;
    bmp.width = width;
    bmp.height = height;
    bmp.palette.resize(entries);
    bmp.clrUsed = clrUsed;
    bmp.rows.assign(std::size_t(bmp.RowBytes() * bmp.AbsHeight()), 0);
    return bmp;
}

TEST(Header, LaysOutPaletteAndRowsAsALoadReadsThem) {
    Bmp rle = Indexed(8, 4, 2, 3, 3);
    rle.compression = bmpmodel::kRle8;
    rle.stream = {0, 1};
    Bmp masks;
    masks.bitCount = 16;
    masks.width = 3;
    masks.compression = bmpmodel::kBitFields;
    masks.masks = bmpmodel::kMasks565;
    masks.rows.assign(6, 0);
    const LayoutCase cases[] = {
        // 14 + 40 + 2 * 4 = 62; 9 pixels of 1 bit: a 4-byte stride, 3 rows.
        {"1-bit", Indexed(1, 9, 3, 2, 0), 0, 2, 62, 12, 3, false},
        // biClrUsed 5 of 16 entries; cut after one whole row of 4 bytes and 3 bytes more.
        {"4-bit cut", Indexed(4, 7, -3, 5, 5), 14 + 40 + 20 + 7, 5, 74, 12, 1, false},
        // 256 entries promised, bfOffBits leaves room for 3 only.
        {"8-bit short palette", Indexed(8, 4, 2, 3, 0), 0, 3, 66, 8, 2, false},
        // A stream: the bytes after the palette, to the end of the file.
        {"RLE8", rle, 0, 3, 66, 2, 0, true},
        // Masks after the header move the rows: 14 + 40 + 12; 3 pixels of 2 bytes, stride 8.
        {"bit fields", masks, 0, 0, 66, 8, 1, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        bmpmodel::Bytes file = c.bmp.Build();
        if (c.cut != 0) file = bmpmodel::Cut(file, c.cut);
        pxtool::BmpHeader header;
        ASSERT_EQ(pxtool::ParseBmpHeader(file.data(), file.size(), header),
                  pxtool::HeaderRead::kOk);
        EXPECT_TRUE(header.complete);
        const pxtool::BmpLayout layout = pxtool::LayoutOf(header, file.size());
        EXPECT_EQ(layout.paletteEntries, c.paletteEntries);
        EXPECT_EQ(layout.pixelOffset, c.pixelOffset);
        EXPECT_EQ(layout.pixelBytes, c.pixelBytes);
        EXPECT_EQ(layout.compressed, c.compressed);
        if (!c.compressed) EXPECT_EQ(layout.rowsInFile, c.rowsInFile);
    }
    // The masks after a 40-byte header, and a file cut inside them: the header is read, the
    // masks are not.
    const bmpmodel::Bytes file = masks.Build();
    pxtool::BmpHeader header;
    ASSERT_EQ(pxtool::ParseBmpHeader(file.data(), file.size(), header), pxtool::HeaderRead::kOk);
    EXPECT_EQ(header.red, 0xF800u);
    EXPECT_EQ(header.green, 0x07E0u);
    EXPECT_EQ(header.blue, 0x001Fu);
    EXPECT_EQ(header.maskBytes, 12u);
    ASSERT_EQ(pxtool::ParseBmpHeader(file.data(), 14 + 40 + 11, header), pxtool::HeaderRead::kOk);
    EXPECT_FALSE(header.complete);
    EXPECT_EQ(header.red, 0u);
}

}  // namespace
