// LoadBMP with the extended reading on the variants OS/2 brought and the 64-bit rows: RLE24
// streams, Huffman 1D streams (code words written out from the recommendation's tables) and
// s2.13 linear values. Streams are cut at every byte and given codes that do not exist.
#include <gtest/gtest.h>

#include "bmp_model.h"
#include "extended_fixture.h"

using namespace fixture;
namespace bm = bmpmodel;
namespace mk = memkernel;

namespace {

// One hand-made picture: `stream` is the bare code stream, which Rle24File or HuffmanFile wraps
// into a whole file with the width and height. `pixels` is what a load must give, without row
// padding: three bytes a pixel for RLE24, one index byte a pixel for Huffman.
struct StreamCase {
    const char* name;
    int32_t width;
    int32_t height;
    bm::Bytes stream;
    Bytes pixels;  // bottom row first
};

// Holds the cut check that both kinds of stream go through; the caller passes the function that
// wraps a piece into a file.
class Variants : public ExtendedTest {
protected:
    // Every cut gives a status and never a fault. With the length unchecked the picture holds what
    // the piece sets, every other pixel 0, and a longer piece never sets fewer; with it checked a
    // piece that lacks anything the picture needs fails with BMP_ERR_READ.
    void ExpectCutsHandled(const StreamCase& c,
                           bm::Bytes (*file)(int32_t, int32_t, const bm::Bytes&)) {
        // The count of non-zero bytes at the previous cut, carried from cut to cut so that a
        // longer piece can be held to at least as many.
        size_t set = 0;
        // The bound is inclusive: cut 0 is an empty stream and the last cut is the whole one.
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            bm::Bytes piece(c.stream.begin(), c.stream.begin() + cut);
            ConfigBMP(BMP_OPT_CHECK_LENGTH, 0);
            mk::GetFaults().ignoreZeroInit = true;
            mk::GetFaults().readLimit = 3;
            Bytes pixels = LoadPixels(file(c.width, c.height, piece));
            // The loop below indexes c.pixels by the loaded size, so a mismatch has to stop here.
            // The ASSERT leaves only this helper; the caller goes on with its next case.
            ASSERT_EQ(pixels.size(), c.pixels.size());
            size_t now = 0;
            for (size_t i = 0; i < pixels.size(); ++i) {
                EXPECT_TRUE(pixels[i] == c.pixels[i] || pixels[i] == 0);
                now += pixels[i] != 0;
            }
            EXPECT_GE(now, set);
            set = now;

            ConfigBMP(BMP_OPT_CHECK_LENGTH, 1);
            BMPImage image = LoadFile(file(c.width, c.height, piece));
            // Cut 0 is named separately because a comparison cannot catch it when the expected
            // picture is all zeros. The 1800 white pixels of "a shared make-up code" match even an
            // empty stream, yet that stream must fail the check.
            if (pixels != c.pixels || cut == 0) {
                EXPECT_EQ(image.status, BMP_ERR_READ);
            } else {
                // With the right pixels both results are allowed: a piece may have lost only its
                // end of bitmap, which is BMP_ERR_READ, or only bytes that no row needs. For an
                // all-zero picture, matching pixels also do not prove that the codes were there.
                EXPECT_TRUE(image.status == BMP_OK || image.status == BMP_ERR_READ);
            }
            // A successful image has to be freed before the block count below. A failed one owns
            // nothing and must leave the descriptor equal to Sentinel().
            if (image.status == BMP_OK) {
                FreeBMP(&image);
            } else {
                EXPECT_TRUE(SameDescriptor(image, Sentinel()));
            }
            EXPECT_EQ(mk::LiveBlocks(), 0u);
            // Without this, a loader that returned only zeros would satisfy the pixel checks above
            // at each cut.
            if (cut == c.stream.size()) {
                EXPECT_EQ(pixels, c.pixels);
            }
        }
    }
};

// ---- RLE24 ----

using bm::Rle24File;

// No byte of kA, kB or kC is 0 and no two are equal, so a set byte can be counted and a swapped
// one shows. kZ is the expected value of pixels the stream never sets.
const bm::Colour kA{{1, 2, 3}}, kB{{4, 5, 6}}, kC{{7, 8, 9}}, kZ{{0, 0, 0}};

Bytes Pixels(std::initializer_list<bm::Colour> colours) {
    Bytes out;
    for (const bm::Colour& c : colours) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Three tests share these cases, and one of them finds "no end of bitmap" by its name, so that
// text must change in both places.
std::vector<StreamCase> Rle24Cases() {
    typedef bm::Rle R;
    // Three pixels are 9 bytes, an odd length, so an absolute run of them takes a pad byte; the
    // four-pixel run below is 12 bytes and takes none.
    Bytes abc = Pixels({kA, kB, kC});
    // The delta case, traced: after one pixel the position is column 1 of row 0, Delta(1, 1) moves
    // it to column 2 of row 1, and kB lands on the last of the six pixels. In the clipping case
    // Run(5) fills the two columns and drops three, and the absolute run then stores kA and kB and
    // drops kC. Delta(0, 2) in a picture of two rows leaves no row for the run after it.
    return {
        {"runs and ends of line", 3, 2, R(24).Run(3, kA).EndOfLine().Run(2, kB).EndOfBitmap().bytes,
         Pixels({kA, kA, kA, kB, kB, kZ})},
        {"an odd absolute run and its pad byte", 4, 1,
         R(24).Absolute(abc).Run(1, kA).EndOfBitmap().bytes, Pixels({kA, kB, kC, kA})},
        {"an even absolute run", 4, 1, R(24).Absolute(Pixels({kC, kB, kA, kC})).EndOfBitmap().bytes,
         Pixels({kC, kB, kA, kC})},
        {"delta right and up", 3, 2, R(24).Run(1, kA).Delta(1, 1).Run(1, kB).EndOfBitmap().bytes,
         Pixels({kA, kZ, kZ, kZ, kZ, kB})},
        {"runs past the row's end are clipped", 2, 2,
         R(24).Run(5, kA).EndOfLine().Absolute(abc).EndOfBitmap().bytes, Pixels({kA, kA, kA, kB})},
        {"no end of bitmap", 2, 2, R(24).Run(2, kC).bytes, Pixels({kC, kC, kZ, kZ})},
        {"an end of line closes the last row", 3, 2,
         R(24).Run(3, kA).EndOfLine().Run(3, kB).EndOfLine().bytes,
         Pixels({kA, kA, kA, kB, kB, kB})},
        {"a delta past the last row ends the picture", 2, 2,
         R(24).Run(1, kA).Delta(0, 2).Run(2, kB).bytes, Pixels({kA, kZ, kZ, kZ})},
    };
}

TEST_F(Variants, Rle24EscapesSetThePixelsTheyName) {
    for (const StreamCase& c : Rle24Cases()) {
        for (bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (flip ? ", flip" : ""));
            ConfigBMP(BMP_OPT_FLIP, flip);
            mk::GetFaults().ignoreZeroInit = true;
            BMPImage image;
            Bytes pixels = LoadPixels(Rle24File(c.width, c.height, c.stream), &image);
            EXPECT_EQ(image.bitsPerPixel, 24);
            // The expected rows are stored unflipped, so OrderRows puts them in the order the flip
            // option asks for, with 3 bytes a pixel and no padding as the row length.
            EXPECT_EQ(pixels, bm::OrderRows(c.pixels, (size_t)c.width * 3, flip));
        }
    }
}

// ---- Huffman 1D ----

using namespace bm::huffman;  // code words
using bm::HuffmanFile;

// Expands (count, index) pairs into index bytes. Pairs know nothing of rows: {{2, 0}, {3, 1}, {5,
// 1}} at width 5 is two rows.
Bytes Runs(std::initializer_list<std::pair<int, uint8_t>> runs) {
    Bytes out;
    for (const auto& r : runs) out.insert(out.end(), (size_t)r.first, r.second);
    return out;
}

// A row starts with a white run, index 0, so one that begins black needs kW0 first. A make-up code
// adds to the terminating code after it: 64 + 3 = 67 white and 128 + 5 = 133 black fill the 200
// pixels, and a run of exactly 64 still needs kW0 or kB0. Pixels lost to an early end of line or
// to the return to control stay 0. In the last-bit case kW1 takes 6 bits and kB3 takes 2, which is
// one byte with no fill.
std::vector<StreamCase> HuffmanCases() {
    typedef bm::BitStream S;
    return {
        {"white and black runs", 5, 2, S().Put(kW2).Put(kB3).Put(kW0).Put(kB5).bytes,
         Runs({{2, 0}, {3, 1}, {5, 1}})},
        {"ends of line before rows, with fill bits", 5, 2,
         S().Put(kEol).Put(kW5).Put("0000").Put(kEol).Put(kW1).Put(kB4).bytes,
         Runs({{5, 0}, {1, 0}, {4, 1}})},
        {"make-up codes", 200, 1, S().Put(kW64).Put(kW3).Put(kB128).Put(kB5).bytes,
         Runs({{67, 0}, {133, 1}})},
        {"a shared make-up code", 1800, 1, S().Put(kW1792).Put(kW8).bytes, Runs({{1800, 0}})},
        {"a run past the row's end is clipped", 3, 2, S().Put(kW5).Put(kW0).Put(kB3).bytes,
         Runs({{3, 0}, {3, 1}})},
        {"an end of line cuts a row short", 5, 2,
         S().Put(kW0).Put(kB2).Put(kEol).Put(kW0).Put(kB5).bytes, Runs({{2, 1}, {3, 0}, {5, 1}})},
        {"the return to control ends the bitmap", 2, 3,
         S().Put(kEol).Put(kW0).Put(kB2).Put(kEol).Put(kEol).Put(kEol).bytes,
         Runs({{2, 1}, {4, 0}})},
        {"make-up codes that fill each row exactly", 64, 2,
         S().Put(kW64).Put(kW0).Put(kW0).Put(kB64).Put(kB0).bytes, Runs({{64, 0}, {64, 1}})},
        {"the last code ends on the stream's last bit", 4, 1, S().Put(kW1).Put(kB3).bytes,
         Runs({{1, 0}, {3, 1}})},
        {"what follows the last row is not read", 2, 1,
         S().Put(kW0).Put(kB2).Put("000000001111111111111").bytes, Runs({{2, 1}})},
    };
}

TEST_F(Variants, HuffmanCodesSetTheRunsTheyName) {
    for (const StreamCase& c : HuffmanCases()) {
        for (bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (flip ? ", flip" : ""));
            ConfigBMP(BMP_OPT_FLIP, flip);
            mk::GetFaults().ignoreZeroInit = true;
            BMPImage image;
            bm::Bytes file = HuffmanFile(c.width, c.height, c.stream);
            Bytes pixels = LoadPixels(file, &image);
            // The file has one bit a pixel, but the image holds one index byte for each.
            EXPECT_EQ(image.bitsPerPixel, 8);
            EXPECT_EQ(pixels, bm::OrderRows(c.pixels, (size_t)c.width, flip));
            // The file's palette has two entries while the comparison covers all 256, so the bytes
            // after the second entry are checked too.
            EXPECT_EQ(Bytes(image.palette, image.palette + 768),
                      DescriptorPalette(bm::TestPalette(2)));
        }
    }
}

TEST_F(Variants, BitsThatAreNoCodeAreAFormatError) {
    typedef bm::BitStream S;
    // An end of line needs at least eleven zeros before its one and the other codes start with at
    // most seven, so eight to ten zeros and a one match nothing. kW1 in the second case moves the
    // reader on to the black codes. In the last case kW3 fills the first row of width 3, so the
    // error comes after a row has been decoded.
    const struct {
        const char* name;
        bm::Bytes stream;
    } cases[] = {
        {"eight zeros and a one where a white run starts", S().Put("0000000011111").bytes},
        {"the same where a black run starts", S().Put(kW1).Put("0000000011111").bytes},
        {"ten zeros and a one: too few for an end of line", S().Put("000000000011111").bytes},
        {"a bad code in the second row", S().Put(kW3).Put("000000001111111").bytes},
    };
    for (const auto& c : cases) {
        BMPImage image = LoadFile(HuffmanFile(3, 2, c.stream));
        EXPECT_EQ(image.status, BMP_ERR_FORMAT) << c.name;
        EXPECT_TRUE(SameDescriptor(image, Sentinel())) << c.name;
        // The error is found while decoding, when the loader may already hold buffers and the open
        // file; both must be given back.
        EXPECT_EQ(mk::LiveBlocks(), 0u) << c.name;
        EXPECT_EQ(mk::OpenHandles(), 0u) << c.name;
    }
}

// ---- streams cut short ----

TEST_F(Variants, AStreamCutAtAnyByteLoadsWhatItHoldsOrWithTheCheckFails) {
    for (const StreamCase& c : Rle24Cases()) {
        SCOPED_TRACE(testing::Message() << "RLE24 " << c.name);
        ExpectCutsHandled(c, Rle24File);
    }
    for (const StreamCase& c : HuffmanCases()) {
        SCOPED_TRACE(testing::Message() << "Huffman " << c.name);
        ExpectCutsHandled(c, HuffmanFile);
    }
}

TEST_F(Variants, AWholeStreamPassesTheLengthCheck) {
    ConfigBMP(BMP_OPT_CHECK_LENGTH, 1);
    for (const StreamCase& c : Rle24Cases()) {
        // This stream is the one that must fail, which is checked at the end of the test. The
        // cases that finish with an end of line after the last row or with a delta past it also
        // lack the end of bitmap code, but they count as complete and stay in.
        if (std::string(c.name) == "no end of bitmap") continue;
        EXPECT_EQ(LoadPixels(Rle24File(c.width, c.height, c.stream)), c.pixels) << c.name;
    }
    for (const StreamCase& c : HuffmanCases()) {
        EXPECT_EQ(LoadPixels(HuffmanFile(c.width, c.height, c.stream)), c.pixels) << c.name;
    }
    // Two of the four pixels are present and nothing ends the bitmap. The image is not freed
    // because the load is expected to fail.
    BMPImage image = LoadFile(Rle24File(2, 2, bm::Rle(24).Run(2, kC).bytes));
    EXPECT_EQ(image.status, BMP_ERR_READ) << "an RLE24 stream without its end of bitmap";
}

// ---- 64-bit rows ----

// One row of s2.13 values, blue, green, red, alpha a pixel.
bm::Bytes LinearFile(const std::vector<int16_t>& values) {
    bm::Bmp bmp;
    bmp.bitCount = 64;
    // Four values make a pixel, so callers pass a multiple of four. A pixel is 8 bytes, so the row
    // needs no padding at any width.
    bmp.width = (int32_t)values.size() / 4;
    bmp.height = 1;
    // The conversion to unsigned keeps the bit pattern: -5 becomes 0xFFFB, which is how the file
    // stores it.
    bmp.rows = bm::Words16(std::vector<uint16_t>(values.begin(), values.end()));
    return bmp.Build();
}

TEST_F(Variants, LinearValuesBecomeSrgbAndAlphaIsScaledLinearly) {
    // Colours: x = v / 8192 clamped to 0..1, 255 * (12.92 x) up to x = 0.0031308, else
    // 255 * (1.055 x^(1 / 2.4) - 0.055): 25 -> 10.05, 26 -> 10.45, 100 -> 28.88,
    // 2048 -> 136.96, 4096 -> 187.52, 8191 -> 254.99. Alpha: 255 * a / 8192, halves up:
    // 4096 -> 127.5, 4095 -> 127.47, 16 -> 0.498, 17 -> 0.529.
    std::vector<int16_t> values = {0,    8192, -5,   8192, 25,   26,     100,   4096,
                                   2048, 4096, 8191, 16,   9000, -32768, 32767, 17,
                                   8192, 0,    0,    4095, 0,    0,      0,     -1};
    bm::Bytes file = LinearFile(values);
    BMPImage image;
    // Without the alpha option the fourth value of each pixel is dropped, so six pixels give 18
    // bytes.
    EXPECT_EQ(LoadPixels(file, &image),
              (Bytes{0, 255, 0, 10, 10, 29, 137, 188, 255, 255, 0, 255, 255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(image.bitsPerPixel, 24);
    ConfigBMP(BMP_OPT_READ_ALPHA, 1);
    // The colour bytes are the same as before, so alpha does not scale them: the third pixel keeps
    // 137, 188, 255 although its alpha of 16 rounds to 0.
    EXPECT_EQ(LoadPixels(file, &image),
              (Bytes{0,   255, 0,   255, 10,  10, 29, 128, 137, 188, 255, 0,
                     255, 0,   255, 1,   255, 0,  0,  127, 0,   0,   0,   0}));
    EXPECT_EQ(image.bitsPerPixel, 32);
}

TEST_F(Variants, WideLinearRowsMoveInPieces) {
    // At 8 bytes a pixel, 6400 pixels are exactly the 51200 bytes allowed for one read; 6401 are
    // 51208, so the row has to be split.
    for (int32_t width : {6400, 6401}) {
        SCOPED_TRACE(width);
        std::vector<int16_t> values((size_t)width * 4);
        Bytes expected;
        for (size_t i = 0; i < values.size(); ++i) {
            // The pattern repeats only after 12 values, or three pixels, so a piece placed one or
            // two pixels off shows up. The first two pixels are 255, 0, 0, 255 and 0, 255, 0, 0.
            bool full = (i * 7 + i / 4) % 3 == 0;  // each value 0 or 1.0
            values[i] = full ? 8192 : 0;
            expected.push_back(full ? 255 : 0);
        }
        // With alpha kept, each 16-bit value gives one byte, which is how `expected` was built.
        ConfigBMP(BMP_OPT_READ_ALPHA, 1);
        EXPECT_TRUE(LoadPixels(LinearFile(values)) == expected);
        for (uint32_t count : mk::GetTrace().reads) EXPECT_LE(count, 51200u);
    }
}

TEST_F(Variants, EveryFailingReadOrAllocationIsReported) {
    // One small file for each way of decoding; the index in the trace tells them apart: 0 is
    // RLE24, 1 Huffman, 2 the 64-bit row.
    std::vector<bm::Bytes> files = {
        Rle24File(3, 2, bm::Rle(24).Run(3, kA).EndOfLine().Absolute(Pixels({kA, kB, kC})).bytes),
        HuffmanFile(5, 2, bm::BitStream().Put(kEol).Put(kW5).Put(kEol).Put(kW0).Put(kB5).bytes),
        LinearFile({1, 2, 3, 4, 5, 6, 7, 8}),
    };
    // The alpha option changes the output of the 64-bit file from 24 to 32 bits a pixel, so its
    // failures are tried with both.
    for (bool alpha : {false, true}) {
        ConfigBMP(BMP_OPT_READ_ALPHA, alpha);
        for (size_t f = 0; f < files.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "file " << f << (alpha ? ", alpha" : ""));
            ExpectEveryFailureReported(files[f]);
        }
    }
}

}  // namespace
