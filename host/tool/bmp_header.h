// What a BMP file's headers say, read by the tool itself: how many pixels a load would
// allocate for, before the plug-in sees the file, and the fields that name why a load failed.
// Fields are assembled from bytes; only the file header and the first fields of the info
// header are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pxtool {

constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr uint32_t kBmpCoreHeaderBytes = 12;  // 16-bit sides, no compression field
constexpr uint32_t kBmpInfoHeaderBytes = 40;
// The first bytes of a file that ReadBmpHeader looks at.
constexpr std::size_t kBmpPeekBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;

enum class HeaderRead {
    kOk,
    kNoSignature,   // the file does not start with "BM"
    kEndsInHeader,  // the file ends before the fields its info header size promises
    kOddSize,       // an info header size below 16 other than 12: no fields known
};

struct BmpHeader {
    uint32_t infoBytes = 0;  // the info header's own size field
    int32_t width = 0;       // as stored
    int32_t height = 0;      // as stored: negative for a top-down file
    uint32_t bitsPerPixel = 0;
    uint32_t compression = 0;  // 0 when the header has no such field
};

// Parses the first `size` bytes of a file. `out` holds what could be read, also on failure
// (infoBytes once the file reaches it).
HeaderRead ParseBmpHeader(const uint8_t* bytes, std::size_t size, BmpHeader& out);

// Reads the first kBmpPeekBytes of `path` and parses them. False when the file cannot be
// read; `read` is then left alone.
bool ReadBmpHeader(const std::string& path, HeaderRead& read, BmpHeader& out);

// |width| * |height|: the pixels a load of this header allocates for.
uint64_t PixelCount(const BmpHeader& header);

}  // namespace pxtool
