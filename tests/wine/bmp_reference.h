// Fixture files for the Wine tests, laid out by the BMP model (bmp_model.h), and what LoadBMP
// must deliver from them and SaveBMP must write.
#ifndef PIXLET_TESTS_WINE_BMP_REFERENCE_H
#define PIXLET_TESTS_WINE_BMP_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bmp_model.h"
#include "files.h"
#include "option_record.h"

using Bytes = bmpmodel::Bytes;
using pixtest::ReadWholeFile;
using pixtest::WriteWholeFile;

// A picture as a pixel buffer holds it: `height` rows of `width` pixels, unpadded, row 0
// first; 1 byte (palette index) or 3 bytes (blue, green, red) per pixel.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int bytesPerPixel = 1;
    Bytes pixels;
    uint8_t palette[768] = {};  // red, green, blue per entry
};

// A picture whose every row and pixel differs, and a palette with distinct components.
Picture MakePicture(int32_t width, int32_t height, int bytesPerPixel, uint32_t seed);

// How a fixture file of an 8- or 24-bit picture is laid out. Picture row r is stored as file
// row r (bottom-up order as the file stores it); with topDown the height is written negated,
// rows unchanged.
struct FileSpec {
    uint32_t headerSize = bmpmodel::kInfoHeader;
    uint16_t bitCount = 8;
    uint32_t clrUsed = 0;
    int paletteEntries = 256;  // entries present in the file
    uint32_t offBits = 0;      // 0: right after the palette
    bool topDown = false;
    size_t truncateTo = SIZE_MAX;  // the file's length after cutting; SIZE_MAX: uncut
};

Bytes BuildBmp(const FileSpec& spec, const Picture& picture);

// The pixel buffer LoadBMP must deliver for a file built from `picture` with `spec`.
Bytes ExpectedLoadPixels(const FileSpec& spec, const Picture& picture, bool flip);
// The descriptor palette LoadBMP must deliver: the file's entries (missing ones zero),
// complemented when inversion is on.
Bytes ExpectedLoadPalette(const Picture& picture, int entriesRead, bool invert);

// The exact file SaveBMP must write for `source` (pixels, palette) at depth `depth`.
Bytes ExpectedSave(const Picture& source, int depth, const pixtest::Options& options);

uint32_t GetLE32(const Bytes& b, size_t at);
uint16_t GetLE16(const Bytes& b, size_t at);

#endif
