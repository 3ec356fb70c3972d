// SaveBMP with BMP_OPT_WRITE_EXTENDED and BMP_OPT_WRITE_RLE: the exact bytes of each new
// depth and of RLE8 and RLE4 streams written out by hand, the header fields under every
// combination of the piece options, refusals that touch no file, and round trips through the
// extended reading.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "codec_test.h"

using namespace fixture;
namespace mk = memkernel;

namespace {

const char kOut[] = "out.bmp";

class WriteExtended : public CodecTest {};

pixtest::Options Extended(bool rle = false) {
    pixtest::Options o = pixtest::StandardFile();
    o.writeExtended = true;
    o.writeRle = rle;
    return o;
}

// Saves `pixels` (`bits` a pixel) as a w x h target at depth d.
int32_t SaveAs(const Bytes& pixels, int32_t bits, int32_t w, int32_t h, int32_t d,
               const uint8_t* palette = nullptr) {
    BMPImage source = Sentinel();
    source.pixels = const_cast<uint8_t*>(pixels.data());
    source.bitsPerPixel = bits;
    if (palette) memcpy(source.palette, palette, 768);
    BMPImage target = Sentinel();
    target.width = w;
    target.height = h;
    target.bitsPerPixel = d;
    return SaveBMP(kOut, &source, &target);
}

Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + (long)at, b.begin() + (long)(at + n));
}

// A palette whose entry 0 is (0x10, 0x20, 0x30) and entry 1 (0xA0, 0xB0, 0xC0), red first.
std::vector<uint8_t> TwoColours() {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 768; ++i) p[i] = (uint8_t)(i * 5 + 1);
    const uint8_t first[6] = {0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0};
    memcpy(p.data(), first, 6);
    return p;
}

TEST_F(WriteExtended, OneBitFileByteForByte) {
    SetOptions(Extended());
    Bytes indices = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1,   // row 0
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // row 1
    std::vector<uint8_t> palette = TwoColours();
    ASSERT_EQ(SaveAs(indices, 8, 10, 2, 1, palette.data()), 0);
    const Bytes want = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,  // bfSize 70 = the file,
                                                         // bfOffBits 62
        40, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0, 1, 0,      // 10 x 2, one plane
        1, 0, 0, 0, 0, 0,                                // 1 bit, BI_RGB
        8, 0, 0, 0,                                      // biSizeImage: two rows of 4 bytes
        72, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,                                         // biClrUsed 0: 2 entries
        0x30, 0x20, 0x10, 0, 0xC0, 0xB0, 0xA0, 0,  // blue, green, red, 0
        0xB2, 0xC0, 0, 0,  // 1011 0010, 11 and six zero bits, two bytes of padding
        0x00, 0x40, 0, 0,  // 0000 0000, 01 and zeros
    };
    EXPECT_EQ(mk::GetFile(kOut), want);
    EXPECT_EQ(mk::GetTrace().writes, (std::vector<uint32_t>{14, 40, 8, 8}));
    EXPECT_EQ(mk::LiveBlocks(), 0u);
}

TEST_F(WriteExtended, FourBitFileFlippedWithItsPaletteInverted) {
    pixtest::Options o = Extended();
    o.flip = o.invertPalette = true;
    SetOptions(o);
    Bytes indices = {1, 15, 7, 0, 2, 3};
    std::vector<uint8_t> palette = TwoColours();
    ASSERT_EQ(SaveAs(indices, 8, 3, 2, 4, palette.data()), 0);
    Bytes file = mk::GetFile(kOut);
    ASSERT_EQ(file.size(), 126u);
    EXPECT_EQ(Le32(file, 2), 126u);   // bfSize
    EXPECT_EQ(Le32(file, 10), 118u);  // bfOffBits: 54 + 16 entries
    EXPECT_EQ(Le16(file, 28), 4);     // biBitCount
    EXPECT_EQ(Le32(file, 30), 0u);    // BI_RGB
    EXPECT_EQ(Le32(file, 34), 8u);    // biSizeImage
    EXPECT_EQ(Le32(file, 46), 0u);    // biClrUsed
    EXPECT_EQ(Slice(file, 54, 8), (Bytes{0xCF, 0xDF, 0xEF, 0, 0x3F, 0x4F, 0x5F, 0}));
    for (int i = 0; i < 16; ++i) {
        Bytes entry = {(uint8_t)~palette[3 * i + 2], (uint8_t)~palette[3 * i + 1],
                       (uint8_t)~palette[3 * i], 0};
        EXPECT_EQ(Slice(file, 54 + 4 * i, 4), entry) << "entry " << i;
    }
    // Image row 1 first: 0 2 | 3 _, then image row 0: 1 15 | 7 _.
    EXPECT_EQ(Slice(file, 118, 8), (Bytes{0x02, 0x30, 0, 0, 0x1F, 0x70, 0, 0}));
}

TEST_F(WriteExtended, ThirtyTwoBitFilesCarryTheVersionFiveHeader) {
    struct Case {
        int32_t sourceBits;
        Bytes pixels;
        Bytes rows;
    };
    const Case cases[] = {
        {32, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {24, {1, 2, 3, 5, 6, 7}, {1, 2, 3, 0xFF, 5, 6, 7, 0xFF}},  // alpha 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceBits << "-bit source");
        mk::Reset();
        SetOptions(Extended());
        ASSERT_EQ(SaveAs(c.pixels, c.sourceBits, 2, 1, 32), 0);
        Bytes file = mk::GetFile(kOut);
        ASSERT_EQ(file.size(), 146u);
        EXPECT_EQ(Le32(file, 2), 146u);                              // bfSize
        EXPECT_EQ(Le32(file, 10), 138u);                             // bfOffBits: 14 + 124
        EXPECT_EQ(Le32(file, 14), 124u);                             // biSize
        EXPECT_EQ(Le16(file, 28), 32);                               // biBitCount
        EXPECT_EQ(Le32(file, 30), 3u);                               // BI_BITFIELDS
        EXPECT_EQ(Le32(file, 34), 8u);                               // biSizeImage
        EXPECT_EQ(Le32(file, 54), 0x00FF0000u);                      // red mask
        EXPECT_EQ(Le32(file, 58), 0x0000FF00u);                      // green
        EXPECT_EQ(Le32(file, 62), 0x000000FFu);                      // blue
        EXPECT_EQ(Le32(file, 66), 0xFF000000u);                      // alpha
        EXPECT_EQ(Slice(file, 70, 4), (Bytes{'B', 'G', 'R', 's'}));  // LCS_sRGB
        EXPECT_EQ(Slice(file, 74, 48), Bytes(48, 0));                // end points and gamma: unused
        EXPECT_EQ(Le32(file, 122), 4u);                              // LCS_GM_IMAGES
        EXPECT_EQ(Slice(file, 126, 12), Bytes(12, 0));               // no profile
        EXPECT_EQ(Slice(file, 138, 8), c.rows);
        EXPECT_EQ(mk::GetTrace().writes, (std::vector<uint32_t>{14, 124, 8}));
    }
}

// A 32-bit source is blue, green, red, alpha: each colour goes to its own field.
TEST_F(WriteExtended, ThirtyTwoBitSourcesLoseOnlyTheirAlpha) {
    const Bytes pixels = {0x08, 0x80, 0xFF, 0x55,   // blue 08, green 80, red FF
                          0xF8, 0x00, 0x00, 0x00,   // blue only
                          0x00, 0x04, 0x00, 0xFF};  // green 04: below 5 bits, within 6
    struct Case {
        int32_t depth;
        uint32_t offBits;
        Bytes rows;
    };
    const Case cases[] = {
        {24, 54, {0x08, 0x80, 0xFF, 0xF8, 0, 0, 0, 0x04, 0, 0, 0, 0}},
        // 0 11111 10000 00001 = 0x7E01, 0x001F, 0
        {15, 66, {0x01, 0x7E, 0x1F, 0x00, 0x00, 0x00, 0, 0}},
        // 11111 100000 00001 = 0xFC01, 0x001F, 000001 in the green field = 0x0020
        {16, 66, {0x01, 0xFC, 0x1F, 0x00, 0x20, 0x00, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        mk::Reset();
        SetOptions(Extended());
        ASSERT_EQ(SaveAs(pixels, 32, 3, 1, c.depth), 0);
        Bytes file = mk::GetFile(kOut);
        ASSERT_EQ(file.size(), c.offBits + c.rows.size());
        EXPECT_EQ(Le32(file, 2), file.size());
        EXPECT_EQ(Le32(file, 34), c.rows.size());
        EXPECT_EQ(Slice(file, c.offBits, c.rows.size()), c.rows);
    }
}

struct StreamCase {
    const char* name;
    int32_t depth;
    int32_t width;
    Bytes indices;  // image rows, the first one stored first
    Bytes stream;
};

TEST_F(WriteExtended, RleStreamsByHand) {
    const StreamCase cases[] = {
        {"RLE8",
         8,
         8,
         {5, 5, 5, 1, 2, 3, 7, 7,              //
          9, 9, 9, 9, 9, 9, 9, 9,              //
          1, 2, 2, 3, 4, 4, 4, 6,              //
          1, 2, 7, 7, 7, 7, 7, 7},             //
         {3, 5, 0, 3, 1, 2, 3, 0, 2, 7, 0, 0,  // a run, 3 pixels absolute and a pad byte
          8, 9, 0, 0,                          // the whole row one run
          1, 1, 2, 2, 1, 3, 3, 4, 1, 6, 0, 0,  // single pixels between runs: runs of one
          1, 1, 1, 2, 6, 7, 0, 0,              // two single pixels: too few for absolute
          0, 1}},                              // end of bitmap
        {"RLE4",
         4,
         7,
         {1, 2, 1, 2, 1, 2, 1,                          //
          3, 4, 5, 6, 7, 8, 9,                          //
          5, 5, 5, 5, 5, 5, 3},                         //
         {7, 0x12, 0,    0,                             // alternating indices: one run
          0, 6,    0x34, 0x56, 0x78, 0, 1, 0x90, 0, 0,  // 6 absolute (even), the seventh a run
          6, 0x55, 1,    0x30, 0,    0,                 // one index repeated, then a single one
          0, 1}},
        {"RLE8 long run",
         8,
         600,
         Bytes(600, 4),
         {255, 4, 255, 4, 90, 4, 0, 0, 0, 1}},  // 600 in pieces of at most 255
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        mk::Reset();
        SetOptions(Extended(true));
        int32_t height = (int32_t)(c.indices.size() / (size_t)c.width);
        ASSERT_EQ(SaveAs(c.indices, 8, c.width, height, c.depth), 0);
        Bytes file = mk::GetFile(kOut);
        uint32_t offBits = c.depth == 8 ? 1078 : 118;
        ASSERT_EQ(file.size(), offBits + c.stream.size());
        EXPECT_EQ(Le32(file, 2), file.size());              // bfSize
        EXPECT_EQ(Le32(file, 10), offBits);                 // bfOffBits
        EXPECT_EQ(Le16(file, 28), c.depth);                 // biBitCount
        EXPECT_EQ(Le32(file, 30), c.depth == 8 ? 1u : 2u);  // BI_RLE8, BI_RLE4
        EXPECT_EQ(Le32(file, 34), c.stream.size());         // biSizeImage
        EXPECT_EQ(Slice(file, offBits, c.stream.size()), c.stream);
    }
}

TEST_F(WriteExtended, LongAbsoluteRunsSplitIntoPieces) {
    SetOptions(Extended(true));
    Bytes indices(600);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = (uint8_t)(1 + i % 2);  // 1 2 1 2 ..
    ASSERT_EQ(SaveAs(indices, 8, 600, 1, 8), 0);
    Bytes stream = Slice(mk::GetFile(kOut), 1078, mk::GetFile(kOut).size() - 1078);
    // Absolute runs of 254, 254 and 92 pixels (no pad bytes), end of line, end of bitmap.
    ASSERT_EQ(stream.size(), 2 + 254 + 2 + 254 + 2 + 92 + 4u);
    EXPECT_EQ(Slice(stream, 0, 2), (Bytes{0, 254}));
    EXPECT_EQ(Slice(stream, 2, 254), Slice(indices, 0, 254));
    EXPECT_EQ(Slice(stream, 256, 2), (Bytes{0, 254}));
    EXPECT_EQ(Slice(stream, 512, 2), (Bytes{0, 92}));
    EXPECT_EQ(Slice(stream, 514, 92), Slice(indices, 508, 92));
    EXPECT_EQ(Slice(stream, 606, 4), (Bytes{0, 0, 0, 1}));
}

// The headers always describe the file as a whole, palette included; with the extended writer
// biSizeImage counts the pixel bytes as written (padded or not), and bfSize adds bfOffBits.
TEST_F(WriteExtended, HeaderFieldsUnderThePieceOptions) {
    struct Case {
        const char* name;
        bool extended, palette, pad, rle;
        uint32_t fileSize, bfSize, sizeImage;
    };
    const Case cases[] = {
        {"default writer", false, true, true, false, 1086, 1084, 6},
        {"all pieces", true, true, true, false, 1086, 1086, 8},
        {"unpadded", true, true, false, false, 1084, 1084, 6},
        {"no palette", true, false, true, false, 62, 1086, 8},
        {"RLE8", true, true, true, true, 1088, 1088, 10},
        {"RLE8 unpadded", true, true, false, true, 1088, 1088, 10},  // runs have no padding
        {"RLE8 without the extended writer", false, true, true, true, 1086, 1084, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mk::Reset();
        pixtest::Options o = pixtest::StandardFile();
        o.writeExtended = c.extended;
        o.writePalette = c.palette;
        o.padRows = c.pad;
        o.writeRle = c.rle;
        SetOptions(o);
        // RLE8: 03 01 00 00, 03 02 00 00, 00 01
        ASSERT_EQ(SaveAs({1, 1, 1, 2, 2, 2}, 8, 3, 2, 8), 0);
        Bytes file = mk::GetFile(kOut);
        EXPECT_EQ(file.size(), c.fileSize);
        EXPECT_EQ(Le32(file, 2), c.bfSize);
        EXPECT_EQ(Le32(file, 10), 1078u);
        EXPECT_EQ(Le32(file, 34), c.sizeImage);
    }
}

TEST_F(WriteExtended, RefusesBeforeAnyFileIsTouched) {
    struct Case {
        const char* name;
        bool extended, rle;
        int32_t sourceBits, depth;
        uint8_t largest;  // the largest index of an 8-bit source
        int32_t result;
    };
    const Case cases[] = {
        {"1-bit, index 1", true, false, 8, 1, 1, 0},
        {"1-bit, index 2", true, false, 8, 1, 2, 1},
        {"4-bit, index 15", true, false, 8, 4, 15, 0},
        {"4-bit, index 16", true, false, 8, 4, 16, 1},
        {"RLE4, index 15", true, true, 8, 4, 15, 0},
        {"RLE4, index 16", true, true, 8, 4, 16, 1},
        {"1-bit without the extended writer", false, false, 8, 1, 1, 1},
        {"4-bit without the extended writer", false, true, 8, 4, 1, 1},
        {"32-bit without the extended writer", false, false, 32, 32, 0, 1},
        {"24 from 32 without the extended writer", false, false, 32, 24, 0, 1},
        {"2-bit", true, false, 8, 2, 1, 1},
        {"32 from 8", true, false, 8, 32, 1, 1},
        {"1-bit from 24", true, false, 24, 1, 0, 1},
    };
    const Bytes before = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        for (size_t at : {6, 14}) {  // the 15 indices are read four at a time, then the rest
            SCOPED_TRACE(testing::Message() << c.name << ", at pixel " << at);
            mk::Reset();
            mk::PutFile(kOut, before);
            pixtest::Options o = Extended(c.rle);
            o.writeExtended = c.extended;
            SetOptions(o);
            Bytes pixels((size_t)5 * 3 * (c.sourceBits / 8), 0);
            if (c.sourceBits == 8) pixels[at] = c.largest;
            EXPECT_EQ(SaveAs(pixels, c.sourceBits, 5, 3, c.depth), c.result);
            EXPECT_EQ(mk::LiveBlocks(), 0u);
            EXPECT_EQ(mk::OpenHandles(), 0u);
            if (c.result) {
                EXPECT_EQ(mk::GetTrace().creates, 0);
                EXPECT_EQ(mk::GetFile(kOut), before);
            }
        }
    }
}

TEST_F(WriteExtended, FailedWritesInAStreamAreReported) {
    Bytes noisy = Pattern(300 * 400, 11);  // a stream of several staging buffers
    SetOptions(Extended(true));
    ASSERT_EQ(SaveAs(noisy, 8, 300, 400, 8), 0);
    const int writes = mk::GetTrace().writeCalls;
    ASSERT_GT(writes, 5);  // headers, palette and at least two pieces of the stream
    for (uint32_t count : mk::GetTrace().writes) EXPECT_LE(count, 51200u);
    for (int at = 0; at < writes; ++at) {
        SCOPED_TRACE(testing::Message() << "write " << at << " fails");
        mk::Reset();
        mk::GetFaults().failWriteAt = at;
        EXPECT_EQ(SaveAs(noisy, 8, 300, 400, 8), 1);
        EXPECT_EQ(mk::LiveBlocks(), 0u);
        EXPECT_EQ(mk::OpenHandles(), 0u);
    }
}

// The stream's length if every repeat of equal pixels (in pieces of at most 255) were one
// encoded run: 2 bytes each, 2 for each end of line and 2 for the end of the bitmap.
size_t RunsAloneLength(const Bytes& indices, int32_t width) {
    size_t bytes = 2;
    for (size_t row = 0; row < indices.size() / (size_t)width; ++row) {
        const uint8_t* p = &indices[row * width];
        for (int32_t x = 0; x < width;) {
            int32_t n = 1;
            while (x + n < width && n < 255 && p[x + n] == p[x]) ++n;
            bytes += 2;
            x += n;
        }
        bytes += 2;
    }
    return bytes;
}

// Indices below `entries`: runs of lengths 1 to 9, a third of them single pixels, and now and
// then a run of 200 to 711 pixels or 300 pixels that alternate between two indices.
Bytes RunsPicture(int32_t width, int32_t height, uint32_t entries, uint32_t seed) {
    Bytes noise = Pattern((size_t)width * height * 2, seed);
    Bytes out;
    for (size_t i = 0; out.size() < (size_t)width * height; ++i) {
        size_t n = 1 + noise[2 * i] % 9;
        uint8_t v = (uint8_t)(noise[2 * i + 1] % entries);
        if (noise[2 * i] % 3 == 0) n = 1;
        if (noise[2 * i] == 7) n = 200 + noise[2 * i + 1] * 2u;
        if (noise[2 * i] == 11) {
            for (int k = 0; k < 300; ++k) out.push_back((uint8_t)(k & 1 ? v : v ^ 1));
            continue;
        }
        out.insert(out.end(), n, v);
    }
    out.resize((size_t)width * height);
    return out;
}

// Every palettised output, plain and compressed, flipped or not, loads back to its source.
// Rows of 30000 pixels may need more than the staging buffer as RLE: they go token by token.
TEST_F(WriteExtended, PalettisedRoundTrips) {
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{1, 1},   {2, 1},     {7, 3},     {33, 5},
                          {301, 4}, {300, 400}, {1000, 40}, {30000, 3}};
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = (uint8_t)(i * 11 + 3);
    for (int32_t depth : {1, 4, 8}) {
        for (bool rle : {false, true}) {
            if (rle && depth == 1) continue;
            for (bool flip : {false, true}) {
                for (const Size& s : sizes) {
                    SCOPED_TRACE(testing::Message()
                                 << "depth " << depth << (rle ? " RLE" : "")
                                 << (flip ? " flipped " : " ") << s.w << "x" << s.h);
                    Bytes indices = RunsPicture(s.w, s.h, 1u << depth, (uint32_t)(s.w + depth));
                    mk::Reset();
                    pixtest::Options o = Extended(rle);
                    o.flip = flip;
                    SetOptions(o);
                    ASSERT_EQ(SaveAs(indices, 8, s.w, s.h, depth, palette.data()), 0);
                    Bytes file = mk::GetFile(kOut);
                    EXPECT_EQ(Le32(file, 2), file.size());
                    for (uint32_t count : mk::GetTrace().writes) EXPECT_LE(count, 51200u);
                    if (rle && depth == 8) {
                        EXPECT_LE(file.size() - 1078,
                                  RunsAloneLength(OrderRows(indices, (size_t)s.w, flip), s.w));
                    }

                    pixtest::Options read;
                    read.readExtended = true;
                    read.flip = flip;
                    SetOptions(read);
                    BMPImage back = Sentinel();
                    LoadBMP(kOut, &back);
                    ASSERT_EQ(back.status, BMP_OK);
                    EXPECT_EQ(back.width, s.w);
                    EXPECT_EQ(back.height, s.h);
                    EXPECT_EQ(back.bitsPerPixel, 8);
                    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), back.pixels));
                    size_t entries = (size_t)3 << depth;
                    EXPECT_TRUE(
                        std::equal(palette.begin(), palette.begin() + entries, back.palette));
                    FreeBMP(&back);
                }
            }
        }
    }
}

// The stream is encoded once into a block that holds its longest possible length; without
// memory for that block it is measured, then encoded again as it is written, to the same bytes.
TEST_F(WriteExtended, CompressedStreamWithoutMemoryForAllOfIt) {
    struct Picture {
        const char* name;
        int32_t w, h;
        bool noise;
    };
    const Picture pictures[] = {{"runs", 300, 400, false},
                                {"noise", 300, 400, true},
                                {"rows longer than the staging buffer", 30000, 3, false}};
    for (int32_t depth : {4, 8}) {
        for (bool flip : {false, true}) {
            for (const Picture& p : pictures) {
                SCOPED_TRACE(testing::Message()
                             << p.name << ", RLE" << depth << (flip ? " flipped" : ""));
                Bytes indices = p.noise ? Pattern((size_t)p.w * p.h, 17)
                                        : RunsPicture(p.w, p.h, 1u << depth, 23);
                if (p.noise) {
                    for (uint8_t& v : indices) v &= (uint8_t)((1u << depth) - 1);
                }
                pixtest::Options o = Extended(true);
                o.flip = flip;
                Bytes files[2];
                for (int limited = 0; limited < 2; ++limited) {
                    mk::Reset();
                    if (limited) mk::GetFaults().allocLimit = 51200;  // the staging buffer only
                    SetOptions(o);
                    ASSERT_EQ(SaveAs(indices, 8, p.w, p.h, depth), 0);
                    const std::vector<size_t>& allocs = mk::GetTrace().allocs;
                    // The stream's block: two bytes a pixel and two for each end of line, and
                    // for the end of bitmap.
                    EXPECT_NE(
                        std::find(allocs.begin(), allocs.end(), (size_t)p.h * (2 * p.w + 2) + 2),
                        allocs.end());
                    EXPECT_EQ(mk::LiveBlocks(), 0u);
                    for (uint32_t count : mk::GetTrace().writes) EXPECT_LE(count, 51200u);
                    files[limited] = mk::GetFile(kOut);
                }
                EXPECT_EQ(Le32(files[0], 2), files[0].size());
                EXPECT_EQ(files[1], files[0]);
            }
        }
    }
}

// Rows longer than the staging buffer go out in pieces: 410000 pixels are 51252 bytes at 1 bit.
TEST_F(WriteExtended, OneBitRowsLongerThanTheStagingBuffer) {
    const int32_t w = 410000, h = 2;
    Bytes indices = Pattern((size_t)w * h, 5);
    for (uint8_t& v : indices) v &= 1;
    SetOptions(Extended());
    ASSERT_EQ(SaveAs(indices, 8, w, h, 1), 0);
    Bytes file = mk::GetFile(kOut);
    const size_t stride = 51252;
    ASSERT_EQ(file.size(), 62 + 2 * stride);
    Bytes packed = bmpmodel::PackIndices(indices, w, 1);  // 51250 bytes a row
    for (int32_t r = 0; r < h; ++r) {
        EXPECT_EQ(Slice(file, 62 + r * stride, 51250), Slice(packed, r * 51250, 51250));
        EXPECT_EQ(Slice(file, 62 + r * stride + 51250, 2), Bytes(2, 0));
    }
    for (uint32_t count : mk::GetTrace().writes) EXPECT_LE(count, 51200u);
}

// Colour outputs of a 32-bit source read back through the extended reading as 24-bit blue,
// green, red; 15 and 16 bits keep the top bits of each colour.
TEST_F(WriteExtended, ColourRoundTrips) {
    const int32_t w = 37, h = 23;
    Bytes bgra = Pattern((size_t)w * h * 4, 9);
    struct Case {
        int32_t depth;
        int red, green, blue;  // bits kept
    };
    const Case cases[] = {{32, 8, 8, 8}, {24, 8, 8, 8}, {16, 5, 6, 5}, {15, 5, 5, 5}};
    for (const Case& c : cases) {
        for (bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << c.depth << (flip ? " flipped" : ""));
            mk::Reset();
            pixtest::Options o = Extended();
            o.flip = flip;
            SetOptions(o);
            ASSERT_EQ(SaveAs(bgra, 32, w, h, c.depth), 0);
            pixtest::Options read;
            read.readExtended = true;
            read.flip = flip;
            SetOptions(read);
            BMPImage back = Sentinel();
            LoadBMP(kOut, &back);
            ASSERT_EQ(back.status, BMP_OK);
            ASSERT_EQ(back.bitsPerPixel, 24);
            const int keep[3] = {c.blue, c.green, c.red};
            size_t wrong = 0;
            for (size_t i = 0; i < (size_t)w * h; ++i) {
                for (int k = 0; k < 3; ++k) {
                    if ((back.pixels[3 * i + k] >> (8 - keep[k])) !=
                        (bgra[4 * i + k] >> (8 - keep[k])))
                        ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0u);
            FreeBMP(&back);
        }
    }
}

// A 32-bit file read back with alpha kept gives the source's four bytes a pixel, flipped or not.
TEST_F(WriteExtended, ThirtyTwoBitRoundTripKeepsAlpha) {
    const int32_t w = 37, h = 23;
    Bytes bgra = Pattern((size_t)w * h * 4, 13);
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped" : "in order");
        mk::Reset();
        pixtest::Options o = Extended();
        o.flip = flip;
        SetOptions(o);
        ASSERT_EQ(SaveAs(bgra, 32, w, h, 32), 0);
        pixtest::Options read;
        read.readExtended = read.readAlpha = true;
        read.flip = flip;
        SetOptions(read);
        BMPImage back = Sentinel();
        LoadBMP(kOut, &back);
        ASSERT_EQ(back.status, BMP_OK);
        ASSERT_EQ(back.bitsPerPixel, 32);
        EXPECT_TRUE(std::equal(bgra.begin(), bgra.end(), back.pixels));
        FreeBMP(&back);
    }
}

}  // namespace
