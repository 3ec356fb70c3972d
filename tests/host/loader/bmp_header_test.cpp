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

}  // namespace
