#include "rows.h"

#include "bmp_layout.h"
#include "pixlet.h"

namespace pixlet {

namespace {

// A row longer than the staging buffer moves in pieces of this many pixels; the last piece of
// a row also carries its padding (at most 3 bytes), so the room for that is kept free. Below
// 8 bits a piece is a whole number of bytes.
constexpr int32_t kMaxRowPadding = 3;
int32_t PiecePixels(int32_t filePixelBits) {
    return (kStagingSize - kMaxRowPadding) * 8 / filePixelBits;
}

int32_t RowsPerChunk(const RowTransfer& t) {
    int32_t rows = kStagingSize / t.stride;
    return rows > t.height ? t.height : rows;
}

}  // namespace

void CopyRows8(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        CopyBytes(destination + r * destinationStep, source + r * sourceStep, (uint32_t)pixels);
    }
}

void CopyRows24(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        CopyBytes(destination + r * destinationStep, source + r * sourceStep,
                  (uint32_t)pixels * 3);
    }
}

namespace {

// Three source bytes into one 16-bit word, as the sum of one table entry per byte: the
// entries of a byte hold its bits at their place in the word (5-5-5: s0 into bits 10-14, s1
// into 5-9, s2 into 0-4; 5-6-5: s0 into 11-15, six bits of s1 into 5-10, s2 into 0-4). The
// second word of a pair has tables of its own, shifted into the high half, so that two
// pixels become one 32-bit store with no shifting in the loop: about six instructions a
// pixel on i386.
struct PackTables {
    uint32_t low[3][256];
    uint32_t high[3][256];
};

constexpr PackTables MakePackTables(bool sixBitGreen) {
    PackTables t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t field[3] = {sixBitGreen ? (v & 0xF8) << 8 : (v & 0xF8) << 7,
                             sixBitGreen ? (v & 0xFC) << 3 : (v & 0xF8) << 2, v >> 3};
        for (int k = 0; k < 3; ++k) {
            t.low[k][v] = field[k];
            t.high[k][v] = field[k] << 16;
        }
    }
    return t;
}

constexpr PackTables kPack555 = MakePackTables(false);
constexpr PackTables kPack565 = MakePackTables(true);

// Every target of the codec (i386, x86-64) is little-endian, so a 32-bit store writes a
// word's low byte first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packing loop stores words");
inline void Store32(uint8_t* p, uint32_t v) {
    __builtin_memcpy(p, &v, 4);
}

void PackRow(const PackTables& t, const uint8_t* s, uint8_t* d, int32_t pixels) {
    const uint8_t* pairsEnd = s + (pixels & ~1) * 3;
    for (; s != pairsEnd; s += 6, d += 4) {
        Store32(d, t.low[0][s[0]] | t.low[1][s[1]] | t.low[2][s[2]] | t.high[0][s[3]] |
                       t.high[1][s[4]] | t.high[2][s[5]]);
    }
    if (pixels & 1) {
        uint32_t word = t.low[0][s[0]] | t.low[1][s[1]] | t.low[2][s[2]];
        d[0] = (uint8_t)word;
        d[1] = (uint8_t)(word >> 8);
    }
}

}  // namespace

void PackRows555(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        PackRow(kPack555, source + r * sourceStep, destination + r * destinationStep, pixels);
    }
}

void PackRows565(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        PackRow(kPack565, source + r * sourceStep, destination + r * destinationStep, pixels);
    }
}

namespace {

template <int kBits>
void UnpackRows(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                ptrdiff_t destinationStep, int32_t pixels, int32_t rows) {
    constexpr int kPerByte = 8 / kBits;
    constexpr uint32_t kIndex = (1u << kBits) - 1;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        int32_t x = 0;
        for (; x + kPerByte <= pixels; x += kPerByte, ++s) {
            uint32_t byte = *s;
            for (int k = 0; k < kPerByte; ++k) {
                *d++ = (uint8_t)((byte >> (8 - kBits * (k + 1))) & kIndex);
            }
        }
        for (int k = 0; x < pixels; ++x, ++k) {
            *d++ = (uint8_t)((*s >> (8 - kBits * (k + 1))) & kIndex);
        }
    }
}

}  // namespace

void UnpackRows1(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    UnpackRows<1>(source, sourceStep, destination, destinationStep, pixels, rows);
}
void UnpackRows2(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    UnpackRows<2>(source, sourceStep, destination, destinationStep, pixels, rows);
}
void UnpackRows4(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    UnpackRows<4>(source, sourceStep, destination, destinationStep, pixels, rows);
}

// Both loops step the image pointer only while rows remain: after the last chunk (or row) one
// more step would point before the pixel buffer when the rows are paired in reverse, or past
// its end otherwise, and forming such a pointer is undefined even if it is never used.
int32_t ReadRows(FileReader& reader, const RowTransfer& t) {
    uint8_t* image = t.image;
    if (t.stride <= kStagingSize) {
        int32_t chunk = RowsPerChunk(t);
        for (int32_t left = t.height; left > 0;) {
            if (chunk > left) chunk = left;
            int32_t ret = ReadBytes(reader, t.staging, (uint32_t)(chunk * t.stride), nullptr);
            if (ret) return ret;
            t.routine(t.staging, t.stride, image, t.imageStep, t.width, chunk, t.context);
            left -= chunk;
            if (left > 0) image += t.imageStep * chunk;
        }
        return BMP_OK;
    }
    int32_t piece = PiecePixels(t.filePixelBits);
    for (int32_t row = 0; row < t.height; ++row) {
        for (int32_t done = 0; done < t.width;) {
            int32_t pixels = t.width - done < piece ? t.width - done : piece;
            // Every piece but the last of a row ends on a whole byte; the last takes the rest
            // of the row, its padding included.
            int32_t bytes = done + pixels == t.width ? t.stride - done * t.filePixelBits / 8
                                                     : pixels * t.filePixelBits / 8;
            int32_t ret = ReadBytes(reader, t.staging, (uint32_t)bytes, nullptr);
            if (ret) return ret;
            t.routine(t.staging, 0, image + done * t.imagePixelSize, 0, pixels, 1, t.context);
            done += pixels;
        }
        if (row + 1 < t.height) image += t.imageStep;
    }
    return BMP_OK;
}

int32_t WriteRows(HANDLE file, const RowTransfer& t) {
    const uint8_t* image = t.image;
    if (t.stride <= kStagingSize) {
        int32_t chunk = RowsPerChunk(t);
        // The routines never store into the row padding, so it stays zero for every chunk.
        ClearBytes(t.staging, (uint32_t)(chunk * t.stride));
        for (int32_t left = t.height; left > 0;) {
            if (chunk > left) chunk = left;
            t.routine(image, t.imageStep, t.staging, t.stride, t.width, chunk, t.context);
            int32_t ret = WriteBytes(file, t.staging, (uint32_t)(chunk * t.stride));
            if (ret) return ret;
            left -= chunk;
            if (left > 0) image += t.imageStep * chunk;
        }
        return BMP_OK;
    }
    int32_t piece = PiecePixels(t.filePixelBits);
    int32_t filePixelSize = t.filePixelBits / 8;
    int32_t padding = t.stride - t.width * filePixelSize;
    for (int32_t row = 0; row < t.height; ++row) {
        for (int32_t done = 0; done < t.width;) {
            int32_t pixels = t.width - done < piece ? t.width - done : piece;
            int32_t bytes = pixels * filePixelSize;
            t.routine(image + done * t.imagePixelSize, 0, t.staging, 0, pixels, 1, t.context);
            if (done + pixels == t.width) {
                ClearBytes(t.staging + bytes, (uint32_t)padding);
                bytes += padding;
            }
            int32_t ret = WriteBytes(file, t.staging, (uint32_t)bytes);
            if (ret) return ret;
            done += pixels;
        }
        if (row + 1 < t.height) image += t.imageStep;
    }
    return BMP_OK;
}

}  // namespace pixlet
