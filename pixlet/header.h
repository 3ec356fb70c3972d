// Reading a BMP file's headers (parse) and deciding how its pixels are laid out (check).
#ifndef PIXLET_HEADER_H
#define PIXLET_HEADER_H

#include <stdint.h>

#include "file_io.h"

namespace pixlet {

// The colour masks of a bit-field file, in the order the file gives them.
struct ColourMasks {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t alpha;
};

// What the reader takes from the file header, the header after it and the masks.
struct BmpHeader {
    uint32_t offBits;     // bfOffBits
    uint32_t headerSize;  // 40 or 12; with the extended reading also 16, 52, 56, 64, 108, 124
    int32_t width;
    int32_t height;  // as stored: negative in a top-down file
    uint16_t bitCount;
    uint32_t compression;   // BI_RGB for a core or a 16-byte header
    uint32_t clrUsed;       // 0 when the header has no such field
    uint32_t maskBytes;     // masks read after a 40-byte header: 0, 12 or 16
    ColourMasks masks;      // from the header or after it; zero when the file has none
    uint32_t profileStart;  // file offset of an embedded profile (124-byte header), else 0
};

// How an accepted file's pixel data is decoded, chosen once by the header check.
enum class Decoder {
    kRows,     // uncompressed rows of any depth, through a row routine
    kRle,      // RLE8, RLE4 and the OS/2 RLE24 stream
    kHuffman,  // the OS/2 Huffman 1D code of 1-bit rows
    kPng,      // an embedded PNG stream, whose own header gives the buffer's depth
};

// How the pixels of an accepted file are laid out, from the checked header.
struct LoadLayout {
    int32_t width;
    int32_t height;        // positive
    bool topDown;          // the file stores its top row first
    uint16_t bitCount;     // bits per pixel in the file
    uint32_t compression;  // as the header gives it
    Decoder decoder;
    bool alpha;               // the pixel buffer holds blue, green, red, alpha
    int32_t bytesPerPixel;    // in the pixel buffer: 1 (palette indices), 3 or 4 (alpha)
    int32_t stride;           // bytes per file row, padding included
    uint32_t pixelBytes;      // width * height * bytesPerPixel
    uint32_t paletteEntries;  // entries the file holds (depths up to 8), 0 to 256
    uint32_t entrySize;       // 3 after a core header, else 4
    uint32_t rowsOffset;      // file offset of the first row
    uint32_t paletteOffset;   // file offset of the palette: the end of the headers and masks
    ColourMasks masks;        // for 16- and 32-bit rows, the defaults of BI_RGB filled in;
                              // the alpha mask only when `alpha`
    uint32_t streamEnd;       // a compressed stream is read up to this offset, 0: to the end
};

// Reads the file header, the size word, the rest of the header and, with `extended`, the masks
// after a 40-byte bit-field header. Returns BMP_OK, BMP_ERR_FORMAT (no "BM", a header size not
// read, the file ends inside the headers) or BMP_ERR_READ. After "BM" fails nothing more is
// read. Without `extended` only 40- and 12-byte headers are read, in three reads: the file
// header, the size word and the rest of the header.
int32_t ReadHeaders(FileReader& reader, bool extended, BmpHeader* header);

// Applies the limits before anything is allocated. Returns BMP_OK, BMP_ERR_DEPTH (a bit count
// not read) or BMP_ERR_FORMAT (a compression not read, masks that cannot be used, impossible
// or overflowing sizes). Without `extended` only uncompressed 8- and 24-bit rows are accepted.
// With `extended` and `alpha`, a format that carries alpha (a usable alpha mask with bit
// fields, 64-bit rows) is laid out for four bytes a pixel.
int32_t CheckHeader(const BmpHeader& header, bool extended, bool alpha, LoadLayout* layout);

}  // namespace pixlet

#endif  // PIXLET_HEADER_H
