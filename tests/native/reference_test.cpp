// Pixels compared with a reference decoder (stb_image): the conformance suite's in-scope files
// as pixlet loads them, and the files pixlet writes at every depth it has a pixel path for.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <stb/stb_image.h>

#include "codec_test.h"
#include "files.h"
#include "suite_table.h"

using namespace fixture;
namespace mk = memkernel;

namespace {

const std::string kSuite = PIXLET_SUITE_DIR;

// stb_image's RGB decoding of a file in memory; top row first.
Bytes Decode(const Bytes& file, int* w, int* h) {
    int n = 0;
    uint8_t* rgb = stbi_load_from_memory(file.data(), (int)file.size(), w, h, &n, 3);
    if (!rgb) return Bytes();
    Bytes out(rgb, rgb + (size_t)*w * *h * 3);
    stbi_image_free(rgb);
    return out;
}

class Reference : public CodecTest {};

// The files of the suite that pixlet reads (suite_files.tsv): 8-bit and 24-bit, 40- or 12-byte
// headers. The reference decoder refuses three of them (a palette or a gap before the rows)
// and misreads the short palette of a fourth; each holds the same picture as a plainer file,
// whose decoding is then the reference.
TEST_F(Reference, SuiteFilesLoadToTheReferencePixels) {
    Bytes probe;
    ASSERT_TRUE(pixtest::ReadWholeFile(kSuite + "/g/rgb24.bmp", &probe))
        << "no suite at " << kSuite << " (set PIXLET_SUITE_DIR)";
    ConfigBMP(BMP_OPT_FLIP, 1);  // top-down, as the reference decodes
    const std::vector<pixtest::SuiteFile> inScope = pixtest::InScopeSuiteFiles();
    ASSERT_FALSE(inScope.empty()) << "no suite table at " << PIXLET_SUITE_TABLE;
    for (const pixtest::SuiteFile& c : inScope) {
        SCOPED_TRACE(c.name);
        Bytes file, reference;
        ASSERT_TRUE(pixtest::ReadWholeFile(kSuite + "/" + c.name, &file));
        ASSERT_TRUE(pixtest::ReadWholeFile(
            kSuite + "/" + (c.reference.empty() ? c.name : c.reference), &reference));
        int w = 0, h = 0;
        Bytes expected = Decode(reference, &w, &h);
        ASSERT_FALSE(expected.empty()) << "the reference decoder rejects it";
        PutInput(file);
        mk::GetFaults().ignoreZeroInit = true;
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        ASSERT_EQ(image.status, BMP_OK);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_TRUE(ToRgb(image) == expected);
        FreeBMP(&image);
    }
}

TEST_F(Reference, OtherSuiteFilesGiveAClearStatus) {
    Bytes probe;
    ASSERT_TRUE(pixtest::ReadWholeFile(kSuite + "/g/rgb24.bmp", &probe))
        << "no suite at " << kSuite << " (set PIXLET_SUITE_DIR)";
    ASSERT_FALSE(pixtest::SuiteTable().empty()) << "no suite table at " << PIXLET_SUITE_TABLE;
    for (const pixtest::SuiteFile& c : pixtest::SuiteTable()) {
        if (c.inScope) continue;
        Bytes file;
        ASSERT_TRUE(pixtest::ReadWholeFile(kSuite + "/" + c.name, &file)) << c.name;
        PutInput(file);
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        EXPECT_EQ(image.status, c.status) << c.name;
        if (image.status == BMP_OK) {
            FreeBMP(&image);
        } else {
            EXPECT_TRUE(SameDescriptor(image, Sentinel())) << c.name;
        }
        EXPECT_EQ(mk::LiveBlocks(), 0u) << c.name;
    }
}

// A saved file at depth d decodes under the reference to the source's colours, within what
// 5 or 6 bits keep. The first source byte lands in the red field.
TEST_F(Reference, SavedFilesDecodeToTheSourceColours) {
    const int32_t w = 37, h = 11;
    for (int depth : {8, 15, 16, 24}) {
        for (bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << (flip ? ", flip" : ""));
            mk::Reset();
            mk::GetFaults().ignoreZeroInit = true;
            SetOptions(pixtest::StandardFile(flip));
            int inBpp = depth == 8 ? 1 : 3;
            Bytes pixels = Pattern((size_t)w * h * inBpp, (uint32_t)depth);
            BMPImage source = Sentinel(), target = Sentinel();
            source.pixels = pixels.data();
            source.bitsPerPixel = inBpp * 8;
            for (int i = 0; i < 768; ++i) source.palette[i] = (uint8_t)(i * 11 + 1);
            target.width = w;
            target.height = h;
            target.bitsPerPixel = depth;
            ASSERT_EQ(SaveBMP("out.bmp", &source, &target), 0);

            int rw = 0, rh = 0;
            Bytes decoded = Decode(mk::GetFile("out.bmp"), &rw, &rh);
            ASSERT_EQ(rw, w);
            ASSERT_EQ(rh, h);
            // A standard file is bottom-up: flip off means image row 0 is the picture's bottom.
            int tolerance[3] = {0, 0, 0};
            if (depth == 15) tolerance[0] = tolerance[1] = tolerance[2] = 8;
            if (depth == 16) tolerance[0] = tolerance[2] = 8, tolerance[1] = 4;
            int worst = 0;
            for (int32_t y = 0; y < h; ++y) {
                int32_t row = flip ? y : h - 1 - y;
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* got = &decoded[((size_t)y * w + x) * 3];
                    const uint8_t* src = &pixels[((size_t)row * w + x) * inBpp];
                    uint8_t want[3];
                    if (depth == 8) {
                        for (int k = 0; k < 3; ++k) want[k] = source.palette[3 * src[0] + k];
                    } else if (depth == 24) {
                        want[0] = src[2], want[1] = src[1], want[2] = src[0];
                    } else {
                        want[0] = src[0], want[1] = src[1], want[2] = src[2];
                    }
                    for (int k = 0; k < 3; ++k) {
                        int d = abs(got[k] - want[k]);
                        if (d > tolerance[k] && d > worst) worst = d;
                    }
                }
            }
            EXPECT_EQ(worst, 0) << "largest difference beyond what the depth keeps";
        }
    }
}

}  // namespace
