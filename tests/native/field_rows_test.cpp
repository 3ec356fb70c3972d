// The bit-field rows of the common layouts, which have routines of their own: each gives the
// bytes that the routine for any masks gives, on a few pixels written out by hand and on rows
// of every value, walked forwards and backwards.
#include <gtest/gtest.h>

#include <vector>

#include "bitfields.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of pixels with its answer worked out by hand. The expected bytes number three per word
// when the alpha mask is 0 and four when it is not.
struct LayoutCase {
    const char* name;
    uint16_t bitCount;
    uint32_t masks[4];            // blue, green, red, alpha
    std::vector<uint32_t> words;  // pixels
    Bytes expected;               // blue, green, red (and alpha) per pixel
};

// Writes each word low byte first, in bitCount / 8 bytes: 0xF81F at 16 bits becomes 1F F8. Rows
// get no padding, so the words of several rows simply follow each other.
Bytes Pack(const std::vector<uint32_t>& words, uint16_t bitCount) {
    Bytes bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < bitCount / 8; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return bytes;
}

// Runs one routine over the whole buffer and returns the image. The format must be the one filled
// in when that routine was chosen.
Bytes Unpack(pixlet::RowRoutine routine, const pixlet::FieldFormat& format, const Bytes& file,
             int32_t pixels, int32_t rows, int out, bool backwards) {
    // The row length comes from the buffer itself, so its size must be a multiple of rows.
    const ptrdiff_t fileStep = static_cast<ptrdiff_t>(file.size()) / rows;
    const ptrdiff_t imageStep = static_cast<ptrdiff_t>(pixels) * out;
    // The filler makes a byte the routine never writes show up as 0x5A against the hand-written
    // bytes.
    Bytes image(static_cast<size_t>(imageStep) * rows, 0x5A);
    // Backwards, the first file row lands in the last image row and the negative step climbs from
    // there.
    uint8_t* first = backwards ? image.data() + imageStep * (rows - 1) : image.data();
    routine(file.data(), fileStep, first, backwards ? -imageStep : imageStep, pixels, rows,
            &format);
    return image;
}

// Some words set a bit that no mask covers: 0x8001 gives 8, 0, 0 under 5-5-5, while under 1-5-5-5
// the same top bit adds an alpha of 255.
const LayoutCase kLayouts[] = {
    // 5 bits: 1 -> 8.2, 16 -> 131.6, 31 -> 255; 6 bits: 1 -> 4.05, 32 -> 129.5, 63 -> 255.
    {"5-6-5",
     16,
     {0x001F, 0x07E0, 0xF800, 0},
     {0xF81F, 0x0020, 0x8410},
     {255, 0, 255, 0, 4, 0, 132, 130, 132}},
    {"5-6-5, red low", 16, {0xF800, 0x07E0, 0x001F, 0}, {0x0001, 0xFFE0}, {0, 0, 8, 255, 255, 0}},
    {"5-5-5", 16, {0x001F, 0x03E0, 0x7C00, 0}, {0x8001, 0x7C20}, {8, 0, 0, 0, 8, 255}},
    {"5-5-5, red low", 16, {0x7C00, 0x03E0, 0x001F, 0}, {0x4010, 0x03E0}, {132, 0, 132, 0, 255, 0}},
    {"1-5-5-5",
     16,
     {0x001F, 0x03E0, 0x7C00, 0x8000},
     {0x8001, 0x7FFF},
     {8, 0, 0, 255, 255, 255, 255, 0}},
    {"1-5-5-5, red low", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x8010}, {0, 0, 132, 255}},
    {"8-8-8", 32, {0xFF, 0xFF00, 0xFF0000, 0}, {0xFF102030}, {0x30, 0x20, 0x10}},
    {"8-8-8-8", 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0x80102030}, {0x30, 0x20, 0x10, 0x80}},
    {"8-8-8, red low", 32, {0xFF0000, 0xFF00, 0xFF, 0}, {0xFF102030}, {0x10, 0x20, 0x30}},
    {"8-8-8-8, red low",
     32,
     {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
     {0x80102030},
     {0x10, 0x20, 0x30, 0x80}},
};

TEST(FieldRows, CommonLayoutsHaveTheirOwnRoutineGivingTheBytesOfTheGenericOne) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.name);
        pixlet::FieldFormat fast = {}, generic = {};
        const pixlet::RowRoutine fastRoutine = pixlet::ChooseFieldRoutine(c.masks, c.bitCount,
                                                                          &fast);
        const pixlet::RowRoutine genericRoutine = pixlet::ChooseGenericFieldRoutine(
            c.masks, c.bitCount, &generic);
        // If both choices were the same routine, the comparisons below would only set it against
        // itself.
        EXPECT_NE(fastRoutine, genericRoutine) << "a common layout gets a routine of its own";
        const int out = c.masks[3] != 0 ? 4 : 3;
        const int32_t few = static_cast<int32_t>(c.words.size());
        const Bytes file = Pack(c.words, c.bitCount);
        EXPECT_EQ(Unpack(fastRoutine, fast, file, few, 1, out, false), c.expected);
        // The generic routine must match the hand-written bytes too, since it is the reference for
        // the large rows.
        EXPECT_EQ(Unpack(genericRoutine, generic, file, few, 1, out, false), c.expected);
        // Every 16-bit value, or as many 32-bit ones spread out, in 64 rows
        std::vector<uint32_t> words;
        // 1024 * 64 is 65536, so at 16 bits each value occurs exactly once.
        const int32_t pixels = 1024, rows = 64;
        uint32_t spread = 1;
        for (int32_t i = 0; i < pixels * rows; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, which is relied on here; the fixed start
            // gives the same words on every run.
            spread = spread * 2654435761u + 97u;
            words.push_back(c.bitCount == 16 ? static_cast<uint32_t>(i) : spread);
        }
        for (bool backwards : {false, true}) {
            SCOPED_TRACE(backwards ? "backwards" : "forwards");
            const Bytes all = Pack(words, c.bitCount);
            EXPECT_EQ(Unpack(fastRoutine, fast, all, pixels, rows, out, backwards),
                      Unpack(genericRoutine, generic, all, pixels, rows, out, backwards));
        }
    }
}

TEST(FieldRows, OtherLayoutsKeepTheGenericRoutine) {
    // Narrow fields, an alpha bit overlapping blue, 10-bit fields, and 8-bit fields shifted up by
    // one byte.
    const uint32_t others[][4] = {{0x30, 0x0E, 0x01, 0},
                                  {0x001F, 0x07E0, 0xF800, 0x0001},
                                  {0x3FF, 0xFFC00, 0x3FF00000, 0},
                                  {0xFF00, 0xFF0000, 0xFF000000, 0}};
    for (const auto& masks : others) {
        // The red mask is enough to tell the depth because both 32-bit layouts here have red above
        // bit 15.
        const uint16_t bitCount = masks[2] > 0xFFFF ? 32 : 16;
        pixlet::FieldFormat a = {}, b = {};
        EXPECT_EQ(pixlet::ChooseFieldRoutine(masks, bitCount, &a),
                  pixlet::ChooseGenericFieldRoutine(masks, bitCount, &b))
            << std::hex << masks[0] << " " << masks[1] << " " << masks[2];
    }
}

}  // namespace
