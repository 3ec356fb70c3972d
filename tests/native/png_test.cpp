// The codec's inflate, on zlib streams that Python's zlib and a bit writer made (png_streams.py),
// and BI_PNG files under the extended reading: every PNG colour type and depth against the
// reference decoder, broken streams and files, streams cut at every byte, and sizes, reads and
// allocations that fail.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "codec_test.h"
#include "inflate.h"
#include "png_streams.h"

using namespace fixture;
namespace bm = bmpmodel;
namespace mk = memkernel;
namespace ps = pngstreams;

namespace {

// ---- the inflate on its own ----

struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t piece;  // bytes handed out at a time
    size_t at;
    int32_t status;  // what the source gives once the bytes are out (BMP_OK: the end)
};

int32_t NextPiece(void* context, const uint8_t** data, uint32_t* count) {
    Pieces& p = *static_cast<Pieces*>(context);
    size_t n = p.size - p.at < p.piece ? p.size - p.at : p.piece;
    if (n == 0 && p.status != BMP_OK) return p.status;
    *data = p.data + p.at;
    *count = (uint32_t)n;
    p.at += n;
    return BMP_OK;
}

int32_t Append(void* context, const uint8_t* data, uint32_t count) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), data, data + count);
    return BMP_OK;
}

int32_t Inflate(const uint8_t* data, size_t size, size_t piece, Bytes* out,
                int32_t endStatus = BMP_OK) {
    Pieces pieces{data, size, piece, 0, endStatus};
    pixlet::InflateSource source{NextPiece, &pieces};
    pixlet::InflateSink sink{Append, out};
    std::vector<uint8_t> work(pixlet::kInflateWorkSize, mk::kJunk);
    out->clear();
    return pixlet::InflateZlib(source, sink, work.data());
}

bool IsPrefix(const Bytes& part, const uint8_t* whole, size_t size) {
    return part.size() <= size && std::equal(part.begin(), part.end(), whole);
}

Bytes LongRaw() {
    Bytes raw;
    Bytes block = Pattern(20000, 3);
    for (int i = 0; i < 16; ++i) raw.insert(raw.end(), block.begin(), block.end());
    Bytes tail = Pattern(5000, 4);
    raw.insert(raw.end(), tail.begin(), tail.end());
    return raw;
}

TEST(Inflate, EveryBlockTypeGivesWhatWasCompressedInPiecesOfAnySize) {
    for (const ps::Inflated& c : ps::kInflated) {
        for (size_t piece : {(size_t)1, (size_t)7, c.zlibSize}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            Bytes out;
            ASSERT_EQ(Inflate(c.zlib, c.zlibSize, piece, &out), BMP_OK);
            EXPECT_TRUE(out == Bytes(c.raw, c.raw + c.rawSize));
        }
    }
    Bytes out;
    EXPECT_EQ(Inflate(ps::kLongDistances.bytes, ps::kLongDistances.size, 51200, &out), BMP_OK);
    EXPECT_TRUE(out == LongRaw());
}

// The fault shows before the sink takes anything, but for a wrong Adler-32, which can only
// show once all was taken.
TEST(Inflate, EachBrokenStreamIsAFormatError) {
    for (const ps::Stream& c : ps::kBrokenStreams) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(Inflate(c.bytes, c.size, c.size, &out), BMP_ERR_FORMAT);
        if (strcmp(c.name, "adler-32") != 0) EXPECT_TRUE(out.empty());
    }
}

// A stream cut anywhere ends early, and what the sink took is the start of the whole output.
TEST(Inflate, AStreamCutAtAnyByteEndsEarlyWithOnlyRealBytesTaken) {
    for (const ps::Inflated& c : ps::kInflated) {
        SCOPED_TRACE(c.name);
        for (size_t cut = 0; cut < c.zlibSize; ++cut) {
            Bytes out;
            ASSERT_EQ(Inflate(c.zlib, cut, 5, &out), pixlet::kErrStreamEnded) << "cut at " << cut;
            ASSERT_TRUE(IsPrefix(out, c.raw, c.rawSize)) << "cut at " << cut;
        }
    }
    Bytes raw = LongRaw();
    size_t before = 0;
    for (size_t cut = 0; cut < ps::kLongDistances.size; cut += 997) {
        Bytes out;
        ASSERT_EQ(Inflate(ps::kLongDistances.bytes, cut, 4096, &out), pixlet::kErrStreamEnded);
        ASSERT_TRUE(IsPrefix(out, raw.data(), raw.size())) << "cut at " << cut;
        EXPECT_GE(out.size(), before);
        before = out.size();
    }
    EXPECT_GT(before, 100000u);  // the later cuts keep the windows decoded before them
}

TEST(Inflate, TheSourcesAndTheSinksStatusEndIt) {
    const ps::Inflated& c = ps::kInflated[0];
    Bytes out;
    EXPECT_EQ(Inflate(c.zlib, c.zlibSize / 2, 3, &out, BMP_ERR_READ), BMP_ERR_READ);
    Pieces pieces{c.zlib, c.zlibSize, 64, 0, BMP_OK};
    pixlet::InflateSource source{NextPiece, &pieces};
    pixlet::InflateSink refuse{[](void*, const uint8_t*, uint32_t) { return (int32_t)77; },
                               nullptr};
    std::vector<uint8_t> work(pixlet::kInflateWorkSize);
    EXPECT_EQ(pixlet::InflateZlib(source, refuse, work.data()), 77);
}

// ---- BI_PNG files ----

class Png : public CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        ConfigBMP(BMP_OPT_READ_EXTENDED, 1);
    }
    BMPImage LoadFile(const Bytes& file) {
        mk::Faults faults = mk::GetFaults();
        PutInput(file);
        mk::GetFaults() = faults;
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        return image;
    }
    // A failed load leaves the descriptor, memory and files as they were.
    void ExpectNothingLeft(const BMPImage& image) {
        if (image.status != BMP_OK) EXPECT_TRUE(SameDescriptor(image, Sentinel()));
        EXPECT_EQ(mk::LiveBlocks(), image.status == BMP_OK ? 1u : 0u);
        EXPECT_EQ(mk::OpenHandles(), 0u);
    }
};

uint32_t Be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// A BMP file holding `png` as its pixel data, its size the one the stream's header gives.
Bytes PngFile(const uint8_t* png, size_t size, uint32_t headerSize = bm::kV5Header) {
    bm::Bmp bmp;
    bmp.headerSize = headerSize;
    bmp.bitCount = 0;
    bmp.compression = bm::kPng;
    bmp.width = size >= 24 ? (int32_t)Be32(png + 16) : 1;
    bmp.height = size >= 24 ? (int32_t)Be32(png + 20) : 1;
    bmp.sizeImage = (uint32_t)size;
    bmp.stream.assign(png, png + size);
    if (bmp.stream.empty()) bmp.autoOffBits = false, bmp.offBits = 14 + headerSize;
    return bmp.Build();
}

// Where the data of the first IDAT chunk begins in the BMP file.
size_t FirstImageData(const Bytes& file, size_t pngStart) {
    size_t at = pngStart + 8;
    while (at + 8 <= file.size() && memcmp(&file[at + 4], "IDAT", 4) != 0) {
        at += 12 + Be32(&file[at]);
    }
    return at + 8;
}

// The depth pixlet gives each picture, written out: indices where the picture is palette or
// grey and no alpha is asked for; alpha where asked for and the picture has it.
int32_t ExpectedBits(const ps::Picture& p, bool alpha) {
    bool hasAlpha = p.transparency || p.colourType == 4 || p.colourType == 6;
    if (alpha && hasAlpha) return 32;
    return p.colourType == 0 || p.colourType == 3 ? 8 : 24;
}

TEST_F(Png, EveryColourTypeAndDepthGivesTheReferencePicture) {
    ConfigBMP(BMP_OPT_FLIP, 1);  // top row first, as the reference gives it
    for (const ps::Picture& p : ps::kPictures) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << p.name << (alpha ? ", alpha" : ""));
            ConfigBMP(BMP_OPT_READ_ALPHA, alpha);
            int w = 0, h = 0;
            Bytes want = ReferencePicture(p.png, p.size, &w, &h);
            ASSERT_FALSE(want.empty());
            BMPImage image = LoadFile(PngFile(p.png, p.size));
            ASSERT_EQ(image.status, BMP_OK);
            EXPECT_EQ(image.bitsPerPixel, ExpectedBits(p, alpha));
            ASSERT_EQ(image.width, w);
            ASSERT_EQ(image.height, h);
            EXPECT_GE(mk::BlockSize(image.pixels), (size_t)w * h * image.bitsPerPixel / 8);
            Bytes got = ToRgba(image);
            size_t differing = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                bool compared = i % 4 != 3 || image.bitsPerPixel == 32;
                differing += compared && got[i] != want[i];
            }
            EXPECT_EQ(differing, 0u);
            FreeBMP(&image);
            ExpectNothingLeft(Sentinel());
        }
    }
}

TEST_F(Png, FlipOffGivesTheBottomRowFirstAndRowsReadInStagingPieces) {
    const ps::Picture& p = ps::kPictures[sizeof ps::kPictures / sizeof ps::kPictures[0] - 1];
    ASSERT_GT(p.size, 51200u);  // one image data chunk longer than the staging buffer
    int w = 0, h = 0;
    Bytes want = ReferencePicture(p.png, p.size, &w, &h);
    mk::GetFaults().readLimit = 1000;
    BMPImage image = LoadFile(PngFile(p.png, p.size, bm::kInfoHeader));
    ASSERT_EQ(image.status, BMP_OK);
    ASSERT_EQ(image.bitsPerPixel, 24);
    Bytes got = ToRgba(image);
    size_t row = (size_t)w * 4;
    for (int y = 0; y < h; ++y) {
        ASSERT_TRUE(std::equal(&got[y * row], &got[y * row] + row, &want[(h - 1 - y) * row]))
            << "row " << y;
    }
    for (uint32_t count : mk::GetTrace().reads) EXPECT_LE(count, 51200u);
    FreeBMP(&image);
}

TEST_F(Png, AnIndexedPicturesPaletteIsTheStreamsAndInversionComplementsIt) {
    const ps::Picture* grey = nullptr;
    for (const ps::Picture& p : ps::kPictures) {
        if (p.colourType == 0 && p.depth == 2 && !p.transparency) grey = &p;
    }
    ASSERT_NE(grey, nullptr);
    for (bool invert : {false, true}) {
        ConfigBMP(BMP_OPT_INVERT_PALETTE, invert);
        BMPImage image = LoadFile(PngFile(grey->png, grey->size));
        ASSERT_EQ(image.status, BMP_OK);
        ASSERT_EQ(image.bitsPerPixel, 8);
        // Two-bit grey: four levels, 0, 85, 170 and 255; the other entries are black.
        const uint8_t levels[4] = {0, 85, 170, 255};
        uint8_t mask = invert ? 0xFF : 0x00;
        for (int i = 0; i < 256; ++i) {
            uint8_t level = i < 4 ? levels[i] : 0;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(image.palette[3 * i + k], level ^ mask) << i;
        }
        for (int i = 0; i < image.width * image.height; ++i) EXPECT_LT(image.pixels[i], 4);
        FreeBMP(&image);
    }
}

// The status each broken file gives, by the name png_streams.py gave it, with the length
// check on: a file that is whole but broken never reads as one that ends early.
struct Broken {
    const char* name;
    int32_t status;
};
const Broken kBrokenStatus[] = {
    {"signature", BMP_ERR_FORMAT},
    {"IHDR of 12 bytes", BMP_ERR_FORMAT},
    {"IHDR CRC", BMP_ERR_FORMAT},
    {"second IHDR", BMP_ERR_FORMAT},
    {"interlace method 2", BMP_ERR_FORMAT},
    {"compression method 1", BMP_ERR_FORMAT},
    {"filter method 1", BMP_ERR_FORMAT},
    {"unknown critical chunk", BMP_ERR_FORMAT},
    {"chunk type of digits", BMP_ERR_FORMAT},
    {"ancillary chunk CRC", BMP_ERR_FORMAT},
    {"chunk length of 2^31", BMP_ERR_FORMAT},
    {"chunk length of 2^31 - 1", BMP_ERR_READ},  // a length allowed, longer than the file
    {"no PLTE", BMP_ERR_FORMAT},
    {"PLTE of 4 bytes", BMP_ERR_FORMAT},
    {"PLTE of 257 entries", BMP_ERR_FORMAT},
    {"PLTE after IDAT", BMP_ERR_FORMAT},
    {"tRNS before PLTE", BMP_ERR_FORMAT},
    {"tRNS longer than the palette", BMP_ERR_FORMAT},
    {"IDAT CRC", BMP_ERR_FORMAT},
    {"IDAT split by another chunk", BMP_ERR_FORMAT},
    {"no IDAT", BMP_ERR_FORMAT},
    {"IEND CRC", BMP_ERR_FORMAT},
    {"IEND with data", BMP_ERR_FORMAT},
    {"filter type 5", BMP_ERR_FORMAT},
    {"too little image data", BMP_ERR_FORMAT},
    {"too much image data", BMP_ERR_FORMAT},
    {"zlib check bits", BMP_ERR_FORMAT},
    {"adler-32", BMP_ERR_FORMAT},
    {"bytes after the zlib stream", BMP_OK},  // read for their CRC, then passed over
    {"PLTE in a grey picture", BMP_ERR_FORMAT},
    {"tRNS of 6 bytes in grey", BMP_ERR_FORMAT},
    {"tRNS in an RGBA picture", BMP_ERR_FORMAT},
    {"palette of 16 bits", BMP_ERR_FORMAT},
    {"colour type 5", BMP_ERR_FORMAT},
    {"65535 x 65535 at 64 bits", BMP_ERR_FORMAT},  // the pixel buffer would pass 2^31 bytes
    {"2^31 - 1 x 1 at 64 bits", BMP_ERR_FORMAT},   // so would its rows
    {"16384 x 16384 at 8 bits", BMP_ERR_MEMORY},   // 256 MB, more than the stand-in gives
};

TEST_F(Png, EachBrokenFileGivesItsStatusAndLeavesNothing) {
    ConfigBMP(BMP_OPT_CHECK_LENGTH, 1);
    ASSERT_EQ(sizeof kBrokenStatus / sizeof kBrokenStatus[0],
              sizeof ps::kBrokenPngs / sizeof ps::kBrokenPngs[0]);
    for (const ps::Stream& c : ps::kBrokenPngs) {
        SCOPED_TRACE(c.name);
        const Broken* expected = nullptr;
        for (const Broken& b : kBrokenStatus) {
            if (!strcmp(b.name, c.name)) expected = &b;
        }
        ASSERT_NE(expected, nullptr) << "no status for this file";
        mk::GetFaults().allocLimit = 64 << 20;
        BMPImage image = LoadFile(PngFile(c.bytes, c.size));
        EXPECT_EQ(image.status, expected->status);
        ExpectNothingLeft(image);
        if (image.status == BMP_OK) FreeBMP(&image);
    }
}

TEST_F(Png, TheSizeMustBeTheBmpHeadersAndTheFileBottomUp) {
    const ps::Picture& p = ps::kPictures[0];
    for (int change = 0; change < 3; ++change) {
        SCOPED_TRACE(change);
        Bytes file = PngFile(p.png, p.size);
        uint32_t width = Le32(file, 18), height = Le32(file, 22);
        uint32_t wrong[3][2] = {{width + 1, height}, {width, height - 1}, {width, 0u - height}};
        for (int i = 0; i < 4; ++i) {
            file[18 + i] = (uint8_t)(wrong[change][0] >> (8 * i));
            file[22 + i] = (uint8_t)(wrong[change][1] >> (8 * i));
        }
        BMPImage image = LoadFile(file);
        EXPECT_EQ(image.status, BMP_ERR_FORMAT);
        ExpectNothingLeft(image);
    }
}

TEST_F(Png, ThePixelLimitHoldsBeforeAnythingIsAllocated) {
    const ps::Picture& p = ps::kPictures[0];
    for (int32_t below : {0, 1}) {
        ConfigBMP(BMP_OPT_MAX_PIXELS, p.width * p.height - below);
        BMPImage image = LoadFile(PngFile(p.png, p.size));
        EXPECT_EQ(image.status, below ? BMP_ERR_TOO_LARGE : BMP_OK);
        if (below) EXPECT_EQ(mk::GetTrace().allocCalls, 0);
        ExpectNothingLeft(image);
        if (image.status == BMP_OK) FreeBMP(&image);
    }
}

// A file cut inside the stream: with the length check a read error; without it the format
// error of a picture not begun, or the pixels decoded so far with the rest cleared.
TEST_F(Png, AStreamCutAtAnyByteGivesItsPixelsOrItsStatus) {
    for (const ps::Picture& p : ps::kPictures) {
        bool interlaced = strstr(p.name, "interlaced") != nullptr;
        if (p.width * p.height > 1000 || (p.colourType != 3 && p.depth != 16 && !interlaced)) {
            continue;
        }
        SCOPED_TRACE(p.name);
        ConfigBMP(BMP_OPT_CHECK_LENGTH, 0);
        Bytes file = PngFile(p.png, p.size);
        size_t pngStart = file.size() - p.size;
        size_t imageData = FirstImageData(file, pngStart);
        BMPImage full = LoadFile(file);
        ASSERT_EQ(full.status, BMP_OK);
        size_t pixelBytes = (size_t)full.bitsPerPixel / 8;
        size_t rowBytes = (size_t)full.width * pixelBytes;
        Bytes whole(full.pixels, full.pixels + rowBytes * full.height);
        FreeBMP(&full);
        auto isSet = [pixelBytes](const uint8_t* pixel) {
            return !std::all_of(pixel, pixel + pixelBytes, [](uint8_t v) { return v == 0; });
        };
        size_t inWhole = 0;
        for (size_t i = 0; i < whole.size(); i += pixelBytes) inWhole += isSet(&whole[i]);
        ASSERT_GT(inWhole, 0u);
        size_t setBefore = 0;
        for (size_t cut = pngStart; cut < file.size(); ++cut) {
            Bytes part(file.begin(), file.begin() + cut);
            ConfigBMP(BMP_OPT_CHECK_LENGTH, 1);
            BMPImage image = LoadFile(part);
            ASSERT_EQ(image.status, BMP_ERR_READ) << "cut at " << cut;
            ExpectNothingLeft(image);

            ConfigBMP(BMP_OPT_CHECK_LENGTH, 0);
            mk::GetFaults().ignoreZeroInit = true;
            image = LoadFile(part);
            mk::GetFaults().ignoreZeroInit = false;
            ASSERT_EQ(image.status, cut >= imageData ? BMP_OK : BMP_ERR_FORMAT) << "cut at " << cut;
            ExpectNothingLeft(image);
            if (image.status != BMP_OK) continue;
            // Every pixel is the whole stream's or clear, a longer piece never sets fewer,
            // and without interlacing the rows set are the stream's first (flip off: the
            // image's last), whole.
            size_t set = 0;
            bool seenSet = false;
            for (size_t i = 0; i < whole.size(); i += pixelBytes) {
                const uint8_t* got = image.pixels + i;
                bool same = std::equal(got, got + pixelBytes, &whole[i]);
                bool clear = std::all_of(got, got + pixelBytes, [](uint8_t v) { return v == 0; });
                ASSERT_TRUE(same || clear) << "cut at " << cut << ", byte " << i;
                if (!isSet(&whole[i])) continue;
                if (same) ++set, seenSet = true;
                if (!interlaced && clear) ASSERT_FALSE(seenSet) << "cut at " << cut;
            }
            EXPECT_GE(set, setBefore) << "cut at " << cut;
            setBefore = set;
            FreeBMP(&image);
        }
        EXPECT_EQ(setBefore, inWhole);  // the cut before IEND's CRC keeps every pixel
    }
}

TEST_F(Png, EveryFailingReadOrAllocationIsReported) {
    for (const ps::Picture& p : ps::kPictures) {
        if (p.colourType != 6 || p.depth != 8) continue;
        ConfigBMP(BMP_OPT_READ_ALPHA, 1);
        Bytes file = PngFile(p.png, p.size);
        BMPImage image = LoadFile(file);
        ASSERT_EQ(image.status, BMP_OK);
        FreeBMP(&image);
        int reads = mk::GetTrace().readCalls, allocs = mk::GetTrace().allocCalls;
        EXPECT_GE(allocs, 3);  // staging, pixels, the inflate's memory
        for (int at = 0; at < reads + allocs; ++at) {
            SCOPED_TRACE(testing::Message() << "call " << at);
            mk::Reset();
            if (at < reads) {
                mk::GetFaults().failReadAt = at;
            } else {
                mk::GetFaults().failAllocAt = at - reads;
            }
            image = LoadFile(file);
            EXPECT_EQ(image.status, at < reads ? BMP_ERR_READ : BMP_ERR_MEMORY);
            ExpectNothingLeft(image);
        }
    }
}

}  // namespace
