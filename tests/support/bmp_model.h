// The test side's one model of a BMP file: a file as its fields, laid out byte by byte with no
// use of the codec's own layout code, plus the pixel packers and RLE stream builders that
// fixtures of every flavour (native, Windows under Wine, the reference host, the benchmark and
// the fuzz seeds) build their inputs with. It predicts nothing about what the codec delivers:
// expected results come from hand-written tables and from peers' decodes.
//
// Header-only and plain C++11, so the mingw and the 32- and 64-bit Linux builds all take it.
#ifndef PIXLET_TESTS_SUPPORT_BMP_MODEL_H
#define PIXLET_TESTS_SUPPORT_BMP_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

namespace bmpmodel {

typedef std::vector<uint8_t> Bytes;
typedef std::array<uint8_t, 3> Colour;  // in file order: blue, green, red

constexpr uint32_t kFileHeaderSize = 14;

// The sizes of the header that describes the image, as its first four bytes give them.
constexpr uint32_t kCoreHeader = 12;      // 16-bit width and height
constexpr uint32_t kOs2ShortHeader = 16;  // the second OS/2 format cut after the bit count
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kInfoV2Header = 52;  // info header + red, green and blue masks
constexpr uint32_t kInfoV3Header = 56;  // ... + alpha mask
constexpr uint32_t kOs2Header = 64;     // info header + the OS/2 fields
constexpr uint32_t kV4Header = 108;     // ... + colour space and end points
constexpr uint32_t kV5Header = 124;     // ... + intent and profile

// biCompression values.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;  // also OS/2 Huffman in a 64-byte header
constexpr uint32_t kJpeg = 4;       // also OS/2 RLE24 in a 64-byte header
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitFields = 6;

struct Masks {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t alpha;
};
constexpr Masks kMasks555 = {0x7C00, 0x03E0, 0x001F, 0};
constexpr Masks kMasks565 = {0xF800, 0x07E0, 0x001F, 0};
constexpr Masks kMasks888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
constexpr Masks kMasks8888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline uint16_t Le16(const Bytes& b, size_t at) {
    return (uint16_t)(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t Le32(const Bytes& b, size_t at) {
    return (uint32_t)Le16(b, at) | ((uint32_t)Le16(b, at + 2) << 16);
}
// `file` with the `size` bytes at `at` holding `value`, little-endian.
inline Bytes WithField(Bytes file, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) file.at(at + i) = (uint8_t)(value >> (8 * i));
    return file;
}
// The first n bytes of `file`.
inline Bytes Cut(const Bytes& file, size_t n) {
    return Bytes(file.begin(), file.begin() + (long)n);
}

// A BMP file as its fields. Build() lays it out: the file header; the header of `headerSize`
// bytes (12: core header; 16: the short OS/2 form; anything else: an info header, followed for
// 52 bytes and more by the masks, for 108 and more by the sRGB colour-space tag, and padded with
// zeros to its size); for a 40-byte header with compression 3 or 6 and `masksAfterHeader`, the
// three or four masks; the palette entries (3 bytes after a core header, else 4); `gap` bytes
// of `gapByte`; the pixel data; then `trailer`. The pixel data is `stream` verbatim when it is
// not empty (a compressed stream), else the stored rows, each padded to the stride.
struct Bmp {
    char signature[2] = {'B', 'M'};
    uint32_t headerSize = kInfoHeader;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = kRgb;
    uint32_t sizeImage = 0;
    uint32_t pelsPerMeter = 2835;  // both resolutions
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
    Masks masks = {0, 0, 0, 0};
    uint32_t colourSpace = 0x73524742;  // 'sRGB', the type of a header of 108 bytes or more
    uint32_t profileData = 0;  // 124-byte header: the embedded profile, from the header's start
    uint32_t profileSize = 0;
    bool masksAfterHeader = true;  // only for a 40-byte header with compression 3 or 6
    bool autoOffBits = true;       // bfOffBits = where the pixel data begins
    uint32_t offBits = 0;
    bool autoFileSize = true;  // bfSize = the file's length
    uint32_t fileSize = 0;
    std::vector<Colour> palette;  // entries written to the file
    uint8_t reservedByte = 0x77;  // the fourth byte of 4-byte entries, which readers ignore
    uint32_t gap = 0;
    uint8_t gapByte = 0xDD;
    uint8_t padByte = 0xEE;  // row padding is not zero, so a reader that keeps it shows
    Bytes rows;              // stored rows, unpadded (RowBytes() each), back to back, in file order
    Bytes stream;            // when not empty: the pixel data as it stands, instead of `rows`
    Bytes trailer;

    int64_t AbsHeight() const { return height < 0 ? -(int64_t)height : height; }
    int64_t RowBytes() const { return ((int64_t)bitCount * width + 7) / 8; }
    int64_t Stride() const { return (((int64_t)bitCount * width + 31) / 32) * 4; }
    uint32_t EntrySize() const { return headerSize == kCoreHeader ? 3 : 4; }
    bool HasTrailingMasks() const {
        return headerSize == kInfoHeader && masksAfterHeader &&
               (compression == kBitFields || compression == kAlphaBitFields);
    }
    uint32_t TrailingMaskBytes() const {
        return HasTrailingMasks() ? (compression == kAlphaBitFields ? 16 : 12) : 0;
    }
    // Where the pixel data begins when bfOffBits is automatic.
    uint32_t PixelOffset() const {
        return kFileHeaderSize + headerSize + TrailingMaskBytes() +
               (uint32_t)palette.size() * EntrySize() + gap;
    }

    Bytes Build() const {
        Bytes b;
        b.push_back((uint8_t)signature[0]);
        b.push_back((uint8_t)signature[1]);
        Put32(b, 0);  // bfSize, set at the end
        Put32(b, 0);
        Put32(b, autoOffBits ? PixelOffset() : offBits);
        Put32(b, headerSize);
        if (headerSize == kCoreHeader) {
            Put16(b, (uint32_t)width);
            Put16(b, (uint32_t)height);
            Put16(b, planes);
            Put16(b, bitCount);
        } else {
            Put32(b, (uint32_t)width);
            Put32(b, (uint32_t)height);
            Put16(b, planes);
            Put16(b, bitCount);
            if (headerSize > kOs2ShortHeader) {
                Put32(b, compression);
                Put32(b, sizeImage);
                Put32(b, pelsPerMeter);
                Put32(b, pelsPerMeter);
                Put32(b, clrUsed);
                Put32(b, clrImportant);
            }
            if (headerSize >= kInfoV2Header && headerSize != kOs2Header) {
                Put32(b, masks.red);
                Put32(b, masks.green);
                Put32(b, masks.blue);
                if (headerSize >= kInfoV3Header) Put32(b, masks.alpha);
                if (headerSize >= kV4Header) Put32(b, colourSpace);
            }
            while (b.size() < kFileHeaderSize + headerSize) b.push_back(0);
            b.resize(kFileHeaderSize + headerSize);  // a header cut short of its fields
            if (headerSize == kV5Header) {
                for (int i = 0; i < 4; ++i) {
                    b[kFileHeaderSize + 112 + i] = (uint8_t)(profileData >> (8 * i));
                    b[kFileHeaderSize + 116 + i] = (uint8_t)(profileSize >> (8 * i));
                }
            }
        }
        if (HasTrailingMasks()) {
            Put32(b, masks.red);
            Put32(b, masks.green);
            Put32(b, masks.blue);
            if (compression == kAlphaBitFields) Put32(b, masks.alpha);
        }
        for (const Colour& c : palette) {
            b.insert(b.end(), c.begin(), c.end());
            if (EntrySize() == 4) b.push_back(reservedByte);
        }
        b.insert(b.end(), gap, gapByte);
        if (!stream.empty()) {
            b.insert(b.end(), stream.begin(), stream.end());
        } else {
            size_t rowBytes = (size_t)RowBytes();
            for (size_t at = 0; rowBytes && at + rowBytes <= rows.size(); at += rowBytes) {
                b.insert(b.end(), rows.begin() + at, rows.begin() + at + rowBytes);
                b.insert(b.end(), (size_t)Stride() - rowBytes, padByte);
            }
        }
        b.insert(b.end(), trailer.begin(), trailer.end());
        uint32_t size = autoFileSize ? (uint32_t)b.size() : fileSize;
        for (int i = 0; i < 4; ++i) b[2 + i] = (uint8_t)(size >> (8 * i));
        return b;
    }
};

// n bytes of a fixed pseudo-random pattern, different for each seed.
inline Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = (uint8_t)(x >> 16);
    }
    return b;
}

// A palette of n distinct colours.
inline std::vector<Colour> TestPalette(size_t n) {
    std::vector<Colour> p(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = Colour{{(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 7 + 3)}};
    }
    return p;
}

// Rows of `rowBytes` each, taken from `stored` in order or reversed.
inline Bytes OrderRows(const Bytes& stored, size_t rowBytes, bool reversed) {
    if (!reversed) return stored;
    Bytes out;
    for (size_t end = stored.size(); rowBytes && end >= rowBytes; end -= rowBytes) {
        out.insert(out.end(), stored.begin() + (end - rowBytes), stored.begin() + end);
    }
    return out;
}

// Rows of palette indices (`width` per row, one byte each) packed at 1, 2, 4 or 8 bits per
// pixel, leftmost pixel in the highest bits; each row ends on a whole byte.
inline Bytes PackIndices(const Bytes& indices, int32_t width, int bits) {
    Bytes out;
    size_t rowBytes = ((size_t)width * bits + 7) / 8;
    for (size_t row = 0; width > 0 && (row + 1) * (size_t)width <= indices.size(); ++row) {
        Bytes packed(rowBytes, 0);
        for (int32_t x = 0; x < width; ++x) {
            size_t bit = (size_t)x * bits;
            uint8_t v = (uint8_t)(indices[row * width + x] & ((1u << bits) - 1));
            packed[bit / 8] |= (uint8_t)(v << (8 - bits - bit % 8));
        }
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

// 16-bit words as a pixel writer packs three source bytes, the first into the top field.
inline uint16_t Pack555(uint8_t first, uint8_t second, uint8_t third) {
    return (uint16_t)(((first >> 3) << 10) | ((second >> 3) << 5) | (third >> 3));
}
inline uint16_t Pack565(uint8_t first, uint8_t second, uint8_t third) {
    return (uint16_t)(((first >> 3) << 11) | ((second >> 2) << 5) | (third >> 3));
}

// Little-endian words or double words, as 16- and 32-bit rows store them.
inline Bytes Words16(const std::vector<uint16_t>& words) {
    Bytes b;
    for (uint16_t w : words) Put16(b, w);
    return b;
}
inline Bytes Words32(const std::vector<uint32_t>& words) {
    Bytes b;
    for (uint32_t w : words) Put32(b, w);
    return b;
}

// An RLE8, RLE4 or RLE24 stream, escape by escape. Counts are pixels; for RLE4 a run's value
// holds the two alternating indices in its two nibbles and absolute pixels are packed two a
// byte; for RLE24 a run's value and each absolute pixel are three bytes, blue, green, red.
struct Rle {
    int bits = 8;  // 8, 4 or 24
    Bytes bytes;

    explicit Rle(int bitsPerPixel = 8) : bits(bitsPerPixel) {}
    Rle& Run(uint8_t count, uint8_t value) {
        bytes.push_back(count);
        bytes.push_back(value);
        return *this;
    }
    Rle& Run(uint8_t count, const Colour& pixel) {
        bytes.push_back(count);
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
        return *this;
    }
    Rle& EndOfLine() { return Escape(0); }
    Rle& EndOfBitmap() { return Escape(1); }
    Rle& Delta(uint8_t right, uint8_t up) {
        Escape(2);
        bytes.push_back(right);
        bytes.push_back(up);
        return *this;
    }
    // An absolute run of 3 to 255 pixels (RLE24: their bytes, three a pixel), padded to a
    // whole 16-bit word as the format asks.
    Rle& Absolute(const Bytes& pixels) {
        bytes.push_back(0);
        bytes.push_back((uint8_t)(bits == 24 ? pixels.size() / 3 : pixels.size()));
        size_t start = bytes.size();
        if (bits != 4) {
            bytes.insert(bytes.end(), pixels.begin(), pixels.end());
        } else {
            for (size_t i = 0; i < pixels.size(); i += 2) {
                uint8_t hi = (uint8_t)(pixels[i] << 4);
                uint8_t lo = i + 1 < pixels.size() ? (uint8_t)(pixels[i + 1] & 15) : 0;
                bytes.push_back((uint8_t)(hi | lo));
            }
        }
        if ((bytes.size() - start) % 2) bytes.push_back(0);
        return *this;
    }

private:
    Rle& Escape(uint8_t code) {
        bytes.push_back(0);
        bytes.push_back(code);
        return *this;
    }
};

// A w x h RLE8 or RLE4 file of `stream` with a full palette of TestPalette() colours.
inline Bytes RleFile(int bits, int32_t width, int32_t height, const Bytes& stream) {
    Bmp bmp;
    bmp.bitCount = (uint16_t)bits;
    bmp.compression = bits == 8 ? kRle8 : kRle4;
    bmp.width = width;
    bmp.height = height;
    bmp.palette = TestPalette((size_t)1 << bits);
    bmp.stream = stream;
    return bmp.Build();
}

// A w x h RLE24 file of `stream`: 24 bits, compression 4 in the 64-byte OS/2 header.
inline Bytes Rle24File(int32_t width, int32_t height, const Bytes& stream) {
    Bmp bmp;
    bmp.headerSize = kOs2Header;
    bmp.bitCount = 24;
    bmp.compression = kJpeg;
    bmp.width = width;
    bmp.height = height;
    bmp.stream = stream;
    return bmp.Build();
}

// A w x h Huffman 1D file of `stream`: 1 bit, compression 3 in the 64-byte OS/2 header, two
// TestPalette() colours (white runs give index 0, black runs index 1).
inline Bytes HuffmanFile(int32_t width, int32_t height, const Bytes& stream) {
    Bmp bmp;
    bmp.headerSize = kOs2Header;
    bmp.bitCount = 1;
    bmp.compression = kBitFields;
    bmp.width = width;
    bmp.height = height;
    bmp.palette = TestPalette(2);
    bmp.stream = stream;
    return bmp.Build();
}

// A bit stream written most significant bit first, as code words are printed: Put("0011")
// appends four bits. `bytes` holds the stream, its last byte filled up with zero bits.
struct BitStream {
    Bytes bytes;
    int used = 8;  // bits taken in the last byte

    BitStream& Put(const char* bits) {
        for (const char* p = bits; *p; ++p) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if (*p == '1') bytes.back() |= (uint8_t)(0x80 >> used);
            ++used;
        }
        return *this;
    }
    // Zero bits up to the next byte boundary.
    BitStream& Align() {
        used = 8;
        return *this;
    }
};

// Code words of the Huffman 1D tables as the recommendation prints them, first bit first: white
// (kW) and black (kB) runs, make-up codes of multiples of 64, and the end of line.
namespace huffman {
const char* const kEol = "000000000001";
const char* const kW0 = "00110101";
const char* const kW1 = "000111";
const char* const kW2 = "0111";
const char* const kW3 = "1000";
const char* const kW5 = "1100";
const char* const kW8 = "10011";
const char* const kW64 = "11011";
const char* const kW1792 = "00000001000";  // shared by both colours
const char* const kB2 = "11";
const char* const kB3 = "10";
const char* const kB4 = "011";
const char* const kB5 = "0011";
const char* const kB0 = "0000110111";
const char* const kB64 = "0000001111";
const char* const kB128 = "000011001000";
}  // namespace huffman

// A picture of 8-bit indices (rows in stored order, `width` each) as an RLE8 stream: repeats
// of two or more as runs, the rest as absolute runs (single pixels as runs of one), an end of
// line after each row and an end of bitmap at the end.
inline Bytes EncodeRle8(const Bytes& indices, int32_t width) {
    Rle rle(8);
    size_t rows = width > 0 ? indices.size() / (size_t)width : 0;
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* p = &indices[row * width];
        int32_t x = 0;
        while (x < width) {
            int32_t run = 1;
            while (x + run < width && run < 255 && p[x + run] == p[x]) ++run;
            if (run >= 2) {
                rle.Run((uint8_t)run, p[x]);
                x += run;
                continue;
            }
            int32_t n = 1;  // literal pixels up to the next repeat
            while (x + n < width && n < 255 && !(x + n + 1 < width && p[x + n] == p[x + n + 1])) {
                ++n;
            }
            if (n >= 3) {
                rle.Absolute(Bytes(p + x, p + x + n));
            } else {
                for (int32_t i = 0; i < n; ++i) rle.Run(1, p[x + i]);
            }
            x += n;
        }
        rle.EndOfLine();
    }
    rle.EndOfBitmap();
    return rle.bytes;
}

}  // namespace bmpmodel

#endif  // PIXLET_TESTS_SUPPORT_BMP_MODEL_H
