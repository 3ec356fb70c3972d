#include "bmp_header.h"

#include <cstdio>

namespace pxtool {

namespace {

// Offsets in the file: the file header, then the info header.
constexpr std::size_t kInfoSizeAt = kBmpFileHeaderBytes;
constexpr std::size_t kWidthAt = kBmpFileHeaderBytes + 4;
constexpr std::size_t kCoreHeightAt = kBmpFileHeaderBytes + 6;
constexpr std::size_t kCoreBitsAt = kBmpFileHeaderBytes + 10;
constexpr std::size_t kHeightAt = kBmpFileHeaderBytes + 8;
constexpr std::size_t kBitsAt = kBmpFileHeaderBytes + 14;
constexpr std::size_t kCompressionAt = kBmpFileHeaderBytes + 16;
// The smallest info header with 32-bit sides (OS/2's, up to the bit count).
constexpr uint32_t kShortestInfoHeader = 16;

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

uint64_t Magnitude(int32_t value) {
    // Through 64 bits: -INT32_MIN does not fit in 32.
    const int64_t wide = value;
    return uint64_t(wide < 0 ? -wide : wide);
}

}  // namespace

HeaderRead ParseBmpHeader(const uint8_t* bytes, std::size_t size, BmpHeader& out) {
    out = BmpHeader{};
    if (size < 2 || bytes[0] != 'B' || bytes[1] != 'M') return HeaderRead::kNoSignature;
    if (size < kInfoSizeAt + 4) return HeaderRead::kEndsInHeader;
    out.infoBytes = U32(bytes + kInfoSizeAt);
    if (out.infoBytes == kBmpCoreHeaderBytes) {
        if (size < kBmpFileHeaderBytes + kBmpCoreHeaderBytes) return HeaderRead::kEndsInHeader;
        out.width = int32_t(U16(bytes + kWidthAt));
        out.height = int32_t(U16(bytes + kCoreHeightAt));
        out.bitsPerPixel = U16(bytes + kCoreBitsAt);
        return HeaderRead::kOk;
    }
    if (out.infoBytes < kShortestInfoHeader) return HeaderRead::kOddSize;
    // The whole info header up to its 40 bytes; a shorter one (OS/2's) ends early, and what
    // it lacks reads as 0.
    const uint32_t basic = out.infoBytes < kBmpInfoHeaderBytes ? out.infoBytes
                                                               : kBmpInfoHeaderBytes;
    if (size < kBmpFileHeaderBytes + basic) return HeaderRead::kEndsInHeader;
    out.width = int32_t(U32(bytes + kWidthAt));
    out.height = int32_t(U32(bytes + kHeightAt));
    out.bitsPerPixel = U16(bytes + kBitsAt);
    if (kBmpFileHeaderBytes + basic >= kCompressionAt + 4) {
        out.compression = U32(bytes + kCompressionAt);
    }
    return HeaderRead::kOk;
}

bool ReadBmpHeader(const std::string& path, HeaderRead& read, BmpHeader& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t bytes[kBmpPeekBytes];
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    read = ParseBmpHeader(bytes, n, out);
    return true;
}

uint64_t PixelCount(const BmpHeader& header) {
    return Magnitude(header.width) * Magnitude(header.height);
}

}  // namespace pxtool
