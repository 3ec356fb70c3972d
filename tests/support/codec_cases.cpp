/*
 * Builds tables of BMP inputs paired with the outcome expected for each: an error code, a list of
 * read sizes, or a set of options with an output size. The expected values are literals worked out
 * by hand, apart from the option sets, and are not computed from the files. The two local helpers
 * fill in a bmpmodel::Bmp; complete small images come from one, headers with impossible or huge
 * dimensions from the other. Malformed files are mostly made by patching or cutting a good image,
 * so that one thing is wrong at a time. Each table is built afresh and returned by value.
 */
#include "codec_cases.h"

#include <limits.h>

namespace pixtest {

using bmpmodel::Bmp;
using bmpmodel::Bytes;
using bmpmodel::Cut;
using bmpmodel::WithField;

namespace {

// w x h with patterned rows and, at 8 bits, a full palette.
Bmp Image(uint16_t bitCount, int32_t width, int32_t height, uint32_t headerSize = 40) {
    Bmp bmp;
    bmp.headerSize = headerSize;
    bmp.bitCount = bitCount;
    bmp.width = width;
    bmp.height = height;
    // clrUsed stays 0 although 256 entries are written, so a case with a shorter palette has to
    // set both itself.
    if (bitCount == 8) bmp.palette = bmpmodel::TestPalette(256);
    // RowBytes() and AbsHeight() read the fields set above, so this has to come last. The rows are
    // unpadded here; Build() adds the padding. The width is the seed: two images of equal width
    // start with the same bytes, whatever their depth.
    bmp.rows = bmpmodel::Pattern((size_t)bmp.RowBytes() * bmp.AbsHeight(), (uint32_t)width);
    return bmp;
}

// Headers only, of any size, followed by 64 bytes that stand for rows.
Bytes Header(uint16_t bitCount, int32_t width, int32_t height, uint32_t compression = 0,
             uint32_t headerSize = 40) {
    // The rows stay empty, so dimensions such as 40000 x 40000 or INT32_MIN cost no memory.
    // Build() also copes with a negative width: its row size becomes 0 or a huge size_t, and the
    // row loop ends at once.
    Bmp bmp;
    bmp.headerSize = headerSize;
    bmp.bitCount = bitCount;
    bmp.width = width;
    bmp.height = height;
    bmp.compression = compression;
    bmp.trailer = Bytes(64, 0x11);
    return bmp.Build();
}

}  // namespace

// Offsets count from the file's start, after the 14-byte file header: 14 is the header size, 28
// the bit count of an info header, and 18, 20 and 24 the width, height and bit count of a core
// header. Values are little-endian, so 0x424D at 0 stores "MB". When a file has both a bad depth
// and a bad size or compression, the depth error is expected.
std::vector<RefusedFile> RefusedFiles() {
    const Bytes rgb = Image(24, 4, 4).Build();
    const Bytes pal = Image(8, 4, 4).Build();
    const Bytes core = Image(8, 4, 4, bmpmodel::kCoreHeader).Build();
    // Lays the file out with a header that really has this size, unlike the "header size 0" case,
    // which patches the number alone.
    auto sized = [](uint32_t headerSize) { return Image(24, 4, 4, headerSize).Build(); };
    // The overflow cases sit close to INT32_MAX, 2147483647, each crossing it at a different step.
    // 715827883 x 3 is 2147483649 row bytes; 89478486 x 24 is 2147483664 bits; a width of 65533
    // pads to a stride of 65536, and times 32768 that is 2147483648, though the unpadded pixels
    // would fit.
    return {
        {"signature MB", WithField(rgb, 0, 0x424D, 2), BMP_ERR_FORMAT},
        {"signature BA", WithField(rgb, 1, 'A', 1), BMP_ERR_FORMAT},
        {"header size 108", sized(108), BMP_ERR_FORMAT},
        {"header size 124", sized(124), BMP_ERR_FORMAT},
        {"header size 64", sized(64), BMP_ERR_FORMAT},
        {"header size 16", sized(16), BMP_ERR_FORMAT},
        {"header size 0", WithField(rgb, 14, 0, 4), BMP_ERR_FORMAT},
        {"16 bits", WithField(rgb, 28, 16, 2), BMP_ERR_DEPTH},
        {"32 bits", WithField(rgb, 28, 32, 2), BMP_ERR_DEPTH},
        {"1 bit", WithField(pal, 28, 1, 2), BMP_ERR_DEPTH},
        {"4 bits", WithField(pal, 28, 4, 2), BMP_ERR_DEPTH},
        {"0 bits", WithField(pal, 28, 0, 2), BMP_ERR_DEPTH},
        {"core header, 16 bits", WithField(core, 24, 16, 2), BMP_ERR_DEPTH},
        {"8 bits, BI_RLE8", Header(8, 4, 4, 1), BMP_ERR_FORMAT},
        {"8 bits, BI_RLE4", Header(8, 4, 4, 2), BMP_ERR_FORMAT},
        {"24 bits, BI_BITFIELDS", Header(24, 4, 4, 3), BMP_ERR_FORMAT},
        {"24 bits, BI_JPEG", Header(24, 4, 4, 4), BMP_ERR_FORMAT},
        {"24 bits, BI_PNG", Header(24, 4, 4, 5), BMP_ERR_FORMAT},
        {"16 bits, BI_BITFIELDS: the depth decides", Header(16, 4, 4, 3), BMP_ERR_DEPTH},
        {"4 bits, width 0: the depth decides", Header(4, 0, 4), BMP_ERR_DEPTH},
        {"16 bits, 0 x 0: the depth decides", Header(16, 0, 0), BMP_ERR_DEPTH},
        {"width 0", Header(24, 0, 4), BMP_ERR_FORMAT},
        {"width -1", Header(8, -1, 4), BMP_ERR_FORMAT},
        {"width -5", Header(24, -5, 4), BMP_ERR_FORMAT},
        {"width INT32_MIN", Header(8, INT32_MIN, 4), BMP_ERR_FORMAT},
        {"height 0", Header(8, 4, 0), BMP_ERR_FORMAT},
        {"height INT32_MIN", Header(24, 4, INT32_MIN), BMP_ERR_FORMAT},
        {"core width 0", WithField(core, 18, 0, 2), BMP_ERR_FORMAT},
        {"core height 0", WithField(core, 20, 0, 2), BMP_ERR_FORMAT},
        {"8 bits, INT32_MAX x 1: the stride overflows", Header(8, INT32_MAX, 1), BMP_ERR_FORMAT},
        {"24 bits, 715827883 x 1: the row overflows", Header(24, 0x7FFFFFFF / 3 + 1, 1),
         BMP_ERR_FORMAT},
        {"24 bits, 89478486 x 1: 24 x width overflows", Header(24, 89478486, 1), BMP_ERR_FORMAT},
        {"24 bits, 30000 x 30000 overflows 31 bits", Header(24, 30000, 30000), BMP_ERR_FORMAT},
        {"24 bits, 40000 x 40000 overflows", Header(24, 40000, 40000), BMP_ERR_FORMAT},
        {"24 bits, 3000000 x 2000000", Header(24, 3000000, 2000000), BMP_ERR_FORMAT},
        {"8 bits, 46341 squared overflows 31 bits", Header(8, 46341, 46341), BMP_ERR_FORMAT},
        {"8 bits, 65533 x 32768: stride x height overflows", Header(8, 65533, 32768),
         BMP_ERR_FORMAT},
        {"24 bits, 1 x 600000000: stride x height overflows, pixels fit", Header(24, 1, 600000000),
         BMP_ERR_FORMAT},
        {"top-down 30000 x 30000 overflows", Header(24, 30000, -30000), BMP_ERR_FORMAT},
        {"top-down 1 x 2147483647: stride x height overflows", Header(8, 1, -INT32_MAX),
         BMP_ERR_FORMAT},
        {"empty", Bytes(), BMP_ERR_FORMAT},
        {"ends after two bytes", Cut(rgb, 2), BMP_ERR_FORMAT},
        {"ends in the file header, after 10 bytes", Cut(pal, 10), BMP_ERR_FORMAT},
        {"ends in the file header, after 13 bytes", Cut(rgb, 13), BMP_ERR_FORMAT},
        {"ends in the size word", Cut(rgb, 16), BMP_ERR_FORMAT},
        {"ends in the info header, after 40 bytes", Cut(pal, 40), BMP_ERR_FORMAT},
        {"ends in the info header, after 53 bytes", Cut(rgb, 53), BMP_ERR_FORMAT},
        {"ends in the core header, after 22 bytes", Cut(core, 22), BMP_ERR_FORMAT},
        {"ends in the core header, after 25 bytes", Cut(core, 25), BMP_ERR_FORMAT},
    };
}

// The numbers are the sizes of successive reads: 14 for the file header, 4 for the size word, the
// rest of the header (36 or 8), the palette if there is one, then pixels with their padding. Pixel
// reads hold whole rows up to 51200 bytes: at 640 pixels of 24 bits the stride is 1920, so 26 rows
// make 49920 and the last 22 make 42240. A longer row is split: 51201 bytes pad to 51204, read as
// 51197 and 7.
std::vector<ReadSeries> ReadSeriesCases() {
    Bmp palette252 = Image(8, 5, 3);
    // Build() doesn't derive clrUsed from the palette, so the two must be kept equal here. 252
    // entries of 4 bytes give the 1008-byte read.
    palette252.clrUsed = 252;
    palette252.palette = bmpmodel::TestPalette(252);
    return {
        {"8-bit 3x2, both rows in one read", Image(8, 3, 2), {14, 4, 36, 1024, 8}},
        {"8-bit 10x5, every row in one read", Image(8, 10, 5), {14, 4, 36, 1024, 60}},
        {"24-bit 640x100 in chunks of 26, 26, 26 and 22 rows",
         Image(24, 640, 100),
         {14, 4, 36, 49920, 49920, 49920, 42240}},
        {"8-bit stride exactly 51200, one row per chunk",
         Image(8, 51200, 3),
         {14, 4, 36, 1024, 51200, 51200, 51200}},
        // Rows longer than the staging buffer move in pieces; the last one carries the padding.
        {"8-bit 51201x2, rows in two pieces",
         Image(8, 51201, 2),
         {14, 4, 36, 1024, 51197, 7, 51197, 7}},
        {"24-bit 17067x1, the row in two pieces", Image(24, 17067, 1), {14, 4, 36, 51195, 9}},
        {"252 palette entries", palette252, {14, 4, 36, 1008, 24}},
        {"core header 8-bit", Image(8, 7, 5, bmpmodel::kCoreHeader), {14, 4, 8, 768, 40}},
        {"core header 24-bit", Image(24, 6, 3, bmpmodel::kCoreHeader), {14, 4, 8, 60}},
    };
}

Bmp OptionProbe() {
    // Six distinct pixels in rows of three, with a stride of 4, so swapped rows or stray padding
    // show in the output. The new rows must keep the 3 x 2 size.
    Bmp bmp = Image(8, 3, 2);
    bmp.rows = {1, 2, 3, 4, 5, 6};
    return bmp;
}

// Settings apply in the order listed, which the cases that turn flip on and then off depend on.
// Values such as 0x100 and 0x10000 have zero low bytes and would read as off if cut to 8 or 16
// bits. The last number fits the OptionProbe() image: 6 is its bare pixels, 1086 is 14 + 40 header
// bytes, 1024 of palette and two padded rows of 4.
std::vector<OptionCase> OptionCases() {
    Options none;
    Options flip;
    flip.flip = true;
    Options invert;
    invert.invertPalette = true;
    Options written = StandardFile();
    return {
        {"codes 0, 3, 0xFFFFFFFF and 0x80000004 are ignored",
         {{3, 1}, {0xFFFFFFFF, 1}, {0x80000004, 1}},
         none,
         6},
        {"code 0 is ignored", {{0, 1}}, none, 6},
        {"codes 1, 2, 10 and 0xFFFFFFFC are ignored",
         {{1, 1}, {2, 1}, {10, 1}, {0xFFFFFFFC, 1}},
         none,
         6},
        {"value 1 turns flip on", {{BMP_OPT_FLIP, 1}}, flip, 6},
        {"value 2 turns flip on", {{BMP_OPT_FLIP, 2}}, flip, 6},
        {"value -1 counts as on", {{BMP_OPT_FLIP, -1}}, flip, 6},
        {"value 0x100 counts as on", {{BMP_OPT_FLIP, 0x100}}, flip, 6},
        {"value INT32_MIN counts as on", {{BMP_OPT_FLIP, INT32_MIN}}, flip, 6},
        {"value 0 turns flip off after 1", {{BMP_OPT_FLIP, 1}, {BMP_OPT_FLIP, 0}}, none, 6},
        {"value 0 turns flip off after 2", {{BMP_OPT_FLIP, 2}, {BMP_OPT_FLIP, 0}}, none, 6},
        {"value 0 turns flip off after -1", {{BMP_OPT_FLIP, -1}, {BMP_OPT_FLIP, 0}}, none, 6},
        {"value 0 turns flip off after 0x100", {{BMP_OPT_FLIP, 0x100}, {BMP_OPT_FLIP, 0}}, none, 6},
        {"value 0 turns flip off after INT32_MIN",
         {{BMP_OPT_FLIP, INT32_MIN}, {BMP_OPT_FLIP, 0}},
         none,
         6},
        {"value 0x100 counts as on (the whole value is kept)",
         {{BMP_OPT_INVERT_PALETTE, 0x100}},
         invert,
         6},
        {"values 0x10000, 0x200 and 0x4000000 count as on",
         {{BMP_OPT_WRITE_HEADERS, 0x10000},
          {BMP_OPT_WRITE_PALETTE, 0x200},
          {BMP_OPT_PAD_ROWS, 0x4000000}},
         written,
         1086},
    };
}

}  // namespace pixtest
