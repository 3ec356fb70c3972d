// Test fixtures for the codec: BMP files built byte by byte from their fields, independent of
// the codec's own layout code, and helpers around the in-memory kernel stand-in.
#ifndef PIXLET_TESTS_BMP_FIXTURE_H
#define PIXLET_TESTS_BMP_FIXTURE_H

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "kernel_memory.h"
#include "pixlet.h"

namespace fixture {

typedef std::vector<uint8_t> Bytes;
typedef std::array<uint8_t, 3> Colour;  // in file order: blue, green, red

// A BMP file as its fields. Build() lays it out: file header, header of `headerSize` bytes
// (40: info header, 12: core header, anything else: an info header padded with zeros to that
// size), palette entries (4 bytes after a 40-byte or larger header, else 3), `gap` bytes of
// 0xDD, then the rows, each padded to the stride with `padByte`.
struct Bmp {
    char signature[2] = {'B', 'M'};
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    bool autoOffBits = true;  // bfOffBits = where the rows begin
    uint32_t offBits = 0;
    std::vector<Colour> palette;  // entries written to the file
    uint32_t gap = 0;
    uint8_t padByte = 0xEE;
    Bytes rows;  // stored rows, unpadded, back to back, in file order

    int64_t AbsHeight() const { return height < 0 ? -(int64_t)height : height; }
    int64_t RowBytes() const { return (int64_t)width * (bitCount / 8); }
    int64_t Stride() const { return (((int64_t)bitCount * width + 31) / 32) * 4; }
    uint32_t EntrySize() const { return headerSize == 12 ? 3 : 4; }
    Bytes Build() const;
};

// n bytes of a fixed pseudo-random pattern, different for each seed.
Bytes Pattern(size_t n, uint32_t seed);

// A palette of n distinct colours.
std::vector<Colour> TestPalette(size_t n);

// An 8- or 24-bit file of w x h with patterned rows and, for 8 bits, a full palette.
Bmp MakeBmp(uint16_t bitCount, int32_t width, int32_t height, uint32_t seed = 1);

// Rows of `rowBytes` each, taken from `stored` in order or reversed.
Bytes OrderRows(const Bytes& stored, size_t rowBytes, bool reversed);

// The descriptor palette (red, green, blue) that a file palette gives, zero entries beyond it.
Bytes DescriptorPalette(const std::vector<Colour>& file, uint8_t mask = 0);

// A descriptor holding recognisable values in every field.
BMPImage Sentinel();
bool SameDescriptor(const BMPImage& a, const BMPImage& b);

// Options: all off, or the ones given on.
void SetOptions(bool flip, bool invert, bool headers, bool palette, bool pad);

// Resets the stand-in and stores `bytes` as "in.bmp".
void PutInput(const Bytes& bytes);

// Image rows as red, green, blue bytes.
Bytes ToRgb(const BMPImage& image);

uint32_t Le32(const Bytes& b, size_t at);
uint16_t Le16(const Bytes& b, size_t at);

}  // namespace fixture

#endif  // PIXLET_TESTS_BMP_FIXTURE_H
