// The two limits a host can ask of LoadBMP: BMP_OPT_CHECK_LENGTH (a file that ends before the
// rows its headers promise gives BMP_ERR_READ) and BMP_OPT_MAX_PIXELS (a larger image gives
// BMP_ERR_TOO_LARGE before anything is allocated). A failed load changes only `status` and
// leaves nothing allocated or open.
#include <gtest/gtest.h>

#include "bmp_model.h"
#include "extended_fixture.h"

using namespace fixture;
namespace bm = bmpmodel;
namespace mk = memkernel;

namespace {

class Limits : public ExtendedTest {
protected:
    void ExpectRefused(const bm::Bytes& file, int32_t status, const std::string& name) {
        BMPImage image = LoadFile(file);
        EXPECT_EQ(image.status, status) << name;
        EXPECT_TRUE(SameDescriptor(image, Sentinel())) << name;
        EXPECT_EQ(mk::LiveBlocks(), 0u) << name;
        EXPECT_EQ(mk::OpenHandles(), 0u) << name;
    }
};

struct LengthCase {
    const char* name;
    bool extended;
    bm::Bmp bmp;
};

bm::Bmp WithHeader(bm::Bmp bmp, uint32_t headerSize, uint32_t compression, bm::Masks masks) {
    bmp.headerSize = headerSize;
    bmp.compression = compression;
    bmp.masks = masks;
    return bmp;
}

std::vector<LengthCase> LengthCases() {
    bm::Bmp gap = MakeBmp(8, 3, 2);
    gap.gap = 7;
    bm::Bmp bits1 = MakeBmp(1, 19, 3);
    bits1.palette = bm::TestPalette(2);
    return {
        {"24-bit", false, MakeBmp(24, 5, 3)},
        {"8-bit after a gap", false, gap},
        {"24-bit rows longer than the staging buffer", false, MakeBmp(24, 17067, 2)},
        {"1-bit", true, bits1},
        {"32-bit with alpha", true,
         WithHeader(MakeBmp(32, 4, 3), bm::kV5Header, bm::kBitFields, bm::kMasks8888)},
        {"64-bit", true, MakeBmp(64, 2, 2)},
    };
}

// The file as it stands loads with the check on, and so does one with bytes beyond its rows;
// one byte fewer gives BMP_ERR_READ with the check on and loads with it off.
TEST_F(Limits, AFileThatEndsBeforeItsLastRowIsAReadError) {
    for (LengthCase& c : LengthCases()) {
        ConfigBMP(BMP_OPT_READ_EXTENDED, c.extended);
        ConfigBMP(BMP_OPT_READ_ALPHA, 1);
        bm::Bytes whole = c.bmp.Build();
        c.bmp.trailer = {1, 2, 3};
        bm::Bytes longer = c.bmp.Build();
        bm::Bytes cut(whole.begin(), whole.end() - 1);
        ConfigBMP(BMP_OPT_CHECK_LENGTH, 1);
        Bytes pixels = LoadPixels(whole);
        EXPECT_EQ(LoadPixels(longer), pixels) << c.name;
        ExpectRefused(cut, BMP_ERR_READ, c.name);
        ConfigBMP(BMP_OPT_CHECK_LENGTH, 0);
        EXPECT_EQ(LoadPixels(cut).size(), pixels.size()) << c.name;
    }
}

// Cut anywhere after its headers, a file gives BMP_ERR_READ with the check; inside its headers
// it is not a BMP file, as without the check.
TEST_F(Limits, AFileCutAnywhereGivesAStatus) {
    bm::Bmp bmp = MakeBmp(8, 3, 2);
    bmp.palette = bm::TestPalette(4);
    bm::Bytes file = bmp.Build();
    ConfigBMP(BMP_OPT_CHECK_LENGTH, 1);
    for (size_t size = 0; size < file.size(); ++size) {
        ExpectRefused(bm::Bytes(file.begin(), file.begin() + size),
                      size < 54 ? BMP_ERR_FORMAT : BMP_ERR_READ, "cut at " + std::to_string(size));
    }
}

TEST_F(Limits, ARleStreamMustReachItsEndOfBitmap) {
    ConfigBMP(BMP_OPT_CHECK_LENGTH, 1);
    bm::Bytes stream = bm::Rle(8).Run(4, 1).EndOfLine().Run(4, 2).EndOfBitmap().bytes;
    EXPECT_EQ(LoadPixels(RleFile(8, 4, 2, stream)), (Bytes{1, 1, 1, 1, 2, 2, 2, 2}));
    stream.pop_back();
    ExpectRefused(RleFile(8, 4, 2, stream), BMP_ERR_READ, "RLE8 without its end of bitmap");
    // A delta past the top row ends the picture by the stream's own word.
    stream = bm::Rle(8).Run(4, 1).Delta(0, 5).bytes;
    EXPECT_EQ(LoadPixels(RleFile(8, 4, 2, stream)), (Bytes{1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST_F(Limits, AnImageAboveTheLimitIsRefusedBeforeAnythingIsAllocated) {
    const struct {
        const char* name;
        bool extended;
        bm::Bmp bmp;
    } cases[] = {
        {"24-bit 5 x 3", false, MakeBmp(24, 5, 3)},
        {"8-bit top-down 7 x 2", true, MakeBmp(8, 7, -2)},
        {"16-bit 33 x 1", true, MakeBmp(16, 33, 1)},
    };
    for (const auto& c : cases) {
        ConfigBMP(BMP_OPT_READ_EXTENDED, c.extended);
        bm::Bytes file = c.bmp.Build();
        int32_t pixels = c.bmp.width * (int32_t)c.bmp.AbsHeight();
        for (int32_t limit : {pixels, pixels + 1, 0, -1}) {
            ConfigBMP(BMP_OPT_MAX_PIXELS, limit);
            EXPECT_EQ(LoadPixels(file).size(), (size_t)pixels * (c.bmp.bitCount == 8 ? 1 : 3))
                << c.name << ", limit " << limit;
        }
        ConfigBMP(BMP_OPT_MAX_PIXELS, pixels - 1);
        ExpectRefused(file, BMP_ERR_TOO_LARGE, c.name);
        EXPECT_EQ(mk::GetTrace().allocCalls, 0) << c.name;
    }
}

// A kilobyte of RLE8 that declares 46340 x 46340 pixels: 2.1 GB, never asked for.
TEST_F(Limits, AHugeDeclaredImageAllocatesNothing) {
    bm::Bytes file = RleFile(8, 46340, 46340, bm::Rle(8).Run(255, 1).EndOfBitmap().bytes);
    ASSERT_LT(file.size(), 1100u);
    ConfigBMP(BMP_OPT_MAX_PIXELS, 16384 * 16384);
    ExpectRefused(file, BMP_ERR_TOO_LARGE, "46340 x 46340");
    EXPECT_EQ(mk::GetTrace().allocCalls, 0);
    // The depth and the form are judged first: here, RLE8 at 4 bits.
    file[28] = 4;  // biBitCount
    ExpectRefused(file, BMP_ERR_FORMAT, "RLE8 at 4 bits");
}

}  // namespace
