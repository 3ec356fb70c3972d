// LoadBMP: rows and orientation, palettes and pixel offsets, chunked and piecewise reads,
// short files, and every failure path with the descriptor left as it was.
#include <gtest/gtest.h>
#include <string.h>

#include "codec_cases.h"
#include "codec_test.h"

using namespace fixture;
namespace mk = memkernel;

namespace {

// Most tests here build a BMP file in memory, set the options and faults they need, and pass it to
// LoadFile; the returned descriptor is then compared with bytes worked out from the file or from a
// case table. What the image cannot show, such as read sizes, allocations, live blocks and
// handles, comes from memkernel. Faults have to be set before the load, and pixels compared before
// FreeBMP, after which only the address remains.
class Load : public CodecTest {
protected:
    // The reads made after the headers (and palette), in order.
    std::vector<uint32_t> ReadsFrom(size_t first) {
        const auto& reads = mk::GetTrace().reads;
        return std::vector<uint32_t>(reads.begin() + (long)first, reads.end());
    }
};

// Delivered rows carry no padding, so no stride is needed: a 3 x 2 image gives 6 bytes at 8 bits
// and 18 at 24. It copies from the live buffer, so call it before FreeBMP.
Bytes Pixels(const BMPImage& image) {
    size_t n = (size_t)image.width * image.height * (image.bitsPerPixel / 8);
    return Bytes(image.pixels, image.pixels + n);
}

// The rows of a file as the loader must deliver them: stride-spaced rows from `rowsAt`,
// padding dropped, bytes beyond the file's end zero, paired in order or reversed.
Bytes RowsAt(const Bytes& file, size_t rowsAt, int32_t width, int32_t height, int bpp,
             bool reversed) {
    size_t rowBytes = (size_t)width * bpp;
    // `bpp` counts bytes, not bits. Stored rows are rounded up to four bytes: a width of 5 gives
    // (8 * 5 + 31) / 32 * 4 = 8 at one byte a pixel and (24 * 5 + 31) / 32 * 4 = 16 at three.
    size_t stride = ((size_t)bpp * 8 * width + 31) / 32 * 4;
    Bytes stored;
    for (int32_t r = 0; r < height; ++r) {
        for (size_t i = 0; i < rowBytes; ++i) {
            size_t at = rowsAt + r * stride + i;
            stored.push_back(at < file.size() ? file[at] : 0);
        }
    }
    return OrderRows(stored, rowBytes, reversed);
}

// ---- rows and orientation ----

// The pictures every flavour loads (codec_cases.h), under an allocator that zeroes and one
// that does not.
TEST_F(Load, DeliversEveryLayoutInTheOrderTheFlipOptionPromises) {
    for (const pixtest::LoadLayout& c : pixtest::LoadLayouts()) {
        for (bool junk : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (junk ? ", junk allocator" : ""));
            mk::Reset();
            SetOptions(c.options);
            mk::GetFaults().ignoreZeroInit = junk;
            BMPImage image = LoadFile(c.file);
            ASSERT_EQ(image.status, BMP_OK);
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            EXPECT_EQ(image.bitsPerPixel, c.bitsPerPixel);
            ASSERT_GE(mk::BlockSize(image.pixels), c.pixels.size());
            EXPECT_EQ(pixtest::LoadMismatch(c, image.pixels, image.palette), "");
            if (c.palette.empty()) {
                EXPECT_EQ(memcmp(image.palette, Sentinel().palette, 768), 0) << "palette touched";
            }
            EXPECT_EQ(mk::OpenHandles(), 0u);
            EXPECT_EQ(FreeBMP(&image), nullptr);
            // No block may remain once the pixels are released, so working memory the load took
            // must already be gone.
            EXPECT_EQ(mk::LiveBlocks(), 0u);
        }
    }
}

TEST_F(Load, SmallImageRowsAreTheBytesOfEachStoredRowWithoutPadding) {
    Bmp bmp = MakeBmp(8, 3, 2);
    bmp.rows = {1, 2, 3, 4, 5, 6};
    BMPImage image = LoadFile(bmp.Build());
    ASSERT_EQ(image.status, BMP_OK);
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3, 4, 5, 6}));
    // File header 14, the size field 4, the other 36 of the 40-byte header, 256 palette entries of
    // 4, then both rows in one read: 3 bytes pad to 4, so 8 are read though 6 are delivered.
    EXPECT_EQ(mk::GetTrace().reads, (std::vector<uint32_t>{14, 4, 36, 1024, 8}));
    FreeBMP(&image);

    ConfigBMP(BMP_OPT_FLIP, 1);
    image = LoadFile(bmp.Build());
    EXPECT_EQ(Pixels(image), (Bytes{4, 5, 6, 1, 2, 3}));
    FreeBMP(&image);
}

TEST_F(Load, OpensForSequentialReading) {
    BMPImage image = LoadFile(MakeBmp(24, 2, 2).Build());
    ASSERT_EQ(image.status, BMP_OK);
    EXPECT_EQ(mk::GetTrace().lastAccess, 0x80000000u);
    EXPECT_EQ(mk::GetTrace().lastDisposition, 3u);
    EXPECT_EQ(mk::GetTrace().lastFlags, 0x08000080u);
    EXPECT_EQ(mk::GetTrace().closes, 1);
    FreeBMP(&image);
}

// ---- chunks and pieces ----

TEST_F(Load, ReadsAsManyWholeRowsPerChunkAsFitAndLongRowsInPieces) {
    for (const pixtest::ReadSeries& c : pixtest::ReadSeriesCases()) {
        SCOPED_TRACE(c.name);
        BMPImage image = LoadFile(c.bmp.Build());
        ASSERT_EQ(image.status, BMP_OK);
        EXPECT_EQ(mk::GetTrace().reads, c.reads);
        EXPECT_EQ(Pixels(image), c.bmp.rows);
        FreeBMP(&image);
    }
}

TEST_F(Load, ShortReadsFromTheKernelGiveTheSameImage) {
    Bmp bmp = MakeBmp(8, 37, 41);
    // With at most 7 bytes a call, even the 14-byte file header needs two. Stored rows are 40
    // bytes and palette entries 4, so reads stop inside both, and the loader has to go on where
    // the last one ended.
    mk::GetFaults().readLimit = 7;
    BMPImage image = LoadFile(bmp.Build());
    ASSERT_EQ(image.status, BMP_OK);
    EXPECT_EQ(Pixels(image), bmp.rows);
    EXPECT_EQ(Bytes(image.palette, image.palette + 768), DescriptorPalette(bmp.palette));
    FreeBMP(&image);
}

// ---- palettes and the pixel offset ----

TEST_F(Load, InvertedPaletteComplementsEveryComponent) {
    Bmp bmp = MakeBmp(8, 2, 2);
    bmp.palette[0] = Colour{0x10, 0x20, 0x30};
    ConfigBMP(BMP_OPT_INVERT_PALETTE, 1);
    BMPImage image = LoadFile(bmp.Build());
    ASSERT_EQ(image.status, BMP_OK);
    // The descriptor holds a colour's components in the reverse of their stored order, so the
    // third, 0x30, comes first, and its complement is 0xFF - 0x30 = 0xCF.
    EXPECT_EQ(image.palette[0], 0xCF);
    EXPECT_EQ(image.palette[1], 0xDF);
    EXPECT_EQ(image.palette[2], 0xEF);
    EXPECT_EQ(Bytes(image.palette, image.palette + 768), DescriptorPalette(bmp.palette, 0xFF));
    FreeBMP(&image);
}

// With offBits at -1, rowsAt is 14 + headerSize + entriesInFile * entry size + gap, an entry
// taking 4 bytes after a 40-byte header and 3 after a 12-byte one. Sixteen entries thus put the
// rows at 14 + 40 + 64 = 118.
struct OffsetCase {
    const char* what;
    uint16_t bitCount;
    uint32_t headerSize;
    uint32_t clrUsed;
    uint32_t entriesInFile;
    uint32_t gap;      // bytes between the palette and the rows
    int64_t offBits;   // -1: where the rows begin
    uint32_t entries;  // palette entries the loader must take
    uint32_t rowsAt;   // where the loader must take the rows from
};

TEST_F(Load, PaletteSizeAndRowOffsetFollowTheHeaderAndBfOffBits) {
    // After a 40-byte header, an 8-bit palette takes biClrUsed entries, or 256 when that is 0 or
    // larger, but no more than fit before bfOffBits: an offset of 64 leaves (64 - 54) / 4 = 2
    // entries. An offset inside the headers is ignored and the rows follow the palette. One past
    // the file's end is accepted and gives zero pixels.
    const OffsetCase cases[] = {
        {"full palette", 8, 40, 0, 256, 0, -1, 256, 1078},
        {"biClrUsed 16", 8, 40, 16, 16, 0, -1, 16, 118},
        {"biClrUsed 16, 256 stored", 8, 40, 16, 256, 0, -1, 16, 1078},
        {"252 colours, none declared", 8, 40, 0, 252, 0, -1, 252, 1062},
        {"biClrUsed above 256", 8, 40, 300, 256, 0, -1, 256, 1078},
        {"biClrUsed above 256, bfOffBits 0", 8, 40, 300, 256, 0, 0, 256, 1078},
        {"bfOffBits leaves room for fewer", 8, 40, 16, 8, 0, -1, 8, 86},
        {"bfOffBits inside the header", 8, 40, 0, 256, 0, 0, 256, 1078},
        {"bfOffBits inside the palette entries", 8, 40, 0, 256, 0, 54 + 10, 2, 64},
        {"gap after the palette", 8, 40, 0, 256, 100, -1, 256, 1178},
        {"core header", 8, 12, 0, 256, 0, -1, 256, 794},
        {"core header, 100 entries", 8, 12, 0, 100, 0, -1, 100, 326},
        {"core header ignores biClrUsed", 8, 12, 16, 256, 0, -1, 256, 794},
        {"24 bits, palette skipped", 24, 40, 0, 10, 0, -1, 0, 94},
        {"24 bits, bfOffBits 0", 24, 40, 0, 0, 0, 0, 0, 54},
        {"24 bits, gap", 24, 12, 0, 0, 7, -1, 0, 33},
        {"bfOffBits beyond the file", 24, 40, 0, 0, 0, 100000, 0, 100000},
    };
    for (const OffsetCase& c : cases) {
        for (bool invert : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (invert ? ", inverted" : ""));
            Bmp bmp = MakeBmp(c.bitCount, 5, 3);
            bmp.headerSize = c.headerSize;
            bmp.clrUsed = c.clrUsed;
            bmp.palette = TestPalette(c.entriesInFile);
            bmp.gap = c.gap;
            if (c.offBits >= 0) {
                bmp.autoOffBits = false;
                bmp.offBits = (uint32_t)c.offBits;
            }
            Bytes file = bmp.Build();
            ConfigBMP(BMP_OPT_INVERT_PALETTE, invert);
            // The loader itself has to clear pixels the file lacks, as in the last case, where no
            // row byte exists.
            mk::GetFaults().ignoreZeroInit = true;
            BMPImage image = LoadFile(file);
            ASSERT_EQ(image.status, BMP_OK);
            EXPECT_EQ(Pixels(image), RowsAt(file, c.rowsAt, 5, 3, c.bitCount / 8, false));
            if (c.bitCount == 8) {
                std::vector<Colour> used = TestPalette(c.entries);
                EXPECT_EQ(Bytes(image.palette, image.palette + 768),
                          DescriptorPalette(used, invert ? 0xFF : 0));
            }
            FreeBMP(&image);
        }
    }
}

TEST_F(Load, CoreHeaderDimensionsAreUnsigned) {
    Bmp bmp = MakeBmp(8, 40000, 2);
    bmp.headerSize = 12;
    BMPImage image = LoadFile(bmp.Build());
    ASSERT_EQ(image.status, BMP_OK);
    EXPECT_EQ(image.width, 40000);
    // The 12-byte header less the 4 bytes of size already read leaves 8, and 256 entries of 3
    // bytes make 768. As a signed 16-bit value, the width 40000 would come out as -25536.
    EXPECT_EQ(mk::GetTrace().reads[2], 8u);
    EXPECT_EQ(mk::GetTrace().reads[3], 768u);
    EXPECT_EQ(Pixels(image), bmp.rows);
    FreeBMP(&image);
}

// ---- short files ----

TEST_F(Load, BytesAFileDoesNotSupplyAreZero) {
    // 640 x 100 at 24 bits: four chunks. Cut in the second chunk, in the last, in the first.
    Bmp bmp = MakeBmp(24, 640, 100);
    Bytes full = bmp.Build();
    // A row is 640 * 3 = 1920 bytes and 26 rows make a chunk of 49920, so 100 rows are three such
    // chunks and one of 22 rows. The cut 17 bytes into the rows falls inside a pixel; the one at
    // 54 keeps no row at all and still loads, as an all-zero image.
    for (size_t keep : {54 + 49920 + 1000, 54 + 3 * 49920 + 5, 54 + 17, 54}) {
        for (bool junk : {false, true}) {
            SCOPED_TRACE(testing::Message() << "first " << keep << " bytes, junk " << junk);
            Bytes cut(full.begin(), full.begin() + (long)keep);
            mk::GetFaults().ignoreZeroInit = junk;
            BMPImage image = LoadFile(cut);
            ASSERT_EQ(image.status, BMP_OK);
            EXPECT_EQ(Pixels(image), RowsAt(cut, 54, 640, 100, 3, false));
            FreeBMP(&image);
            EXPECT_EQ(mk::LiveBlocks(), 0u);
        }
    }
}

TEST_F(Load, AShortPaletteLeavesZeroEntries) {
    Bmp bmp = MakeBmp(8, 2, 2);
    Bytes full = bmp.Build();
    Bytes cut(full.begin(), full.begin() + 54 + 10 * 4 + 2);  // ten and a half entries
    for (bool invert : {false, true}) {
        ConfigBMP(BMP_OPT_INVERT_PALETTE, invert);
        mk::GetFaults().ignoreZeroInit = true;
        BMPImage image = LoadFile(cut);
        ASSERT_EQ(image.status, BMP_OK);
        Bytes expected = DescriptorPalette(TestPalette(10), invert ? 0xFF : 0);
        // The cut keeps 42 palette bytes: ten whole entries, then blue and green of the next. The
        // missing red counts as 0 before inversion, so inverting makes it 0xFF.
        expected[30] = invert ? 0xFF : 0;  // red: not in the file
        expected[31] = bmp.palette[10][1] ^ (invert ? 0xFF : 0);
        expected[32] = bmp.palette[10][0] ^ (invert ? 0xFF : 0);
        EXPECT_EQ(Bytes(image.palette, image.palette + 768), expected);
        EXPECT_EQ(Pixels(image), Bytes(4, 0));
        FreeBMP(&image);
    }
}

// ---- failures ----

TEST_F(Load, FailuresReportTheirStatusAndChangeNothingElse) {
    for (const pixtest::RefusedFile& c : pixtest::RefusedFiles()) {
        for (bool junk : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (junk ? ", junk allocator" : ""));
            mk::GetFaults().ignoreZeroInit = junk;
            mk::GetFaults().allocLimit = 1 << 20;
            BMPImage before = Sentinel();
            BMPImage image = LoadFile(c.file);
            EXPECT_EQ(image.status, c.status);
            EXPECT_TRUE(SameDescriptor(image, before));
            EXPECT_EQ(mk::GetTrace().allocCalls, 0) << "checked before anything is allocated";
            EXPECT_EQ(mk::LiveBlocks(), 0u);
            EXPECT_EQ(mk::OpenHandles(), 0u);
            EXPECT_EQ(mk::GetTrace().closes, 1);
            EXPECT_FALSE(mk::GetTrace().badHandle);
        }
    }
}

TEST_F(Load, AWrongSignatureStopsAfterTheFileHeader) {
    BMPImage image = LoadFile(WithField(MakeBmp(24, 4, 4).Build(), 0, 0x4D4D, 2));
    EXPECT_EQ(image.status, BMP_ERR_FORMAT);
    // Only the first byte of the signature is wrong. The list ending at 14 shows that the check
    // comes before the header's size is read.
    EXPECT_EQ(mk::GetTrace().reads, std::vector<uint32_t>{14});
}

TEST_F(Load, SizesJustInside31BitsAreAcceptedAndReachTheAllocator) {
    // 65536 x 32767 bytes and 65535 x 32768 bytes fit in 31 bits; the stand-in refuses memory
    // that large, so the load ends with BMP_ERR_MEMORY after asking for exactly that size.
    const std::pair<int32_t, int32_t> sizes[] = {
        {65536, 32767}, {65532, 32768}, {1, 0x7FFFFFFF / 4}};
    // 65536 * 32767 = 2147418112 and 65532 * 32768 = 2147352576, with widths that need no padding.
    // The third size is padded: its 1-byte rows are stored as 4, and 4 * 536870911 = 2147483644
    // still fits, though only 536870911 bytes are asked for.
    for (auto size : sizes) {
        Bmp bmp;
        bmp.bitCount = 8;
        bmp.width = size.first;
        // A negative height marks rows stored top first; the buffer size has to come from its
        // absolute value.
        bmp.height = -size.second;
        mk::GetFaults().allocLimit = 1 << 20;
        BMPImage image = LoadFile(bmp.Build());
        EXPECT_EQ(image.status, BMP_ERR_MEMORY);
        ASSERT_FALSE(mk::GetTrace().allocs.empty());
        EXPECT_EQ(mk::GetTrace().allocs[0], (size_t)size.first * size.second);
    }
}

TEST_F(Load, AMissingFileIsAnOpenFailure) {
    mk::Reset();
    BMPImage image = Sentinel();
    LoadBMP("missing.bmp", &image);
    EXPECT_EQ(image.status, BMP_ERR_OPEN);
    EXPECT_TRUE(SameDescriptor(image, Sentinel()));
    EXPECT_EQ(mk::GetTrace().allocCalls, 0);
    EXPECT_EQ(mk::GetTrace().closes, 0);
}

TEST_F(Load, EveryFailedReadIsAReadFailure) {
    // Every ReadFile call of an 8-bit load (headers, palette, skipped gap, row chunks) in turn.
    Bmp bmp = MakeBmp(8, 640, 100);
    bmp.gap = 3;
    Bytes file = bmp.Build();
    BMPImage whole = LoadFile(file);
    ASSERT_EQ(whole.status, BMP_OK);
    FreeBMP(&whole);
    int calls = mk::GetTrace().readCalls;
    // Headers 14, 4 and 36, palette 1024, gap 3, then 80 rows of 640 bytes (51200) and the last 20
    // (12800) make seven. Fewer would mean the loop misses a stage.
    ASSERT_GE(calls, 7);
    for (int at = 0; at < calls; ++at) {
        SCOPED_TRACE(testing::Message() << "ReadFile call " << at << " fails");
        mk::GetFaults().failReadAt = at;
        BMPImage image = LoadFile(file);
        EXPECT_EQ(image.status, BMP_ERR_READ);
        EXPECT_TRUE(SameDescriptor(image, Sentinel()));
        // A read that fails late must still give back whatever the load had allocated by then.
        EXPECT_EQ(mk::LiveBlocks(), 0u);
        EXPECT_EQ(mk::OpenHandles(), 0u);
        mk::GetFaults().failReadAt = -1;
    }
}

TEST_F(Load, NoMemoryIsAMemoryFailure) {
    for (uint16_t bits : {8, 24}) {
        Bytes file = MakeBmp(bits, 9, 9).Build();
        BMPImage whole = LoadFile(file);
        ASSERT_EQ(whole.status, BMP_OK);
        FreeBMP(&whole);
        int calls = mk::GetTrace().allocCalls;
        // In the round at -1 all allocations fail; rounds from 0 on fail a single call, so blocks
        // obtained before it have to be released.
        for (int at = -1; at < calls; ++at) {
            SCOPED_TRACE(testing::Message() << bits << " bits, LocalAlloc call " << at << " fails");
            mk::GetFaults().failAllocAt = at;
            mk::GetFaults().failEveryAlloc = at < 0;
            BMPImage image = LoadFile(file);
            EXPECT_EQ(image.status, BMP_ERR_MEMORY);
            EXPECT_TRUE(SameDescriptor(image, Sentinel()));
            EXPECT_EQ(mk::LiveBlocks(), 0u);
            EXPECT_EQ(mk::OpenHandles(), 0u);
            mk::GetFaults() = mk::Faults();
        }
    }
}

TEST_F(Load, NoStaleHeaderAfterAGoodLoad) {
    Bytes good = MakeBmp(24, 4, 4).Build();
    BMPImage image = LoadFile(good);
    ASSERT_EQ(image.status, BMP_OK);
    FreeBMP(&image);
    // The lengths lie around the header boundaries: 14 ends the file header, 18 the size field,
    // and 53 is one byte short of the full 54. If missing header bytes went unnoticed, ones left
    // in memory by the good load could fill the gap.
    for (size_t n : {0, 1, 13, 14, 17, 18, 30, 53}) {
        BMPImage cut = LoadFile(Cut(good, n));
        EXPECT_EQ(cut.status, BMP_ERR_FORMAT) << n << " bytes";
    }
}

// ---- ownership ----

TEST_F(Load, ASecondLoadReplacesPixelsAndKeepsTheFirstBuffer) {
    Bytes file = MakeBmp(8, 3, 3).Build();
    PutInput(file);
    BMPImage image = Sentinel();
    LoadBMP("in.bmp", &image);
    ASSERT_EQ(image.status, BMP_OK);
    uint8_t* first = image.pixels;
    // LoadBMP overwrites `pixels` without freeing what it pointed to, so the caller has to keep
    // the first address to release it later.
    LoadBMP("in.bmp", &image);
    ASSERT_EQ(image.status, BMP_OK);
    EXPECT_NE(image.pixels, first);
    EXPECT_EQ(mk::LiveBlocks(), 2u);
    uint8_t* second = image.pixels;
    EXPECT_EQ(FreeBMP(&image), nullptr);
    EXPECT_EQ(image.pixels, second);
    // FreeBMP works on the address the descriptor holds and does not clear it, so putting the
    // first one back releases the remaining buffer.
    image.pixels = first;
    FreeBMP(&image);
    EXPECT_EQ(mk::LiveBlocks(), 0u);
}

}  // namespace
