/*
 * Reads the headers of a BMP file byte by byte and works out from them where palette and pixels
 * lie. ReadBmpHeader fetches the first bytes of a file and passes them to ParseBmpHeader, which
 * checks the length before each group of fields and leaves the later, optional ones to
 * TakeLaterFields. LayoutOf then combines the parsed header with the file's length. The name
 * functions turn codes into text, taking into account that a code's meaning can depend on the
 * header's size.
 */
#include "bmp_header.h"

#include <sys/stat.h>

#include <cstdio>

namespace pxtool {

namespace {

// Offsets in the file: the file header, then the info header.
constexpr std::size_t kFileSizeAt = 2;
constexpr std::size_t kOffBitsAt = 10;
constexpr std::size_t kInfoSizeAt = kBmpFileHeaderBytes;
constexpr std::size_t kWidthAt = kBmpFileHeaderBytes + 4;
// The core header has 16-bit sides, so its fields move forward: height is at byte 20 and bits per
// pixel at 24, against 22 and 28 in the longer headers. Only the width starts at the same place.
constexpr std::size_t kCoreHeightAt = kBmpFileHeaderBytes + 6;
constexpr std::size_t kCorePlanesAt = kBmpFileHeaderBytes + 8;
constexpr std::size_t kCoreBitsAt = kBmpFileHeaderBytes + 10;
constexpr std::size_t kHeightAt = kBmpFileHeaderBytes + 8;
constexpr std::size_t kPlanesAt = kBmpFileHeaderBytes + 12;
constexpr std::size_t kBitsAt = kBmpFileHeaderBytes + 14;
constexpr std::size_t kCompressionAt = kBmpFileHeaderBytes + 16;
constexpr std::size_t kImageBytesAt = kBmpFileHeaderBytes + 20;
constexpr std::size_t kClrUsedAt = kBmpFileHeaderBytes + 32;
constexpr std::size_t kMasksAt = kBmpFileHeaderBytes + 40;  // in the header or after it
constexpr std::size_t kCsTypeAt = kBmpFileHeaderBytes + 56;
constexpr std::size_t kIntentAt = kBmpFileHeaderBytes + 108;
constexpr std::size_t kProfileDataAt = kBmpFileHeaderBytes + 112;
constexpr std::size_t kProfileSizeAt = kBmpFileHeaderBytes + 116;

constexpr uint32_t kCsCalibratedRgb = 0;
// The letters read from the highest byte down. As the field is stored low byte first, the file
// itself holds "BGRs".
constexpr uint32_t kCsSrgb = 0x73524742;      // 'sRGB'
constexpr uint32_t kCsWindows = 0x57696E20;   // 'Win '
constexpr uint32_t kCsLinked = 0x4C494E4B;    // 'LINK'
constexpr uint32_t kCsEmbedded = 0x4D424544;  // 'MBED'

// Built from single bytes, so neither the alignment of `p` nor the byte order of the machine
// matters. The caller makes sure that the bytes are there.
uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

uint64_t Magnitude(int32_t value) {
    // Through 64 bits: -INT32_MIN does not fit in 32.
    const int64_t wide = value;
    return uint64_t(wide < 0 ? -wide : wide);
}

bool IsBitFields(uint32_t compression) {
    return compression == kBiBitFields || compression == kBiAlphaBitFields;
}

// The fields past the first 40 bytes, and the masks after a 40-byte bit-field header.
void TakeLaterFields(const uint8_t* bytes, std::size_t size, BmpHeader& out) {
    const uint32_t info = out.infoBytes;
    // Only a header of exactly 40 bytes has masks behind it; longer ones hold them inside. Both
    // cases put them at byte 54, so one set of reads serves for both.
    if (info == kBmpInfoHeaderBytes && IsBitFields(out.compression)) {
        out.maskBytes = out.compression == kBiAlphaBitFields ? 16 : 12;
    }
    // A 40-byte header with alpha bit fields needs 14 + 40 + 16 = 70 bytes. This one check covers
    // all reads below; if it fails, the later fields stay 0 and the caller still gets kOk.
    // ReadBmpHeader supplies at most 138 bytes, so an info header above 124 bytes is not complete
    // there.
    out.complete = size >= kBmpFileHeaderBytes + info + out.maskBytes;
    if (!out.complete) return;
    // The 64-byte OS/2 header is longer than 52 bytes but has other fields at this place.
    const bool masksInHeader = info >= kBmpInfoMasksHeaderBytes && info != kBmpOs2HeaderBytes;
    if (masksInHeader || out.maskBytes != 0) {
        out.red = U32(bytes + kMasksAt);
        out.green = U32(bytes + kMasksAt + 4);
        out.blue = U32(bytes + kMasksAt + 8);
        if (info >= kBmpInfoAlphaHeaderBytes || out.maskBytes == 16) {
            out.alpha = U32(bytes + kMasksAt + 12);
        }
    }
    if (info >= kBmpV4HeaderBytes) out.csType = U32(bytes + kCsTypeAt);
    if (info >= kBmpV5HeaderBytes) {
        out.intent = U32(bytes + kIntentAt);
        out.profileData = U32(bytes + kProfileDataAt);
        out.profileSize = U32(bytes + kProfileSizeAt);
    }
}

}  // namespace

HeaderRead ParseBmpHeader(const uint8_t* bytes, std::size_t size, BmpHeader& out) {
    out = BmpHeader{};
    if (size < 2 || bytes[0] != 'B' || bytes[1] != 'M') return HeaderRead::kNoSignature;
    // 18 bytes reach to the end of the info header's size field, on which all further reading
    // depends.
    if (size < kInfoSizeAt + 4) return HeaderRead::kEndsInHeader;
    out.fileSizeField = U32(bytes + kFileSizeAt);
    out.offBits = U32(bytes + kOffBitsAt);
    out.infoBytes = U32(bytes + kInfoSizeAt);
    if (out.infoBytes == kBmpCoreHeaderBytes) {
        if (size < kBmpFileHeaderBytes + kBmpCoreHeaderBytes) return HeaderRead::kEndsInHeader;
        // These 16-bit values are unsigned, so a core header cannot give a negative height and is
        // never top-down.
        out.width = int32_t(U16(bytes + kWidthAt));
        out.height = int32_t(U16(bytes + kCoreHeightAt));
        out.planes = U16(bytes + kCorePlanesAt);
        out.bitsPerPixel = U16(bytes + kCoreBitsAt);
        out.complete = true;
        return HeaderRead::kOk;
    }
    // 16 bytes are just enough for the size field, two 32-bit sides and the 16-bit planes and
    // depth. The 12-byte header has already returned above.
    if (out.infoBytes < kBmpOs2ShortHeaderBytes) return HeaderRead::kOddSize;
    // The whole info header up to its 40 bytes; a shorter one (OS/2's) ends early, and what
    // it lacks reads as 0.
    const uint32_t basic = out.infoBytes < kBmpInfoHeaderBytes ? out.infoBytes
                                                               : kBmpInfoHeaderBytes;
    if (size < kBmpFileHeaderBytes + basic) return HeaderRead::kEndsInHeader;
    out.width = int32_t(U32(bytes + kWidthAt));
    out.height = int32_t(U32(bytes + kHeightAt));
    out.planes = U16(bytes + kPlanesAt);
    out.bitsPerPixel = U16(bytes + kBitsAt);
    if (basic == kBmpInfoHeaderBytes) {
        out.compression = U32(bytes + kCompressionAt);
        out.imageBytes = U32(bytes + kImageBytesAt);
        out.clrUsed = U32(bytes + kClrUsedAt);
    }
    TakeLaterFields(bytes, size, out);
    return HeaderRead::kOk;
}

bool ReadBmpHeader(const std::string& path, HeaderRead& read, BmpHeader& out, uint64_t& fileBytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t bytes[kBmpPeekBytes];
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
    // A short read is no failure: a file of 20 bytes goes to the parser, which tells how far it
    // got. Only a read error returns false, and it has to be asked for before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    struct stat st;
    // If the length cannot be asked for, the count of bytes read stands in for it.
    fileBytes = stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : n;
    read = ParseBmpHeader(bytes, n, out);
    return true;
}

bool ReadBmpHeader(const std::string& path, HeaderRead& read, BmpHeader& out) {
    uint64_t fileBytes = 0;
    return ReadBmpHeader(path, read, out, fileBytes);
}

uint64_t PixelCount(const BmpHeader& header) {
    // Each side is at most 2^31, so the product is at most 2^62 and fits.
    return Magnitude(header.width) * Magnitude(header.height);
}

BmpLayout LayoutOf(const BmpHeader& h, uint64_t fileBytes) {
    BmpLayout l;
    l.topDown = h.height < 0;
    l.os2 = h.infoBytes == kBmpCoreHeaderBytes || h.infoBytes == kBmpOs2ShortHeaderBytes ||
            h.infoBytes == kBmpOs2HeaderBytes;
    l.compressed = h.compression != kBiRgb && !IsBitFields(h.compression);
    // In the 64-byte OS/2 header code 3 means Huffman data, which IsBitFields has just taken for
    // plain rows.
    if (h.infoBytes == kBmpOs2HeaderBytes && h.compression == kBiBitFields) l.compressed = true;
    l.entryBytes = h.infoBytes == kBmpCoreHeaderBytes ? 3 : 4;
    const uint64_t headersEnd = kBmpFileHeaderBytes + uint64_t(h.infoBytes) + h.maskBytes;
    // Indexed rows: biClrUsed entries when it gives 1 to 256, else one per index; other
    // depths may carry biClrUsed entries too, which the rows do not wait for.
    const bool indexed = h.bitsPerPixel >= 1 && h.bitsPerPixel <= 8;
    uint64_t entries = indexed ? uint64_t(1) << h.bitsPerPixel : 0;
    if (h.clrUsed >= 1 && h.clrUsed <= 256) entries = h.clrUsed;
    // The palette cannot run into the pixels. With headers ending at 54 and pixels at 118, (118 -
    // 54) / 4 leaves 16 entries, even if the depth calls for 256. An offset that does not lie past
    // the headers sets no limit.
    if (h.offBits > headersEnd && (h.offBits - headersEnd) / l.entryBytes < entries) {
        entries = (h.offBits - headersEnd) / l.entryBytes;
    }
    l.paletteEntries = uint32_t(entries);
    const uint64_t paletteEnd = headersEnd + (indexed ? entries * l.entryBytes : 0);
    // An offset that falls short of the palette's end is not followed. With offset 0, a 40-byte
    // header and 256 entries, the pixels start at 54 + 1024 = 1078.
    l.pixelOffset = h.offBits > paletteEnd ? h.offBits : paletteEnd;
    l.rows = Magnitude(h.height);
    // Rounds the bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    l.rowBytes = (Magnitude(h.width) * h.bitsPerPixel + 31) / 32 * 4;
    const uint64_t held = fileBytes > l.pixelOffset ? fileBytes - l.pixelOffset : 0;
    if (l.compressed) {
        l.pixelBytes = held;
    } else {
        l.pixelBytes = l.rows * l.rowBytes;
        // Division drops a row that is cut off: 100 bytes with rows of 16 hold 6. A width or depth
        // of 0 gives empty rows, hence the test before dividing. The next line leaves out bytes
        // that follow the last row.
        l.rowsInFile = l.rowBytes == 0 ? 0 : held / l.rowBytes;
        if (l.rowsInFile > l.rows) l.rowsInFile = l.rows;
    }
    return l;
}

std::string HeaderKind(uint32_t infoBytes) {
    // Matches exact sizes only. ParseBmpHeader accepts others too: 24 bytes can parse as kOk and
    // still be "unknown header" here.
    switch (infoBytes) {
        case kBmpCoreHeaderBytes:
            return "BITMAPCOREHEADER";
        case kBmpOs2ShortHeaderBytes:
            return "OS/2 2.x short header";
        case kBmpInfoHeaderBytes:
            return "BITMAPINFOHEADER";
        case kBmpInfoMasksHeaderBytes:
            return "BITMAPV2INFOHEADER";
        case kBmpInfoAlphaHeaderBytes:
            return "BITMAPV3INFOHEADER";
        case kBmpOs2HeaderBytes:
            return "OS/2 2.x header";
        case kBmpV4HeaderBytes:
            return "BITMAPV4HEADER";
        case kBmpV5HeaderBytes:
            return "BITMAPV5HEADER";
    }
    return "unknown header";
}

std::string CompressionName(const BmpHeader& h) {
    // Asked first, because codes 3 and 4 have their own meaning in this header; its other codes go
    // on to the common list.
    if (h.infoBytes == kBmpOs2HeaderBytes) {
        if (h.compression == kBiBitFields) return "OS/2 Huffman 1D";
        if (h.compression == kBiJpeg) return "OS/2 RLE24";
    }
    switch (h.compression) {
        case kBiRgb:
            return "none";
        case kBiRle8:
            return "RLE8";
        case kBiRle4:
            return "RLE4";
        case kBiBitFields:
            return "bit fields";
        case kBiJpeg:
            return "embedded JPEG";
        case kBiPng:
            return "embedded PNG";
        case kBiAlphaBitFields:
            return "alpha bit fields";
    }
    return "code " + std::to_string(h.compression);
}

std::string ColourSpaceName(const BmpHeader& h) {
    if (h.infoBytes < kBmpV4HeaderBytes || h.infoBytes == kBmpOs2HeaderBytes) return "none";
    switch (h.csType) {
        case kCsCalibratedRgb:
            return "calibrated RGB";
        case kCsSrgb:
            return "sRGB";
        case kCsWindows:
            return "Windows default";
        case kCsLinked:
            return "linked profile";
        case kCsEmbedded:
            return "embedded profile";
    }
    char text[32];
    std::snprintf(text, sizeof text, "type %08X", unsigned(h.csType));
    return text;
}

}  // namespace pxtool
