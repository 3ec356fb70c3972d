// The base of the tests of the extended reading: every option off but BMP_OPT_READ_EXTENDED,
// and loads that check what every successful load must leave behind.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "codec_test.h"

namespace fixture {

class ExtendedTest : public CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        ConfigBMP(BMP_OPT_READ_EXTENDED, 1);
    }
    void TearDown() override {
        ConfigBMP(BMP_OPT_READ_EXTENDED, 0);
        CodecTest::TearDown();
    }
    // Loads `file`, requires success and gives the pixels, freeing the buffer.
    Bytes LoadPixels(const bmpmodel::Bytes& file, BMPImage* out = nullptr) {
        BMPImage image = LoadFile(file);
        EXPECT_EQ(image.status, BMP_OK);
        if (image.status != BMP_OK) return Bytes();
        size_t n = (size_t)image.width * image.height * (image.bitsPerPixel / 8);
        EXPECT_GE(memkernel::BlockSize(image.pixels), n);
        Bytes pixels(image.pixels, image.pixels + n);
        if (out) *out = image;
        EXPECT_EQ(FreeBMP(&image), nullptr);
        EXPECT_EQ(memkernel::LiveBlocks(), 0u);
        EXPECT_EQ(memkernel::OpenHandles(), 0u);
        return pixels;
    }
    // Loads `file` and requires `depth` bits per pixel (24 or 32), the `expected` pixels and
    // the palette left as it was.
    void ExpectTrueColour(const bmpmodel::Bytes& file, int32_t depth, const Bytes& expected) {
        BMPImage image;
        Bytes pixels = LoadPixels(file, &image);
        EXPECT_EQ(image.bitsPerPixel, depth);
        EXPECT_EQ(pixels, expected);
        EXPECT_EQ(memcmp(image.palette, Sentinel().palette, 768), 0) << "palette touched";
    }
    // Loads `file` once, then again with each of its reads and allocations failing in turn:
    // each failure is reported and leaves nothing behind.
    void ExpectEveryFailureReported(const bmpmodel::Bytes& file) {
        memkernel::Reset();
        LoadPixels(file);
        int reads = memkernel::GetTrace().readCalls, allocs = memkernel::GetTrace().allocCalls;
        for (int at = 0; at < reads + allocs; ++at) {
            SCOPED_TRACE(testing::Message() << "call " << at);
            memkernel::Reset();
            if (at < reads) {
                memkernel::GetFaults().failReadAt = at;
            } else {
                memkernel::GetFaults().failAllocAt = at - reads;
            }
            BMPImage image = LoadFile(file);
            EXPECT_EQ(image.status, at < reads ? BMP_ERR_READ : BMP_ERR_MEMORY);
            EXPECT_TRUE(SameDescriptor(image, Sentinel()));
            EXPECT_EQ(memkernel::LiveBlocks(), 0u);
            EXPECT_EQ(memkernel::OpenHandles(), 0u);
        }
    }
};

// A 16- or 32-bit file of one row of `words` under `masks`.
inline bmpmodel::Bytes FieldFile(uint16_t bits, uint32_t compression, bmpmodel::Masks masks,
                                 const std::vector<uint32_t>& words,
                                 uint32_t headerSize = bmpmodel::kInfoHeader) {
    bmpmodel::Bmp bmp;
    bmp.headerSize = headerSize;
    bmp.bitCount = bits;
    bmp.compression = compression;
    bmp.masks = masks;
    bmp.width = (int32_t)words.size();
    bmp.height = 1;
    if (bits == 16) {
        std::vector<uint16_t> halves(words.begin(), words.end());
        bmp.rows = bmpmodel::Words16(halves);
    } else {
        bmp.rows = bmpmodel::Words32(words);
    }
    return bmp.Build();
}

}  // namespace fixture
