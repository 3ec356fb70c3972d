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

// Three source bytes into one 16-bit word.
inline uint32_t Pack555(uint32_t s0, uint32_t s1, uint32_t s2) {
    return ((s0 & 0xF8) << 7) | ((s1 & 0xF8) << 2) | (s2 >> 3);
}
inline uint32_t Pack565(uint32_t s0, uint32_t s1, uint32_t s2) {
    return ((s0 & 0xF8) << 8) | ((s1 & 0xFC) << 3) | (s2 >> 3);
}

// Every target of the codec (i386, x86-64) is little-endian, so a 32-bit load of bytes
// b0 b1 b2 b3 gives b0 in bits 0-7, and a 32-bit store writes a word's low byte first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packing loops load words");
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) {
    __builtin_memcpy(p, &v, 4);
}

template <uint32_t (*Pack)(uint32_t, uint32_t, uint32_t)>
void PackRow(const uint8_t* s, uint8_t* d, int32_t pixels) {
    int32_t i = 0;
    // Four pixels at a time: twelve source bytes in three loads, eight packed bytes in two
    // stores.
    for (; i + 4 <= pixels; i += 4, s += 12, d += 8) {
        uint32_t a = Load32(s), b = Load32(s + 4), c = Load32(s + 8);
        uint32_t p0 = Pack(a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF);
        uint32_t p1 = Pack(a >> 24, b & 0xFF, (b >> 8) & 0xFF);
        uint32_t p2 = Pack((b >> 16) & 0xFF, b >> 24, c & 0xFF);
        uint32_t p3 = Pack((c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
        Store32(d, p0 | (p1 << 16));
        Store32(d + 4, p2 | (p3 << 16));
    }
    for (; i < pixels; ++i, s += 3, d += 2) {
        uint32_t word = Pack(s[0], s[1], s[2]);
        d[0] = (uint8_t)word;
        d[1] = (uint8_t)(word >> 8);
    }
}

}  // namespace

void PackRows555(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        PackRow<Pack555>(source + r * sourceStep, destination + r * destinationStep, pixels);
    }
}

void PackRows565(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        PackRow<Pack565>(source + r * sourceStep, destination + r * destinationStep, pixels);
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
