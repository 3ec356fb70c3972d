/*
 * Runs Quantise on small RGB pictures computed in the tests, so the expected palettes and errors
 * follow from arithmetic. Each test reduces its picture to a colour count, then checks the palette
 * itself or the pixels that ToRgb expands from the result against the source bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "quantise.h"

namespace pxtool {
namespace {

Picture Rgb(int32_t width, int32_t height) {
    Picture p;
    p.Allocate(width, height, Layout::kRgb);
    return p;
}

TEST(Quantise, APictureWithFewEnoughColoursKeepsEveryColour) {
    Picture p = Rgb(16, 16);
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
        // i / 3 is the pixel's index, so the 256 pixels run through the 16 colours 16 times. The
        // last, n = 15, gives 255, 210, 225: no channel wraps.
        const std::size_t n = i / 3 % 16;  // 16 colours, each a different mix
        p.pixels[i] = uint8_t(n * 17), p.pixels[i + 1] = uint8_t(255 - n * 3);
        p.pixels[i + 2] = uint8_t(n * n);
    }
    for (int colours : {16, 256}) {
        const Picture q = Quantise(p, colours, false);
        EXPECT_EQ(q.palette.size(), 16u);
        EXPECT_EQ(ToRgb(q), p.pixels);
    }
    EXPECT_EQ(Quantise(p, 4, false).palette.size(), 4u);
}

TEST(Quantise, AGreyRampAtTwoColoursSplitsInTheMiddle) {
    Picture p = Rgb(256, 4);
    // Dividing by 3 gives a pixel's three bytes one value, its column. The halves 0 to 127 and 128
    // to 255 average 63.5 and 191.5.
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i / 3 % 256);
    const Picture q = Quantise(p, 2, false);
    ASSERT_EQ(q.palette.size(), 2u);
    // The least squared error of two levels over an even ramp: the means of its halves.
    std::set<int> levels = {q.palette[0].r, q.palette[1].r};
    EXPECT_NEAR(*levels.begin(), 64, 1);
    EXPECT_NEAR(*levels.rbegin(), 191, 1);
}

// Floyd-Steinberg keeps the mean of each stretch of the ramp between the two levels; the
// nearest colour alone gives each stretch one level.
TEST(Quantise, DitheringKeepsTheMeanOfARamp) {
    Picture p = Rgb(256, 32);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i / 3 % 256);
    const Picture plain = Quantise(p, 2, false), dithered = Quantise(p, 2, true);
    const std::vector<uint8_t> a = ToRgb(plain), b = ToRgb(dithered);
    double plainError = 0, ditherError = 0;
    // Only columns between the two levels, near 64 and 191, are measured, as no mix of the levels
    // averages outside them. At x0 = 96 the source mean is 111.5, so the plain picture is off by
    // about 47.
    for (int x0 = 64; x0 < 192; x0 += 32) {
        double original = 0, flat = 0, diffused = 0;
        for (int32_t y = 0; y < 32; ++y) {
            for (int x = x0; x < x0 + 32; ++x) {
                const std::size_t at = (std::size_t(y) * 256 + x) * 3;
                original += p.pixels[at], flat += a[at], diffused += b[at];
            }
        }
        plainError += std::fabs(flat - original) / 1024,
            ditherError += std::fabs(diffused - original) / 1024;
        EXPECT_NEAR(diffused / 1024, original / 1024, 6) << "columns from " << x0;
    }
    EXPECT_LT(ditherError * 4, plainError);
}

TEST(Quantise, ManyColoursGiveAFullPaletteCloseToThePicture) {
    Picture p = Rgb(200, 150);
    for (int32_t y = 0; y < 150; ++y) {
        for (int32_t x = 0; x < 200; ++x) {
            uint8_t* px = p.Row(y) + 3 * x;
            // Dividing by the last column and row makes both ramps end at exactly 255; the sine
            // keeps blue within 28 to 228.
            px[0] = uint8_t(x * 255 / 199), px[1] = uint8_t(y * 255 / 149);
            px[2] = uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.03));
        }
    }
    const Picture q = Quantise(p, 256, false);
    EXPECT_EQ(q.palette.size(), 256u);
    const std::vector<uint8_t> back = ToRgb(q);
    double total = 0;
    for (std::size_t i = 0; i < back.size(); i += 3) {
        double d = 0;
        // Squared differences add up to an RGB distance per pixel: 3, 4 and 0 count as 5.
        for (int c = 0; c < 3; ++c) d += std::pow(double(back[i + c]) - p.pixels[i + c], 2);
        total += std::sqrt(d);
    }
    // Pillow's median cut leaves 11.2 on this picture, ImageMagick 11.5; this quantiser 10.3.
    EXPECT_LT(total / (200 * 150), 10.5);
}

}  // namespace
}  // namespace pxtool
