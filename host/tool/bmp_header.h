// What a BMP file's headers say, read by the tool itself: how many pixels a load would
// allocate for, before the plug-in sees the file; the fields that name why a load failed;
// and the layout that `info` prints. Fields are assembled from bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pxtool {

constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr uint32_t kBmpCoreHeaderBytes = 12;  // 16-bit sides, no compression field
constexpr uint32_t kBmpOs2ShortHeaderBytes = 16;
constexpr uint32_t kBmpInfoHeaderBytes = 40;
constexpr uint32_t kBmpInfoMasksHeaderBytes = 52;
constexpr uint32_t kBmpInfoAlphaHeaderBytes = 56;
constexpr uint32_t kBmpOs2HeaderBytes = 64;
constexpr uint32_t kBmpV4HeaderBytes = 108;
constexpr uint32_t kBmpV5HeaderBytes = 124;
// The first bytes of a file that ReadBmpHeader looks at: the largest header, or a 40-byte
// one with the four masks after it.
constexpr std::size_t kBmpPeekBytes = kBmpFileHeaderBytes + kBmpV5HeaderBytes;

// Compression codes; in a 64-byte OS/2 header 3 is Huffman 1D and 4 RLE24.
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3, kBiJpeg = 4, kBiPng = 5,
                   kBiAlphaBitFields = 6;

enum class HeaderRead {
    kOk,
    kNoSignature,   // the file does not start with "BM"
    kEndsInHeader,  // the file ends before the fields its info header size promises
    kOddSize,       // an info header size below 16 other than 12: no fields known
};

struct BmpHeader {
    uint32_t fileSizeField = 0;  // bfSize
    uint32_t offBits = 0;        // bfOffBits
    uint32_t infoBytes = 0;      // the info header's own size field
    int32_t width = 0;           // as stored
    int32_t height = 0;          // as stored: negative for a top-down file
    uint32_t planes = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t compression = 0;  // 0 when the header has no such field
    uint32_t imageBytes = 0;   // biSizeImage
    uint32_t clrUsed = 0;
    // The colour masks: from the header (52 bytes and more, the OS/2 form aside) or after a
    // 40-byte header with bit fields; zero where the file has none.
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    uint32_t maskBytes = 0;  // masks stored after the info header: 0, 12 or 16
    uint32_t csType = 0;     // 108 and 124 bytes: the colour space's four letters
    uint32_t intent = 0;     // 124 bytes
    uint32_t profileData = 0, profileSize = 0;  // 124 bytes: from the info header's start
    // The whole info header, and the masks after it, were in the bytes read. The first 40
    // bytes (or the whole of a shorter header) suffice for kOk.
    bool complete = false;
};

// Parses the first `size` bytes of a file. `out` holds what could be read, also on failure
// (infoBytes once the file reaches it).
HeaderRead ParseBmpHeader(const uint8_t* bytes, std::size_t size, BmpHeader& out);

// Reads the first kBmpPeekBytes of `path` and parses them; `fileBytes` is the file's length.
// False when the file cannot be read; `read` is then left alone.
bool ReadBmpHeader(const std::string& path, HeaderRead& read, BmpHeader& out);
bool ReadBmpHeader(const std::string& path, HeaderRead& read, BmpHeader& out, uint64_t& fileBytes);

// |width| * |height|: the pixels a load of this header allocates for.
uint64_t PixelCount(const BmpHeader& header);

// How the pixel data of a parsed header lies in the file, as a reader that accepts it sees it.
struct BmpLayout {
    bool topDown = false;
    bool os2 = false;             // a 12-, 16- or 64-byte OS/2 header
    bool compressed = false;      // RLE8, RLE4, RLE24, Huffman 1D, JPEG or PNG data
    uint32_t paletteEntries = 0;  // entries the file holds for depths up to 8
    uint32_t entryBytes = 4;      // 3 after a core header
    uint64_t rowBytes = 0;        // a stored row, padded to 4 bytes (uncompressed)
    uint64_t rows = 0;            // |height|
    uint64_t pixelOffset = 0;     // where the pixel data starts
    uint64_t pixelBytes = 0;      // uncompressed: rows * rowBytes; else what the file holds
    uint64_t rowsInFile = 0;      // uncompressed: the whole rows the file holds
};

// The layout of `header` in a file of `fileBytes` bytes.
BmpLayout LayoutOf(const BmpHeader& header, uint64_t fileBytes);

// "BITMAPINFOHEADER", "OS/2 2.x header", "BITMAPV5HEADER", "unknown header".
std::string HeaderKind(uint32_t infoBytes);

// "none", "RLE8", "bit fields", "OS/2 Huffman 1D": what the code means in this header.
std::string CompressionName(const BmpHeader& header);

// "sRGB", "calibrated RGB", "linked profile", "embedded profile", "none" (no field).
std::string ColourSpaceName(const BmpHeader& header);

}  // namespace pxtool
