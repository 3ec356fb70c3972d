// Reading a BMP file's headers (parse) and deciding how its pixels are laid out (check).
#ifndef PIXLET_HEADER_H
#define PIXLET_HEADER_H

#include <stdint.h>

#include "file_io.h"

namespace pixlet {

// What the reader takes from the file header and the 40- or 12-byte header after it.
struct BmpHeader {
    uint32_t offBits;      // bfOffBits
    uint32_t headerSize;   // 40 (info header) or 12 (core header)
    int32_t width;
    int32_t height;        // as stored: negative in a top-down info-header file
    uint16_t bitCount;
    uint32_t compression;  // BI_RGB for a core header
    uint32_t clrUsed;      // 0 for a core header
};

// How the pixels of an accepted file are laid out, from the checked header.
struct LoadLayout {
    int32_t width;
    int32_t height;          // positive
    bool topDown;            // the file stores its top row first
    int32_t bytesPerPixel;   // 1 or 3, in the file and in the pixel buffer
    int32_t stride;          // bytes per file row, padding included
    uint32_t pixelBytes;     // width * height * bytesPerPixel
    uint32_t paletteEntries; // entries the file holds (8-bit only), 0 to 256
    uint32_t entrySize;      // 4 after an info header, 3 after a core header
    uint32_t rowsOffset;     // file offset of the first row
    uint32_t paletteOffset;  // file offset of the palette: the headers' end
};

// Reads the file header, the size word and the rest of the header. Returns BMP_OK,
// BMP_ERR_FORMAT (no "BM", a header size other than 40 or 12, the file ends inside the
// headers) or BMP_ERR_READ. After "BM" fails nothing more is read.
int32_t ReadHeaders(FileReader& reader, BmpHeader* header);

// Applies the limits before anything is allocated. Returns BMP_OK, BMP_ERR_DEPTH (a bit count
// other than 8 or 24) or BMP_ERR_FORMAT (compressed rows, impossible or overflowing sizes).
int32_t CheckHeader(const BmpHeader& header, LoadLayout* layout);

}  // namespace pixlet

#endif  // PIXLET_HEADER_H
