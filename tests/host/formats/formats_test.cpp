/*
 * Checks the picture readers and writers against each other, all in memory. The usual path fills a
 * Picture, writes it to a byte vector, reads that back and compares size, layout and samples.
 * Other tests cut, damage or patch the written bytes, or lower the pixel limit, and expect a
 * refusal with a reason. A few look into the PNG bytes themselves, because a round trip cannot
 * show the row filter or the bit depth. Two tables pair writers with readers: one for exact round
 * trips, one for checks that run over each format. Random data come from fixed seeds, so a failure
 * repeats.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/formats.h"

namespace pxtool {
namespace {

// A small picture in `layout` whose samples all differ from their neighbours', so that a
// reader that swaps channels, rows or halves of a byte shows it.
Picture Sample(Layout layout, int32_t width = 13, int32_t height = 7) {
    Picture p;
    p.Allocate(width, height, layout);
    if (layout == Layout::kPalette) {
        // Entry 3 is fully transparent and entry 5 half transparent, so a palette picture has
        // alpha that a format can keep or lose.
        for (int i = 0; i < 16; ++i) {
            p.palette.push_back(Colour{uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5),
                                       uint8_t(i == 3   ? 0
                                               : i == 5 ? 128
                                                        : 255)});
        }
    }
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        // Steps of 7 modulo 16 visit all 16 indices before one repeats and stay inside the
        // palette. Other layouts use the full range of a byte.
        p.pixels[i] = layout == Layout::kPalette ? uint8_t(i * 7 % 16) : uint8_t(i * 37 + i / 5);
    }
    return p;
}

// readsAs differs from layout only for palettes outside PNG: they come back as RGB from TIFF and
// as RGBA from PAM.
struct Lossless {
    const char* name;
    WriteFormat write;
    ReadFormat read;
    Layout layout;
    Layout readsAs;  // the layout the reader gives back
};

// Every lossless writer with every layout it keeps, read back by its own format's reader.
const Lossless kLossless[] = {
    {"png grey", WritePng, ReadPng, Layout::kGrey, Layout::kGrey},
    {"png grey+alpha", WritePng, ReadPng, Layout::kGreyAlpha, Layout::kGreyAlpha},
    {"png rgb", WritePng, ReadPng, Layout::kRgb, Layout::kRgb},
    {"png rgba", WritePng, ReadPng, Layout::kRgba, Layout::kRgba},
    {"png palette", WritePng, ReadPng, Layout::kPalette, Layout::kPalette},
    {"tiff grey", WriteTiff, ReadTiff, Layout::kGrey, Layout::kGrey},
    {"tiff rgb", WriteTiff, ReadTiff, Layout::kRgb, Layout::kRgb},
    {"tiff rgba", WriteTiff, ReadTiff, Layout::kRgba, Layout::kRgba},
    {"tiff palette", WriteTiff, ReadTiff, Layout::kPalette, Layout::kRgb},
    {"webp rgb", WriteWebp, ReadWebp, Layout::kRgb, Layout::kRgb},
    {"webp rgba", WriteWebp, ReadWebp, Layout::kRgba, Layout::kRgba},
    {"ppm rgb", WritePpm, ReadNetpbm, Layout::kRgb, Layout::kRgb},
    {"pgm grey", WritePgm, ReadNetpbm, Layout::kGrey, Layout::kGrey},
    {"pam grey+alpha", WritePam, ReadNetpbm, Layout::kGreyAlpha, Layout::kGreyAlpha},
    {"pam rgba", WritePam, ReadNetpbm, Layout::kRgba, Layout::kRgba},
    {"pam palette", WritePam, ReadNetpbm, Layout::kPalette, Layout::kRgba},
};

TEST(Formats, LosslessWritersReadBackToTheSamePicture) {
    WriteOptions options;
    // WebP can be written with or without loss, so this flag is what makes an exact comparison
    // fair.
    options.lossless = true;
    for (const Lossless& c : kLossless) {
        SCOPED_TRACE(c.name);
        const Picture picture = Sample(c.layout);
        std::vector<uint8_t> file;
        std::string why;
        ASSERT_TRUE(c.write(picture, options, file, why)) << why;
        Picture back;
        ASSERT_TRUE(c.read(file.data(), file.size(), ReadLimits{}, back, why)) << why;
        EXPECT_EQ(back.width, picture.width);
        EXPECT_EQ(back.height, picture.height);
        ASSERT_EQ(int(back.layout), int(c.readsAs));
        if (c.readsAs == Layout::kPalette) {
            // Compares the indices themselves. The comparison in RGBA below would not notice a
            // palette that was reordered together with its pixels.
            EXPECT_EQ(back.pixels, picture.pixels);
        }
        // WebP keeps no colour under a fully transparent pixel; compare what shows.
        std::vector<uint8_t> want = ToRgba(back.HasAlpha() ? picture : WithoutAlpha(picture));
        // Both sides are compared as RGBA. Where the file brought back no alpha, as for a palette
        // from TIFF, the expected picture had its own removed first.
        std::vector<uint8_t> got = ToRgba(back);
        for (std::size_t i = 0; i < want.size(); i += 4) {
            // Blanks the colour on both sides where the expected alpha is 0, but leaves the alpha
            // byte, so a pixel that wrongly became visible still fails.
            if (want[i + 3] == 0) std::memset(&want[i], 0, 3), std::memset(&got[i], 0, 3);
        }
        EXPECT_EQ(got, want);
    }
}

TEST(Formats, JpegKeepsThePictureWithinItsLossAndGreyStaysGrey) {
    for (Layout layout : {Layout::kGrey, Layout::kRgb}) {
        Picture picture;
        picture.Allocate(64, 48, layout);
        for (int32_t y = 0; y < 48; ++y) {
            for (std::size_t i = 0; i < picture.RowBytes(); ++i) {
                // The largest sample of the RGB picture is 94 + 63 + 60 = 217, so no ramp wraps to
                // 0 and makes a hard edge, which JPEG would blur.
                picture.Row(y)[i] = uint8_t(y * 2 + i / 3 + (i % 3) * 30);  // smooth ramps
            }
        }
        WriteOptions options;
        options.quality = 95;
        std::vector<uint8_t> file;
        std::string why;
        ASSERT_TRUE(WriteJpeg(picture, options, file, why)) << why;
        Picture back;
        ASSERT_TRUE(ReadJpeg(file.data(), file.size(), ReadLimits{}, back, why)) << why;
        // A grey picture must come back with one sample a pixel, not as RGB with three equal ones;
        // the sum below also needs equal lengths.
        ASSERT_EQ(int(back.layout), int(layout));
        double total = 0;
        for (std::size_t i = 0; i < back.pixels.size(); ++i) {
            total += std::abs(int(back.pixels[i]) - int(picture.pixels[i]));
        }
        // The mean difference is limited, not each sample, because JPEG may miss a single sample
        // by more.
        EXPECT_LT(total / double(back.pixels.size()), 2.0);
    }
}

TEST(Formats, AJpegWithStrayBytesBetweenSegmentsReadsAndACutOneDoesNot) {
    std::vector<uint8_t> file;
    std::string why;
    ASSERT_TRUE(WriteJpeg(Sample(Layout::kRgb, 32, 16), WriteOptions{}, file, why));
    // FF DA is the marker that starts the scan. The bytes go in just before it, where the decoder
    // expects the next marker and has to skip what is not one.
    const uint8_t sos[2] = {0xFF, 0xDA};
    const auto at = std::search(file.begin(), file.end(), sos, sos + 2);
    ASSERT_NE(at, file.end());
    std::vector<uint8_t> stray(file.begin(), at);
    stray.insert(stray.end(), {0x00, 0x11, 0x22});
    stray.insert(stray.end(), at, file.end());
    Picture p;
    EXPECT_TRUE(ReadJpeg(stray.data(), stray.size(), ReadLimits{}, p, why)) << why;
    // This takes away at least the marker that ends the image, which is the last thing in the
    // file.
    file.resize(file.size() - 40);
    EXPECT_FALSE(ReadJpeg(file.data(), file.size(), ReadLimits{}, p, why));
    // The text is libjpeg's own, for a case in which it only warns and fills in the rest; here the
    // read has to fail instead.
    EXPECT_EQ(why, "Premature end of JPEG file");
}

TEST(Formats, PgmOfAPaletteOrColourPictureIsItsLuma) {
    Picture palette;
    palette.Allocate(2, 1, Layout::kPalette);
    palette.palette = {Colour{255, 255, 255, 255}, Colour{0, 0, 0, 255}};
    palette.pixels = {1, 0};  // a 1-bit picture: black, white
    Picture colour;
    colour.Allocate(3, 1, Layout::kRgb);
    // Pure red and pure green each show one weight alone, and the third pixel shows the sum of all
    // three, 18.15, rounded to 18 (12h).
    colour.pixels = {255, 0, 0, 0, 255, 0, 10, 20, 30};
    std::vector<uint8_t> file;
    std::string why;
    ASSERT_TRUE(WritePgm(palette, WriteOptions{}, file, why));
    // The length is given because the black pixel is a zero byte. The header takes 11 bytes and
    // the two pixels make 13; index 1 comes out as 0 and index 0 as 255.
    EXPECT_EQ(std::string(file.begin(), file.end()), std::string("P5\n2 1\n255\n\x00\xff", 13));
    ASSERT_TRUE(WritePgm(colour, WriteOptions{}, file, why));
    // 0.299 * 255 = 76.2; 0.587 * 255 = 149.7; 2.99 + 11.74 + 3.42 = 18.15.
    EXPECT_EQ(std::string(file.begin() + 11, file.end()), std::string("\x4c\x96\x12", 3));
}

TEST(Formats, NetpbmReadsPlainBitmapsAndSixteenBitSamples) {
    struct Case {
        std::string file;
        Layout layout;
        std::vector<uint8_t> pixels;
    };
    // The first bitmap's second row has no spaces between its digits. In the packed one A0h is
    // 1010 0000: the top three bits are the pixels 1, 0, 1 and the rest pads the row. Other
    // samples are scaled from their maximum to 255: 8 of 15 gives 136, and 8000h of 65535 gives
    // 127.502, rounded to 128.
    const Case cases[] = {
        {"P1\n# a comment\n3 2\n1 0 1\n010\n", Layout::kPalette, {1, 0, 1, 0, 1, 0}},
        {std::string("P4\n3 1\n\xa0", 9), Layout::kPalette, {1, 0, 1}},
        {"P2 2 1 1000 0 1000\n", Layout::kGrey, {0, 255}},
        {std::string("P5 2 1 65535\n\x80\x00\xff\xff", 17), Layout::kGrey, {128, 255}},
        {"P3 1 1 15 15 0 8\n", Layout::kRgb, {255, 0, 136}},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x20",
         Layout::kGreyAlpha,
         {16, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Picture p;
        std::string why;
        ASSERT_TRUE(ReadNetpbm(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(),
                               ReadLimits{}, p, why))
            << why;
        EXPECT_EQ(int(p.layout), int(c.layout));
        EXPECT_EQ(p.pixels, c.pixels);
        if (c.layout == Layout::kPalette) {
            ASSERT_EQ(p.palette.size(), 2u);  // 0 white, 1 black
            EXPECT_EQ(p.palette[0].r + p.palette[1].r, 255);
            EXPECT_EQ(p.palette[0].r, 255);
        }
    }
}

// One entry for each kind of file in the tests on cut, damaged and oversized files. ReadNetpbm
// stands in two of them, because PPM and PAM have a writer and a sniffer each.
struct Reader {
    const char* name;
    WriteFormat write;
    ReadFormat read;
    bool (*sniff)(const uint8_t*, std::size_t);
};
const Reader kReaders[] = {
    {"png", WritePng, ReadPng, IsPng},     {"jpeg", WriteJpeg, ReadJpeg, IsJpeg},
    {"tiff", WriteTiff, ReadTiff, IsTiff}, {"webp", WriteWebp, ReadWebp, IsWebp},
    {"ppm", WritePpm, ReadNetpbm, IsPpm},  {"pam", WritePam, ReadNetpbm, IsPam},
};

// Every prefix of a valid file up to its header, and a sample of the longer ones: each read
// either succeeds (a format may end with bytes no reader needs) or fails with a reason, and
// a file cut inside its pixels fails.
TEST(Formats, EveryCutFileIsRefusedWithAReason) {
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> file;
        std::string why;
        ASSERT_TRUE(r.write(Sample(Layout::kRgb, 40, 30), WriteOptions{}, file, why)) << why;
        EXPECT_TRUE(r.sniff(file.data(), file.size()));
        // Cuts 0 to 63 are tried one by one, then every seventh. Cut 0 hands the reader an empty
        // input, for which part.data() may be null.
        for (std::size_t cut = 0; cut < file.size(); cut += cut < 64 ? 1 : 7) {
            std::vector<uint8_t> part(file.begin(), file.begin() + cut);
            Picture p;
            why.clear();
            const bool ok = r.read(part.data(), part.size(), ReadLimits{}, p, why);
            if (ok) {
                // A read may succeed only if no more than the last 16 bytes are gone.
                EXPECT_GE(cut, file.size() - 16) << "read a file cut at " << cut;
            } else {
                EXPECT_FALSE(why.empty()) << "no reason at " << cut;
                // A failed read may not leave a partly filled picture for the caller to use by
                // mistake.
                EXPECT_TRUE(p.pixels.empty());
            }
        }
    }
}

// Bytes changed at random in every reader's valid file: each read ends with a picture of the
// declared size or a reason, never a fault (the pictures test replays a corpus through pxhost).
TEST(Formats, RandomlyDamagedFilesGiveAPictureOrAReason) {
    uint32_t seed = 12345;
    // A linear congruential generator: the fixed seed makes a failing round repeat, and the shift
    // drops the low bits, which have short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> file;
        std::string why;
        ASSERT_TRUE(r.write(Sample(Layout::kRgb, 40, 30), WriteOptions{}, file, why)) << why;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = file;
            // Changes one to four bytes. A byte can be hit twice or get its old value back, so a
            // round may leave the file as it was, and a successful read is no fault.
            for (int n = 1 + int(next() % 4); n > 0; --n) {
                damaged[next() % damaged.size()] = uint8_t(next());
            }
            Picture p;
            why.clear();
            if (r.read(damaged.data(), damaged.size(), ReadLimits{}, p, why)) {
                // Damage to the header can change the declared size, so the pixels are measured
                // against what the picture says of itself, not against 40 x 30.
                EXPECT_EQ(p.pixels.size(), p.RowBytes() * std::size_t(p.height));
            } else {
                EXPECT_FALSE(why.empty()) << "round " << round;
            }
        }
    }
}

// The filter byte of each row of a PNG that WritePng made: its IDAT chunks joined and
// inflated.
std::vector<int> PngRowFilters(const std::vector<uint8_t>& file, const Picture& picture) {
    std::vector<uint8_t> stream;
    // After the 8-byte signature each chunk has a length, a type, its data and a CRC. The three
    // fixed fields take 12 bytes, so the data starts at at + 8 and the next chunk at at + 12 +
    // length.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                                uint32_t(file[at + 2]) << 8 | file[at + 3];
        // The compressed stream may be split between IDAT chunks at any byte, so the pieces are
        // joined before they are inflated.
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), file.begin() + long(at) + 8,
                          file.begin() + long(at) + 8 + length);
        }
        at += 12 + length;
    }
    // Each row begins with its filter byte, hence the 1. RowBytes counts a whole byte for each
    // palette index, so the result is right only for files of 8 bits a sample.
    const std::size_t rowBytes = picture.RowBytes() + 1;
    std::vector<uint8_t> rows(rowBytes * std::size_t(picture.height));
    uLongf size = uLongf(rows.size());
    // The empty result makes the callers' check against the picture's height fail, so a broken
    // stream cannot pass for one without filters.
    if (uncompress(rows.data(), &size, stream.data(), uLong(stream.size())) != Z_OK) return {};
    std::vector<int> filters;
    for (std::size_t at = 0; at < size; at += rowBytes) filters.push_back(rows[at]);
    return filters;
}

TEST(Formats, PngFiltersFollowWhatThePictureIs) {
    // Noise in every sample: Paeth; flat blocks: Sub for colours, Up for one sample a pixel.
    const struct {
        const char* name;
        Layout layout;
        bool noise;
        // The number PNG gives the filter: 0 none, 1 Sub, 2 Up, 4 Paeth.
        int filter;
    } cases[] = {{"noisy colours", Layout::kRgb, true, 4},
                 {"flat colours", Layout::kRgb, false, 1},
                 {"noisy grey", Layout::kGrey, true, 4},
                 {"flat palette", Layout::kPalette, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p;
        p.Allocate(160, 120, c.layout);
        if (c.layout == Layout::kPalette) p.palette.assign(4, Colour{10, 200, 30, 255});
        uint32_t state = 99;
        for (int32_t y = 0; y < p.height; ++y) {
            for (std::size_t i = 0; i < p.RowBytes(); ++i) {
                state = state * 1103515245u + 12345u;
                // Blocks are 40 pixels wide and 30 rows high. Dividing by the samples per pixel
                // first gives all channels of a pixel the same block: column 85 of row 65 is in
                // block (2 + 2) % 4 = 0.
                const std::size_t block = (i / p.SamplesPerPixel() / 40 + std::size_t(y) / 30) % 4;
                // Palette samples must stay below the 4 entries set above; the other layouts get
                // 0, 60, 120 or 180.
                const std::size_t flat = c.layout == Layout::kPalette ? block : block * 60;
                p.Row(y)[i] = c.noise ? uint8_t(state >> 24) : uint8_t(flat);
            }
        }
        std::vector<uint8_t> file;
        std::string why;
        ASSERT_TRUE(WritePng(p, WriteOptions{}, file, why)) << why;
        const std::vector<int> filters = PngRowFilters(file, p);
        ASSERT_EQ(filters.size(), std::size_t(p.height));
        // Every row has to carry the expected filter, the first one included, although it has no
        // row above it.
        EXPECT_EQ(std::count(filters.begin(), filters.end(), c.filter), long(p.height));
        Picture back;
        ASSERT_TRUE(ReadPng(file.data(), file.size(), ReadLimits{}, back, why)) << why;
        EXPECT_EQ(back.pixels, p.pixels);
    }
}

TEST(Formats, PalettePicturesOfScatteredIndicesAreWrittenUnfilteredAndTwoColoursAtABit) {
    // Indices scattered at random, as dithering leaves them: 0 and 1 (a 1-bit file), or 0 to 2.
    for (int colours : {2, 3}) {
        SCOPED_TRACE(colours);
        Picture p;
        p.Allocate(640, 480, Layout::kPalette);
        p.palette = {Colour{0, 0, 0, 255}, Colour{255, 255, 255, 255}, Colour{90, 20, 200, 255}};
        // The palette is padded to 256 entries while the pixels use two or three, so the bit depth
        // has to follow the indices that occur and not the size of the palette.
        p.palette.resize(256, Colour{7, 7, 7, 255});
        uint32_t state = 5;
        for (uint8_t& index : p.pixels) {
            state = state * 1103515245u + 12345u;
            index = uint8_t((state >> 16) % uint32_t(colours));
        }
        std::vector<uint8_t> file;
        std::string why;
        ASSERT_TRUE(WritePng(p, WriteOptions{}, file, why)) << why;
        // The signature (8), length and type (8), IHDR data (13) and CRC (4) make 33 bytes, so the
        // two bytes read below lie inside the file.
        ASSERT_GT(file.size(), 33u);
        // Three colours would fit into 2 bits but are written at 8; only two colours are packed.
        EXPECT_EQ(file[24], colours == 2 ? 1 : 8);  // IHDR's bit depth
        EXPECT_EQ(file[25], 3);                     // a palette
        Picture back;
        ASSERT_TRUE(ReadPng(file.data(), file.size(), ReadLimits{}, back, why)) << why;
        EXPECT_EQ(back.pixels, p.pixels);
        // Unused entries need not come back, as a 1-bit file has room for only two, so only those
        // in use are required.
        ASSERT_GE(back.palette.size(), std::size_t(colours));
        EXPECT_EQ(back.palette[1].r, 255);
        // In the 1-bit file eight pixels share a byte, which PngRowFilters does not allow for, so
        // only the 8-bit file is looked into.
        if (colours == 3) {
            const std::vector<int> filters = PngRowFilters(file, p);
            ASSERT_EQ(filters.size(), std::size_t(p.height));
            EXPECT_EQ(std::count(filters.begin(), filters.end(), 0), long(p.height));
        }
    }
}

TEST(Formats, APngWithABadCrcIsRefused) {
    std::vector<uint8_t> file;
    std::string why;
    ASSERT_TRUE(WritePng(Sample(Layout::kRgb), WriteOptions{}, file, why));
    // Offset 29, just behind the IHDR data. The data stays intact and only the check value is
    // wrong, so nothing but a CRC check can refuse the file.
    file[8 + 8 + 13] ^= 1;  // the IHDR chunk's CRC
    Picture p;
    EXPECT_FALSE(ReadPng(file.data(), file.size(), ReadLimits{}, p, why));
    EXPECT_NE(why.find("CRC"), std::string::npos) << why;
}

// Every reader checks the size a file declares against the cap before it allocates.
TEST(Formats, EveryReaderRefusesMorePixelsThanTheCap) {
    ReadLimits limits;
    // One less than the picture's 1200 pixels, which tests the limit at its edge: 1199 must refuse
    // and 1200 must accept.
    limits.maxPixels = 40 * 30 - 1;
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> file;
        std::string why;
        ASSERT_TRUE(r.write(Sample(Layout::kRgb, 40, 30), WriteOptions{}, file, why)) << why;
        Picture p;
        EXPECT_FALSE(r.read(file.data(), file.size(), limits, p, why));
        EXPECT_EQ(why,
                  "40 \u00D7 30 pixels, more than the limit of 1199 (--max-pixels N sets it, 0 for "
                  "none)");
        limits.maxPixels = 40 * 30;
        EXPECT_TRUE(r.read(file.data(), file.size(), limits, p, why)) << why;
        // The limits are shared by all rounds of the loop, so the low cap is put back for the next
        // reader.
        limits.maxPixels = 40 * 30 - 1;
    }
}

TEST(Formats, APngBombIsRefusedByItsHeader) {
    // A valid 1x1 file whose header then says 100000 x 100000: refused before any row.
    std::vector<uint8_t> file;
    std::string why;
    ASSERT_TRUE(WritePng(Sample(Layout::kGrey, 1, 1), WriteOptions{}, file, why));
    // 100000 is 000186A0h; PNG stores numbers with the highest byte first.
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    // Width and height are the first two fields of the IHDR data, at offsets 16 and 20.
    std::memcpy(&file[16], side, 4);
    std::memcpy(&file[20], side, 4);
    // Without a matching CRC the reader could refuse the file for that reason and the size would
    // never be tested. The 17 bytes from offset 12 are the 4 of the type and the 13 of the data.
    const uint32_t crc = uint32_t(crc32(0, &file[12], 17));  // over the type and data
    for (int i = 0; i < 4; ++i) file[29 + i] = uint8_t(crc >> (24 - 8 * i));
    Picture p;
    EXPECT_FALSE(ReadPng(file.data(), file.size(), ReadLimits{}, p, why));
    // The limit comes from ReadLimits{} itself: the default is 16384 x 16384 pixels, and this
    // header declares ten thousand million.
    EXPECT_EQ(why,
              "100000 \u00D7 100000 pixels, more than the limit of 268435456 "
              "(--max-pixels N sets it, 0 for none)");
}

}  // namespace
}  // namespace pxtool
