// SaveBMP: the exact bytes of each depth and option, packing, orientation, chunked and
// piecewise writes, zero padding under any allocator, and refusals that touch no file.
#include <gtest/gtest.h>
#include <string.h>

#include "codec_cases.h"
#include "codec_test.h"

using namespace fixture;
namespace mk = memkernel;

namespace {

const char kOut[] = "out.bmp";

class Save : public CodecTest {};

// A source image over `pixels`, and a target of w x h at depth d.
struct Request {
    // The request owns the bytes that source.pixels points into. Resizing this vector, or using a
    // copy of the request after the first one is gone, would leave that pointer dangling.
    Bytes pixels;
    BMPImage source;
    BMPImage target;
    Request(int32_t bits, int32_t w, int32_t h, int32_t d, Bytes data = Bytes()) {
        // Without data the buffer is filled with a pattern of exactly w * h pixels, rows packed
        // with no padding. Data that is passed in must already have that size.
        pixels = data.empty() ? Pattern((size_t)w * h * (bits / 8), 7) : data;
        source = Sentinel();
        source.pixels = pixels.data();
        source.bitsPerPixel = bits;
        source.width = -1;  // the source's own dimensions are not read
        source.height = -1;
        for (int i = 0; i < 768; ++i) source.palette[i] = (uint8_t)(i * 5);
        target = Sentinel();
        target.width = w;
        target.height = h;
        target.bitsPerPixel = d;
    }
    // Options are not part of a request: the save uses whatever was last configured, so a test
    // sets them before calling this. The result is 0 for success and 1 for failure.
    int32_t Run() { return SaveBMP(kOut, &source, &target); }
};

// The range is not checked, so callers assert the file's size before they slice it.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + (long)at, b.begin() + (long)(at + n));
}

TEST_F(Save, BareRowsWithEveryOptionOff) {
    Request r(8, 3, 2, 8, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(mk::GetFile(kOut), (Bytes{1, 2, 3, 4, 5, 6}));
    // The arguments of the create call are pinned too, so a change of access, disposition or flags
    // fails here even when the bytes stay right.
    EXPECT_EQ(mk::GetTrace().lastAccess, 0x40000000u);
    EXPECT_EQ(mk::GetTrace().lastDisposition, 2u);
    EXPECT_EQ(mk::GetTrace().lastFlags, 0x08000080u);
    EXPECT_EQ(mk::GetTrace().closes, 1);
    EXPECT_EQ(mk::LiveBlocks(), 0u);
}

TEST_F(Save, StandardEightBitFile) {
    for (bool junk : {false, true}) {
        SCOPED_TRACE(junk ? "allocator ignores LMEM_ZEROINIT" : "zeroed memory");
        mk::Reset();
        // With zeroing ignored, the row padding and the fourth palette bytes are 0 only if the
        // save stores them itself.
        mk::GetFaults().ignoreZeroInit = junk;
        SetOptions(pixtest::StandardFile());
        Request r(8, 3, 2, 8, {1, 2, 3, 4, 5, 6});
        ASSERT_EQ(r.Run(), 0);
        Bytes file = mk::GetFile(kOut);
        // 14 + 40 + 1024 bytes come before the rows, which makes 1078. Each 3-byte row is padded
        // to 4, so two rows end the file at 1086.
        ASSERT_EQ(file.size(), 1086u);
        // The sizes in the headers count rows without padding: 6 bytes of image and 1078 + 6 =
        // 1084 for the file, two less than its real length.
        EXPECT_EQ(Slice(file, 0, 54), pixtest::SavedHeaders(1084, 1078, 3, 2, 8, 0, 6));
        for (int i = 0; i < 256; ++i) {
            // The source palette holds triples, and the file stores each one reversed and followed
            // by a zero.
            Bytes entry = {r.source.palette[3 * i + 2], r.source.palette[3 * i + 1],
                           r.source.palette[3 * i], 0};
            ASSERT_EQ(Slice(file, 54 + 4 * i, 4), entry) << "entry " << i;
        }
        EXPECT_EQ(Slice(file, 1078, 8), (Bytes{1, 2, 3, 0, 4, 5, 6, 0}));
        // Each header and the palette has a write of its own, while both padded rows go out in a
        // single one.
        EXPECT_EQ(mk::GetTrace().writes, (std::vector<uint32_t>{14, 40, 1024, 8}));
    }
}

TEST_F(Save, UnpaddedRowsMakeTheFileAsLongAsBfSize) {
    pixtest::Options unpadded = pixtest::StandardFile();
    unpadded.padRows = false;
    SetOptions(unpadded);
    Request r(8, 3, 2, 8, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(r.Run(), 0);
    Bytes file = mk::GetFile(kOut);
    ASSERT_EQ(file.size(), 1084u);
    EXPECT_EQ(Le32(file, 2), 1084u);
    EXPECT_EQ(Slice(file, 1078, 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(Save, FifteenBitFile) {
    SetOptions(pixtest::StandardFile());
    Bytes pixels = Pattern(4 * 2 * 3, 3);
    // Each byte keeps its top five bits: 0xFF gives 31, 0x80 gives 16 and 0x08 gives 1. The word
    // is 31 << 10 | 16 << 5 | 1 = 0x7E01.
    pixels[0] = 0xFF, pixels[1] = 0x80, pixels[2] = 0x08;
    Request r(24, 4, 2, 15, pixels);
    ASSERT_EQ(r.Run(), 0);
    Bytes file = mk::GetFile(kOut);
    // 54 bytes of headers, three 4-byte masks and 4 * 2 words of two bytes make 82. An 8-byte row
    // needs no padding.
    ASSERT_EQ(file.size(), 82u);
    EXPECT_EQ(Slice(file, 0, 54), pixtest::SavedHeaders(82, 66, 4, 2, 16, 3, 16));
    EXPECT_EQ(Le32(file, 54), 0x7C00u);
    EXPECT_EQ(Le32(file, 58), 0x03E0u);
    EXPECT_EQ(Le32(file, 62), 0x001Fu);
    EXPECT_EQ(Le16(file, 66), 0x7E01);
    // The low byte of the word comes first in the file.
    EXPECT_EQ(file[66], 0x01);
    EXPECT_EQ(mk::GetTrace().writes, (std::vector<uint32_t>{14, 40, 12, 16}));
}

// What the headers must say for one depth. offBits is 54 plus whatever lies before the rows: 1024
// for a palette, 12 for masks. An empty masks list means none are checked.
struct HeaderCase {
    int32_t depth;
    int32_t sourceBits;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t offBits;
    uint32_t bytesPerPixel;
    std::vector<uint32_t> masks;
};

TEST_F(Save, HeadersOfEachDepthWithAPixelPath) {
    const HeaderCase cases[] = {
        {8, 8, 8, 0, 1078, 1, {}},
        {15, 24, 16, 3, 66, 2, {0x7C00, 0x03E0, 0x001F}},
        {16, 24, 16, 3, 66, 2, {0xF800, 0x07E0, 0x001F}},
        {24, 24, 24, 0, 54, 3, {}},
        {0x00010008, 8, 8, 0, 1078, 1, {}},  // only the low 16 bits are the depth
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        mk::Reset();
        SetOptions(pixtest::StandardFile());
        Request r(c.sourceBits, 5, 3, c.depth);
        ASSERT_EQ(r.Run(), 0);
        Bytes file = mk::GetFile(kOut);
        // Unpadded, as the headers record it; the padded length is checked separately through the
        // stride below.
        uint32_t sizeImage = 5 * 3 * c.bytesPerPixel;
        EXPECT_EQ(Slice(file, 0, 54), pixtest::SavedHeaders(c.offBits + sizeImage, c.offBits, 5, 3,
                                                            c.bitCount, c.compression, sizeImage));
        for (size_t i = 0; i < c.masks.size(); ++i) EXPECT_EQ(Le32(file, 54 + 4 * i), c.masks[i]);
        // Bits are rounded up to whole 32-bit units. Five pixels take 8 bytes at 8 bits, 12 at 16
        // bits and 16 at 24 bits, so every depth here really has padding.
        uint32_t stride = (c.bitCount * 5 + 31) / 32 * 4;
        EXPECT_EQ(file.size(), c.offBits + 3 * stride);
    }
}

// One source pixel and its word at each depth. The formats differ in the middle field, which keeps
// five bits in one and six in the other: 0x07 in all three bytes packs to 0x0000 in the first, but
// to 7 >> 2 = 1, shifted by 5, or 0x0020 in the second.
struct PackCase {
    Colour source;  // s0, s1, s2
    uint16_t word555;
    uint16_t word565;
};

TEST_F(Save, PacksSixteenBitWordsFromTheThreeSourceBytes) {
    const PackCase cases[] = {
        {{0xFF, 0x80, 0x08}, 0x7E01, 0xFC01}, {{0x00, 0x00, 0xF8}, 0x001F, 0x001F},
        {{0x00, 0x00, 0x80}, 0x0010, 0x0010}, {{0x07, 0x07, 0x07}, 0x0000, 0x0020},
        {{0xFF, 0xFF, 0xFF}, 0x7FFF, 0xFFFF}, {{0xF8, 0x00, 0x00}, 0x7C00, 0xF800},
        {{0x00, 0xF8, 0x00}, 0x03E0, 0x07C0}, {{0x00, 0x04, 0x00}, 0x0000, 0x0020},
    };
    for (int depth : {15, 16}) {
        Bytes pixels;
        for (const PackCase& c : cases)
            pixels.insert(pixels.end(), c.source.begin(), c.source.end());
        mk::Reset();
        // All the cases form a single row, so the word at offset 2 * i belongs to case i. No
        // options are set, and the file is expected to hold nothing but these words.
        Request r(24, (int32_t)(sizeof cases / sizeof cases[0]), 1, depth, pixels);
        ASSERT_EQ(r.Run(), 0);
        Bytes file = mk::GetFile(kOut);
        ASSERT_EQ(file.size(), 2 * (sizeof cases / sizeof cases[0]));
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            EXPECT_EQ(Le16(file, 2 * i), depth == 15 ? cases[i].word555 : cases[i].word565)
                << "depth " << depth << ", case " << i;
        }
    }
}

// The files every flavour saves (codec_cases.h), under an allocator that zeroes and one that
// does not: every byte as the table writes it, no write above 51200 bytes.
TEST_F(Save, WritesEveryLayoutByteForByteUnderAnyAllocator) {
    const Bytes palette = pixtest::SourcePalette();
    for (const pixtest::SaveLayout& c : pixtest::SaveLayouts()) {
        const Bytes source = pixtest::SaveSource(c);
        for (bool junk : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (junk ? ", junk allocator" : ""));
            mk::Reset();
            mk::GetFaults().ignoreZeroInit = junk;
            SetOptions(c.options);
            Request r(c.SourceBits(), c.width, c.height, c.TargetBits(), source);
            // The layouts are defined against a shared palette, so it replaces the one the
            // constructor filled in.
            memcpy(r.source.palette, palette.data(), 768);
            ASSERT_EQ(r.Run(), 0);
            EXPECT_EQ(pixtest::SaveMismatch(c, mk::GetFile(kOut)), "");
            for (uint32_t w : mk::GetTrace().writes) EXPECT_LE(w, 51200u);
            EXPECT_EQ(mk::LiveBlocks(), 0u);
        }
    }
}

TEST_F(Save, WritesTheSharedSeries) {
    for (const pixtest::WriteSeries& c : pixtest::WriteSeriesCases()) {
        SCOPED_TRACE(c.name);
        mk::Reset();
        SetOptions(c.save.options);
        Request r(c.save.SourceBits(), c.save.width, c.save.height, c.save.depth,
                  pixtest::SaveSource(c.save));
        ASSERT_EQ(r.Run(), 0);
        // The sizes are compared in order, so a different split of the rows fails even if the
        // resulting file is the same.
        EXPECT_EQ(mk::GetTrace().writes, c.writes);
    }
}

TEST_F(Save, InvertedPaletteIsWrittenComplementedWithAZeroFourthByte) {
    mk::GetFaults().ignoreZeroInit = true;
    // Only the palette options are switched on, and the file is 1024 bytes of palette plus one
    // pixel.
    pixtest::Options options;
    options.invertPalette = options.writePalette = true;
    SetOptions(options);
    Request r(8, 1, 1, 8, {0});
    r.source.palette[0] = 0x30, r.source.palette[1] = 0x20, r.source.palette[2] = 0x10;
    ASSERT_EQ(r.Run(), 0);
    Bytes file = mk::GetFile(kOut);
    ASSERT_EQ(file.size(), 1025u);
    // Reversal and complement combine: 0x10, 0x20, 0x30 become 0xEF, 0xDF, 0xCF. The fourth byte
    // is left out of the complement, or it would be 0xFF.
    EXPECT_EQ(Slice(file, 0, 4), (Bytes{0xEF, 0xDF, 0xCF, 0x00}));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(file[4 * i + 3], 0) << "entry " << i;
}

TEST_F(Save, PaletteOnlyForEightBitOutput) {
    pixtest::Options paletteOnly;
    paletteOnly.writePalette = true;
    SetOptions(paletteOnly);
    Request r(24, 2, 2, 24);
    ASSERT_EQ(r.Run(), 0);
    // The palette option has no effect at 24 bits: the file is just the 2 * 2 * 3 = 12 source
    // bytes.
    EXPECT_EQ(mk::GetFile(kOut), r.pixels);
}

// ---- refusals: nothing is created, an existing file keeps its bytes ----

TEST_F(Save, ASaveThatCannotSucceedTouchesNoFile) {
    for (const pixtest::SaveRefusal& c : pixtest::SaveRefusals()) {
        // A refusal must not depend on the options, so each case runs with the standard file's
        // options and with the defaults.
        for (const pixtest::Options& options : {pixtest::StandardFile(), pixtest::Options()}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (options.writeHeaders ? "" : ", options off"));
            mk::Reset();
            mk::PutFile(kOut, {9, 8, 7});
            mk::GetFaults().failEveryAlloc = c.noMemory;
            SetOptions(options);
            // The request starts as a valid 1x1 image and the case's values are written over it.
            // The buffer therefore stays one byte long, however large the dimensions in the table
            // are.
            Request r(8, 1, 1, 8);
            r.source.bitsPerPixel = c.sourceBits;
            r.source.pixels = c.nullPixels ? nullptr : r.pixels.data();
            r.target.width = c.width;
            r.target.height = c.height;
            r.target.bitsPerPixel = c.depth;
            EXPECT_EQ(r.Run(), 1);
            EXPECT_EQ(mk::GetFile(kOut), (Bytes{9, 8, 7}));
            // Unchanged bytes alone would not show that no create was attempted, so the count is
            // checked as well.
            EXPECT_EQ(mk::GetTrace().creates, 0);
            EXPECT_EQ(mk::LiveBlocks(), 0u);
        }
    }
}

TEST_F(Save, ACreateFailureReturnsOne) {
    mk::GetFaults().failCreate = true;
    Request r(8, 2, 2, 8);
    EXPECT_EQ(r.Run(), 1);
    EXPECT_EQ(mk::LiveBlocks(), 0u);
    // No handle was obtained, so there is none to close.
    EXPECT_EQ(mk::GetTrace().closes, 0);
}

TEST_F(Save, EveryFailedOrShortWriteReturnsOne) {
    // 8 bits with every piece (headers, palette, several row chunks), and 15 bits with masks.
    for (int depth : {8, 15}) {
        SetOptions(pixtest::StandardFile());
        // At 8 bits the rows take 300 * 400 = 120000 bytes, too many for one write of at most
        // 51200, so failures between row chunks are covered too.
        Request whole(depth == 8 ? 8 : 24, 300, 400, depth);
        mk::Reset();
        ASSERT_EQ(whole.Run(), 0);
        // A save without faults counts the WriteFile calls; the loop then repeats it once for
        // every index, with that call failing and with it short. The options set above have to
        // survive each Reset.
        int calls = mk::GetTrace().writeCalls;
        // With too few calls the loop below would pass while testing little or nothing.
        ASSERT_GE(calls, 5);
        for (int at = 0; at < calls; ++at) {
            for (bool shortWrite : {false, true}) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << ", WriteFile call " << at
                                                << (shortWrite ? " is short" : " fails"));
                mk::Reset();
                (shortWrite ? mk::GetFaults().shortWriteAt : mk::GetFaults().failWriteAt) = at;
                EXPECT_EQ(whole.Run(), 1);
                EXPECT_EQ(mk::OpenHandles(), 0u);
                // Exactly one close: the handle is released on the failure path and not closed a
                // second time.
                EXPECT_EQ(mk::GetTrace().closes, 1);
                EXPECT_EQ(mk::LiveBlocks(), 0u);
            }
        }
    }
}

TEST_F(Save, SavedImagesLoadBackUnchanged) {
    for (int mode = 0; mode < 4; ++mode) {
        // Bit 0 of the mode selects the flip and bit 1 the 8-bit format, so four modes cover every
        // pairing.
        bool flip = mode & 1, eight = mode & 2;
        mk::Reset();
        pixtest::Options options = pixtest::StandardFile(flip);
        // The same option applies to the save and the load, so the complement has to cancel out
        // for the palette to match at the end.
        options.invertPalette = true;
        SetOptions(options);
        // An odd width forces padding in both formats: 333 bytes become 336, and 999 become 1000.
        // The load has to drop it again for the packed comparison to hold.
        Request r(eight ? 8 : 24, 333, 77, eight ? 8 : 24);
        ASSERT_EQ(r.Run(), 0);
        BMPImage back = Sentinel();
        LoadBMP(kOut, &back);
        ASSERT_EQ(back.status, BMP_OK);
        EXPECT_EQ(back.width, 333);
        EXPECT_EQ(back.height, 77);
        EXPECT_EQ(back.bitsPerPixel, eight ? 8 : 24);
        EXPECT_TRUE(Bytes(back.pixels, back.pixels + r.pixels.size()) == r.pixels);
        if (eight) EXPECT_EQ(memcmp(back.palette, r.source.palette, 768), 0);
        FreeBMP(&back);
    }
}

}  // namespace
