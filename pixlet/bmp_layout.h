// The BMP file layout as pixlet reads and writes it. Every record is declared once, fields in
// file order, built from little-endian byte fields so that a record can be read and written
// as bytes on any host; sizes and offsets are checked at compile time.
#ifndef PIXLET_BMP_LAYOUT_H
#define PIXLET_BMP_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

namespace pixlet {

struct LE16 {
    uint8_t b[2];
};
struct LE32 {
    uint8_t b[4];
};
static_assert(sizeof(LE16) == 2 && sizeof(LE32) == 4, "byte fields have no padding");

inline uint16_t Get(const LE16& f) { return (uint16_t)(f.b[0] | (f.b[1] << 8)); }
inline uint32_t Get(const LE32& f) {
    return (uint32_t)f.b[0] | ((uint32_t)f.b[1] << 8) | ((uint32_t)f.b[2] << 16) |
           ((uint32_t)f.b[3] << 24);
}
inline void Set(LE16& f, uint32_t v) {
    f.b[0] = (uint8_t)v;
    f.b[1] = (uint8_t)(v >> 8);
}
inline void Set(LE32& f, uint32_t v) {
    f.b[0] = (uint8_t)v;
    f.b[1] = (uint8_t)(v >> 8);
    f.b[2] = (uint8_t)(v >> 16);
    f.b[3] = (uint8_t)(v >> 24);
}

struct BITMAPFILEHEADER {
    LE16 bfType;
    LE32 bfSize;
    LE16 bfReserved1;
    LE16 bfReserved2;
    LE32 bfOffBits;
};
static_assert(sizeof(BITMAPFILEHEADER) == 14, "file header is 14 bytes");
static_assert(offsetof(BITMAPFILEHEADER, bfSize) == 2, "bfSize");
static_assert(offsetof(BITMAPFILEHEADER, bfOffBits) == 10, "bfOffBits");

struct BITMAPINFOHEADER {
    LE32 biSize;
    LE32 biWidth;
    LE32 biHeight;
    LE16 biPlanes;
    LE16 biBitCount;
    LE32 biCompression;
    LE32 biSizeImage;
    LE32 biXPelsPerMeter;
    LE32 biYPelsPerMeter;
    LE32 biClrUsed;
    LE32 biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "info header is 40 bytes");
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4, "biWidth");
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14, "biBitCount");
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16, "biCompression");
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32, "biClrUsed");

// The info header's later forms extend it field by field: 52 bytes end after the three colour
// masks, 56 after the alpha mask, 108 (version 4) after the gamma values, 124 (version 5) after
// the profile fields. The second OS/2 format is 64 bytes (the info header and 24 bytes of its
// own) or cut to its first 16. All of them start like this record.
struct BITMAPV5HEADER {
    BITMAPINFOHEADER info;
    LE32 bV5RedMask;
    LE32 bV5GreenMask;
    LE32 bV5BlueMask;
    LE32 bV5AlphaMask;
    LE32 bV5CSType;
    uint8_t bV5Endpoints[36];
    LE32 bV5GammaRed;
    LE32 bV5GammaGreen;
    LE32 bV5GammaBlue;
    LE32 bV5Intent;
    LE32 bV5ProfileData;  // from the start of this header
    LE32 bV5ProfileSize;
    LE32 bV5Reserved;
};
static_assert(sizeof(BITMAPV5HEADER) == 124, "version 5 header is 124 bytes");
static_assert(offsetof(BITMAPV5HEADER, bV5RedMask) == 40, "bV5RedMask");
static_assert(offsetof(BITMAPV5HEADER, bV5AlphaMask) == 52, "bV5AlphaMask");
static_assert(offsetof(BITMAPV5HEADER, bV5CSType) == 56, "bV5CSType");
static_assert(offsetof(BITMAPV5HEADER, bV5ProfileData) == 112, "bV5ProfileData");

struct BITMAPCOREHEADER {
    LE32 bcSize;
    LE16 bcWidth;
    LE16 bcHeight;
    LE16 bcPlanes;
    LE16 bcBitCount;
};
static_assert(sizeof(BITMAPCOREHEADER) == 12, "core header is 12 bytes");
static_assert(offsetof(BITMAPCOREHEADER, bcBitCount) == 10, "bcBitCount");

// The three colour masks written after the info header of 15- and 16-bit output, and read
// after a 40-byte header with BI_BITFIELDS; BI_ALPHABITFIELDS adds the alpha mask.
struct BITMAPMASKS {
    LE32 redMask;
    LE32 greenMask;
    LE32 blueMask;
};
static_assert(sizeof(BITMAPMASKS) == 12, "masks are 12 bytes");
struct BITMAPALPHAMASKS {
    BITMAPMASKS colour;
    LE32 alphaMask;
};
static_assert(sizeof(BITMAPALPHAMASKS) == 16, "masks with alpha are 16 bytes");

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");

struct RGBTRIPLE {
    uint8_t rgbtBlue;
    uint8_t rgbtGreen;
    uint8_t rgbtRed;
};
static_assert(sizeof(RGBTRIPLE) == 3, "RGBTRIPLE is 3 bytes");

constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderSize = sizeof(BITMAPFILEHEADER);
constexpr uint32_t kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr uint32_t kCoreHeaderSize = sizeof(BITMAPCOREHEADER);
constexpr uint32_t kOs2ShortHeaderSize = 16;
constexpr uint32_t kInfoMasksHeaderSize = 52;
constexpr uint32_t kInfoAlphaHeaderSize = 56;
constexpr uint32_t kOs2HeaderSize = 64;
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = sizeof(BITMAPV5HEADER);
constexpr uint32_t kHeaderSizeField = 4;  // biSize / bcSize, read on its own
constexpr uint32_t kMasksSize = sizeof(BITMAPMASKS);
constexpr uint32_t kPaletteEntries = 256;
constexpr uint32_t kPaletteBytes = kPaletteEntries * sizeof(RGBQUAD);  // as written

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;  // Huffman 1D in a 64-byte OS/2 header
constexpr uint32_t BI_JPEG = 4;       // RLE24 in a 64-byte OS/2 header
constexpr uint32_t BI_PNG = 5;
constexpr uint32_t BI_ALPHABITFIELDS = 6;
constexpr uint32_t kWriterPelsPerMeter = 72;

constexpr uint32_t kMask555Red = 0x7C00, kMask555Green = 0x03E0, kMask555Blue = 0x001F;
constexpr uint32_t kMask888Red = 0xFF0000, kMask888Green = 0xFF00, kMask888Blue = 0xFF;
constexpr uint32_t kMask8888Alpha = 0xFF000000;
constexpr uint32_t kMask565Red = 0xF800, kMask565Green = 0x07E0, kMask565Blue = 0x001F;

// Every row moves between the file and the pixel buffer through a staging buffer this long.
constexpr int32_t kStagingSize = 51200;

constexpr int32_t kInt32Max = 0x7FFFFFFF;
constexpr int32_t kInt32Min = -kInt32Max - 1;

}  // namespace pixlet

#endif  // PIXLET_BMP_LAYOUT_H
