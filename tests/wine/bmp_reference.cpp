/*
 * Builds fixture BMP files from a generated picture and works out what a load must deliver and a
 * save must write. BuildBmp turns a Picture and a FileSpec into file bytes; ExpectedLoadPixels
 * builds that same file again and reads the rows back out of it, so gaps, padding and cuts agree
 * on both sides. ExpectedSave goes the other way, from pixels to the exact file.
 */
#include "bmp_reference.h"

namespace {

// Rounds a row up to whole 32-bit words: 3 pixels of 8 bits give (24 + 31) >> 5 = 1 word, 4 bytes;
// 3 pixels of 24 bits give 3 words, 12 bytes for 9 used.
int32_t Stride(int bitCount, int32_t width) { return ((bitCount * width + 31) >> 5) << 2; }

bool Core(const FileSpec& spec) { return spec.headerSize == bmpmodel::kCoreHeader; }

// Where the rows begin when bfOffBits is not given: right after the palette.
uint32_t NaturalOffset(const FileSpec& spec) {
    // paletteEntries defaults to 256 even in a 24-bit spec, so it must not move the rows there.
    const uint32_t entries = spec.bitCount == 8 ? uint32_t(spec.paletteEntries) : 0;
    return bmpmodel::kFileHeaderSize + spec.headerSize + entries * (Core(spec) ? 3 : 4);
}

// The picture's palette entries in file order (blue, green, red).
std::vector<bmpmodel::Colour> FilePalette(const uint8_t* palette, int entries) {
    std::vector<bmpmodel::Colour> out;
    for (int i = 0; i < entries; ++i)
        out.push_back({{palette[3 * i + 2], palette[3 * i + 1], palette[3 * i]}});
    return out;
}

}  // namespace

Picture MakePicture(int32_t width, int32_t height, int bytesPerPixel, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bytesPerPixel = bytesPerPixel;
    p.pixels.resize(size_t(width) * height * bytesPerPixel);
    // The + 1 keeps seed 0 from starting at state zero, which xorshift never leaves.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& v : p.pixels) {  // xorshift: every row differs from its neighbours
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x >> 11);
    }
    for (int i = 0; i < 256; ++i) {
        p.palette[3 * i] = uint8_t(i ^ seed);
        p.palette[3 * i + 1] = uint8_t(255 - i);
        p.palette[3 * i + 2] = uint8_t(i * 7 + 3);
    }
    return p;
}

Bytes BuildBmp(const FileSpec& spec, const Picture& picture) {
    const uint32_t natural = NaturalOffset(spec);
    const uint32_t offBits = spec.offBits ? spec.offBits : natural;
    const uint32_t sizeImage = uint32_t(Stride(spec.bitCount, picture.width)) * picture.height;
    bmpmodel::Bmp bmp;
    bmp.headerSize = spec.headerSize;
    bmp.width = picture.width;
    bmp.height = spec.topDown && !Core(spec) ? -picture.height : picture.height;
    bmp.bitCount = spec.bitCount;
    bmp.sizeImage = sizeImage;
    bmp.clrUsed = spec.clrUsed;
    if (spec.bitCount == 8) bmp.palette = FilePalette(picture.palette, spec.paletteEntries);
    bmp.reservedByte = 0x5A;
    bmp.autoOffBits = false;
    bmp.offBits = offBits;
    // An offBits below the natural offset adds no gap: the header field then holds the small value
    // while the rows still follow the palette.
    bmp.gap = offBits > natural ? offBits - natural : 0;  // a gap the reader must skip
    bmp.gapByte = 0x77;
    bmp.autoFileSize = false;
    // The stated size is that of the uncut file, so truncateTo leaves a file shorter than its
    // header says.
    bmp.fileSize = offBits + sizeImage;
    bmp.rows = picture.pixels;
    Bytes b = bmp.Build();
    if (spec.truncateTo < b.size()) b.resize(spec.truncateTo);
    return b;
}

Bytes ExpectedLoadPixels(const FileSpec& spec, const Picture& picture, bool flip) {
    const size_t rowBytes = size_t(picture.width) * picture.bytesPerPixel;
    // A flip and a top-down file cancel out; either one alone reverses the stored rows.
    const bool reversed = flip != spec.topDown;
    // Rows the file does not supply (a truncated file) are zero.
    const Bytes file = BuildBmp(spec, picture);
    const size_t natural = NaturalOffset(spec);
    // The same rule as the gap in BuildBmp: a smaller offBits does not move the rows.
    const size_t start = spec.offBits > natural ? spec.offBits : natural;
    const size_t stride = size_t(Stride(spec.bitCount, picture.width));
    Bytes stored(rowBytes * picture.height, 0);
    for (int32_t k = 0; k < picture.height; ++k) {
        for (size_t i = 0; i < rowBytes; ++i) {
            const size_t at = start + k * stride + i;
            // With rows from 1078, width 3, 8 bits and a cut at 1083, row 1 starts at 1082 and
            // keeps one byte; its other two are zero.
            stored[k * rowBytes + i] = at < file.size() ? file[at] : 0;
        }
    }
    return bmpmodel::OrderRows(stored, rowBytes, reversed);
}

Bytes ExpectedLoadPalette(const Picture& picture, int entriesRead, bool invert) {
    Bytes out(768, 0);
    for (int i = 0; i < entriesRead * 3; ++i) out[i] = picture.palette[i];
    // Inversion comes after the zero fill, so entries the file lacks end up as 0xFF, not 0.
    if (invert)
        for (uint8_t& v : out) v ^= 0xFF;
    return out;
}

Bytes ExpectedSave(const Picture& source, int depth, const pixtest::Options& options) {
    const int32_t w = source.width;
    const int32_t h = source.height;
    const bool masked = depth == 15 || depth == 16;
    // Depths 8, 15, 16 and 24 give 1, 2, 2 and 3 bytes.
    const int outBytes = (depth + 1) >> 3;
    bmpmodel::Bmp bmp;
    bmp.width = w;
    bmp.height = h;
    bmp.bitCount = uint16_t(depth == 15 ? 16 : depth);
    bmp.compression = masked ? bmpmodel::kBitFields : bmpmodel::kRgb;
    bmp.sizeImage = uint32_t(w) * h * outBytes;
    bmp.pelsPerMeter = 72;
    bmp.masks = depth == 15 ? bmpmodel::kMasks555 : bmpmodel::kMasks565;
    // bfOffBits and bfSize count the palette of 8-bit output and the pixels without padding,
    // whichever pieces are written.
    bmp.autoOffBits = false;
    bmp.offBits = 54 + (depth == 8 ? 1024 : 0) + (masked ? 12 : 0);
    bmp.autoFileSize = false;
    // For 3 x 2 at 8 bits this is 1078 + 6 = 1084, though the file with padded rows is 1086 bytes
    // long.
    bmp.fileSize = bmp.offBits + bmp.sizeImage;
    if (depth == 8 && options.writePalette) {
        bmp.palette = FilePalette(source.palette, 256);
        if (options.invertPalette)
            for (bmpmodel::Colour& c : bmp.palette)
                for (uint8_t& v : c) v ^= 0xFF;
    }
    bmp.reservedByte = 0;
    bmp.padByte = 0;

    const size_t srcRow = size_t(w) * source.bytesPerPixel;
    Bytes rows;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = source.pixels.data() + r * srcRow;
        // Unmasked rows are copied as they are, so the source must already have outBytes per
        // pixel; the masked depths need a 3-byte source.
        if (!masked) {
            rows.insert(rows.end(), row, row + srcRow);
            continue;
        }
        std::vector<uint16_t> words;
        for (int32_t x = 0; x < w; ++x, row += 3)
            words.push_back(depth == 15 ? bmpmodel::Pack555(row[0], row[1], row[2])
                                        : bmpmodel::Pack565(row[0], row[1], row[2]));
        const Bytes packed = bmpmodel::Words16(words);
        rows.insert(rows.end(), packed.begin(), packed.end());
    }
    // Reordering follows packing, so the row length is that of the output pixels.
    rows = bmpmodel::OrderRows(rows, size_t(w) * outBytes, options.flip);
    if (options.padRows) bmp.rows = rows;
    else bmp.stream = rows;  // rows back to back
    Bytes file = bmp.Build();
    if (!options.writeHeaders) {
        // The headers are cut from the front of the finished file, 54 bytes or 66 with masks; a
        // palette, if written, stays.
        const size_t headers = 54 + (masked ? 12 : 0);
        file.erase(file.begin(), file.begin() + long(headers));
    }
    return file;
}

uint32_t GetLE32(const Bytes& b, size_t at) {
    // A read past the end gives a marker value, so a short file shows as a wrong number instead of
    // an out-of-range access.
    return at + 4 > b.size() ? 0xDEADBEEF
                             : uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                   uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t GetLE16(const Bytes& b, size_t at) {
    return at + 2 > b.size() ? 0xBEEF : uint16_t(b[at] | b[at + 1] << 8);
}
