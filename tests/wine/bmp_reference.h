// An independent, deliberately plain model of the BMP layout, for the Wine tests: it builds
// fixture files and predicts what LoadBMP must deliver and what SaveBMP must write.
#ifndef PIXLET_TESTS_WINE_BMP_REFERENCE_H
#define PIXLET_TESTS_WINE_BMP_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kV4HeaderSize = 108;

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

int32_t Stride(int bitCount, int32_t width);

// How a fixture file is laid out. Picture row r is stored as file row r (bottom-up order as
// the file stores it); with topDown the height is written negated, rows unchanged. A bit
// count other than 8 and 24 gets rows of its own stride, filled from the picture's bytes.
struct FileSpec {
    char signature[2] = {'B', 'M'};
    uint32_t headerSize = kInfoHeaderSize;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    int paletteEntries = 256;      // entries present in the file
    uint32_t offBits = 0;          // 0: right after the palette
    bool topDown = false;
    bool overrideSize = false;     // write `width` and `height` instead of the picture's
    int32_t width = 0;
    int32_t height = 0;
    size_t truncateTo = SIZE_MAX;  // the file's length after cutting; SIZE_MAX: uncut
    uint8_t paddingByte = 0xEE;    // row padding in fixtures is not zero, to catch leaks
};

Bytes BuildBmp(const FileSpec& spec, const Picture& picture);

// The pixel buffer LoadBMP must deliver for a file built from `picture` with `spec`.
Bytes ExpectedLoadPixels(const FileSpec& spec, const Picture& picture, bool flip);
// The descriptor palette LoadBMP must deliver: the file's entries (missing ones zero),
// complemented when inversion is on.
Bytes ExpectedLoadPalette(const FileSpec& spec, const Picture& picture, int entriesRead,
                          bool invert);

struct SaveOptions {
    bool flip = false;
    bool invertPalette = false;
    bool writeHeaders = false;
    bool writePalette = false;
    bool padRows = false;
};

// The exact file SaveBMP must write for `source` (pixels, palette) at depth `depth`.
Bytes ExpectedSave(const Picture& source, int depth, const SaveOptions& options);

uint16_t Pack15(const uint8_t* s);
uint16_t Pack16(const uint8_t* s);

bool WriteWholeFile(const std::string& path, const Bytes& bytes);
bool ReadWholeFile(const std::string& path, Bytes* bytes);

uint32_t GetLE32(const Bytes& b, size_t at);
uint16_t GetLE16(const Bytes& b, size_t at);

#endif
