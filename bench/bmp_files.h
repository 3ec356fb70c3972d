// The BMP files of the benchmark: their layout, the headers the baselines write, and the
// generated inputs, laid out by the test side's BMP model.
#ifndef PIXLET_BENCH_BMP_FILES_H
#define PIXLET_BENCH_BMP_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "bmp_model.h"
#include "files.h"

namespace bench {

typedef bmpmodel::Bytes Bytes;

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMasksSize = 12;
constexpr uint32_t kAlphaMasksSize = 16;  // the masks of BI_ALPHABITFIELDS
constexpr uint32_t kPaletteBytes = 1024;  // 256 four-byte entries
constexpr int32_t kStagingSize = 51200;   // the codec's staging buffer

// One image's rows in memory and in the file.
struct Layout {
    int32_t width;
    int32_t height;
    int32_t imagePixelSize;  // bytes per pixel in memory
    int32_t bitCount;        // in the file
    int32_t rowBytes;        // width * imagePixelSize
    int32_t fileRowBytes;    // a file row without its padding
    int32_t stride;          // a file row with its padding
    int32_t rowsPerChunk;    // whole file rows per staging buffer, at most height
    int32_t headerBytes;     // the headers and masks before the palette or the rows
};
Layout MakeLayout(int32_t width, int32_t height, int32_t imagePixelSize, int32_t bitCount);

// The writer's headers: file header, info header and, for BI_BITFIELDS, the masks, each
// in its own block, as the codec writes them with every header option on.
struct WriterHeaders {
    Bytes fileHeader;
    Bytes infoHeader;
    Bytes masks;  // empty unless the output has masks
};
// Output at `depth` (8, 15, 16 or 24) of `width` x `height` pixels.
WriterHeaders MakeWriterHeaders(int32_t width, int32_t height, int32_t depth);

// A standard bottom-up file with pseudo-random pixels (and palette, at 8 bits).
Bytes MakeInputFile(int32_t width, int32_t height, int32_t bitCount);

// A 32-bit BI_RGB file of pseudo-random pixels, the fourth byte of each included.
Bytes MakeInput32(int32_t width, int32_t height);

// A 32-bit file of pseudo-random pixels with alpha: BI_ALPHABITFIELDS, the masks of blue,
// green, red and alpha in that byte order, after a 40-byte header.
Bytes MakeInput32Alpha(int32_t width, int32_t height);

// A 16-bit 5-6-5 file of pseudo-random pixels: BI_BITFIELDS, the masks after a 40-byte header.
Bytes MakeInput565(int32_t width, int32_t height);

// A picture of 8-bit indices in runs of 1 to 16 pixels (as a drawing or a scan reduced to a
// palette has them), stored uncompressed or as RLE8.
Bytes MakeRunsPicture(int32_t width, int32_t height, bool rle8);

// A 24-bit picture of gradients with some noise, as a photograph has, as a PNG file (the
// filters chosen row by row, zlib's compression at its default level).
Bytes MakePngPicture(int32_t width, int32_t height);

// A BI_PNG file holding `png` as its pixel data.
Bytes EmbedPng(const Bytes& png, int32_t width, int32_t height);

// Pixels of three bytes packed as SaveBMP packs them at 15 or 16 bits, low byte first.
Bytes PackPixels(const uint8_t* pixels, size_t count, int32_t depth);

}  // namespace bench

#endif  // PIXLET_BENCH_BMP_FILES_H
