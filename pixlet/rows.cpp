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

// Reads `count` bytes of rows; with `checkLength` they must all be there.
int32_t ReadWhole(FileReader& reader, const RowTransfer& t, uint8_t* buffer, uint32_t count) {
    uint32_t got = 0;
    int32_t ret = ReadBytes(reader, buffer, count, &got);
    if (ret) return ret;
    return t.checkLength && got < count ? BMP_ERR_READ : BMP_OK;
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
        CopyBytes(destination + r * destinationStep, source + r * sourceStep, (uint32_t)pixels * 3);
    }
}

namespace {

// Three source bytes into one 16-bit word. 5-5-5: the top five bits of s0, s1, s2 into bits
// 10-14, 5-9, 0-4; 5-6-5: s0 into 11-15, six bits of s1 into 5-10, s2 into 0-4. Low() gives
// the first word of a pair, High() the second, already in the high half of a 32-bit store.
constexpr uint32_t Word555(uint32_t s0, uint32_t s1, uint32_t s2) {
    return ((s0 & 0xF8) << 7) | ((s1 & 0xF8) << 2) | (s2 >> 3);
}
constexpr uint32_t Word565(uint32_t s0, uint32_t s1, uint32_t s2) {
    return ((s0 & 0xF8) << 8) | ((s1 & 0xFC) << 3) | (s2 >> 3);
}

#if defined(__i386__)
// i386 code may use no vector registers, and shifting and masking each byte costs about 14
// instructions a pixel. Instead each byte indexes a table that holds its bits already in
// place, for either word of a pair: one table load and OR per byte, about 10 instructions
// a pixel with the bytes taken out of three 32-bit loads per four pixels.
struct PackTables {
    uint32_t low[3][256];
    uint32_t high[3][256];
};

constexpr PackTables MakePackTables(uint32_t (*word)(uint32_t, uint32_t, uint32_t)) {
    PackTables t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t field[3] = {word(v, 0, 0), word(0, v, 0), word(0, 0, v)};
        for (int k = 0; k < 3; ++k) {
            t.low[k][v] = field[k];
            t.high[k][v] = field[k] << 16;
        }
    }
    return t;
}

constexpr PackTables kTables555 = MakePackTables(Word555);
constexpr PackTables kTables565 = MakePackTables(Word565);

template <const PackTables& t>
struct Packer {
    static uint32_t Low(uint32_t s0, uint32_t s1, uint32_t s2) {
        return t.low[0][s0] | t.low[1][s1] | t.low[2][s2];
    }
    static uint32_t High(uint32_t s0, uint32_t s1, uint32_t s2) {
        return t.high[0][s0] | t.high[1][s1] | t.high[2][s2];
    }
};
typedef Packer<kTables555> Packer555;
typedef Packer<kTables565> Packer565;
#else
// Elsewhere (the native build) the shifts and masks vectorise and beat any table.
template <uint32_t (*word)(uint32_t, uint32_t, uint32_t)>
struct Packer {
    static uint32_t Low(uint32_t s0, uint32_t s1, uint32_t s2) { return word(s0, s1, s2); }
    static uint32_t High(uint32_t s0, uint32_t s1, uint32_t s2) { return word(s0, s1, s2) << 16; }
};
typedef Packer<Word555> Packer555;
typedef Packer<Word565> Packer565;
#endif

// Every target of the codec (i386, x86-64) is little-endian, so a 32-bit load of bytes
// b0 b1 b2 b3 gives b0 in bits 0-7, and a 32-bit store writes a word's low byte first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packing loop loads words");
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

template <class P>
void PackRow(const uint8_t* s, uint8_t* d, int32_t pixels) {
    int32_t i = 0;
    // Four pixels at a time: twelve source bytes in three loads, eight packed bytes in two
    // stores.
    for (; i + 4 <= pixels; i += 4, s += 12, d += 8) {
        uint32_t a = Load32(s), b = Load32(s + 4), c = Load32(s + 8);
        Store32(d, P::Low(a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF) |
                       P::High(a >> 24, b & 0xFF, (b >> 8) & 0xFF));
        Store32(d + 4, P::Low((b >> 16) & 0xFF, b >> 24, c & 0xFF) |
                           P::High((c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24));
    }
    for (; i < pixels; ++i, s += 3, d += 2) {
        uint32_t word = P::Low(s[0], s[1], s[2]);
        d[0] = (uint8_t)word;
        d[1] = (uint8_t)(word >> 8);
    }
}

}  // namespace

void PackRows555(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        PackRow<Packer555>(source + r * sourceStep, destination + r * destinationStep, pixels);
    }
}

void PackRows565(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        PackRow<Packer565>(source + r * sourceStep, destination + r * destinationStep, pixels);
    }
}

namespace {

// A 32-bit source pixel is blue, green, red, alpha: its third byte goes to the red field.
template <class P>
void PackRow32(const uint8_t* s, uint8_t* d, int32_t pixels) {
    int32_t i = 0;
    for (; i + 2 <= pixels; i += 2, s += 8, d += 4) {
        uint32_t a = Load32(s), b = Load32(s + 4);
        Store32(d, P::Low((a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF) |
                       P::High((b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF));
    }
    if (i < pixels) {
        uint32_t word = P::Low(s[2], s[1], s[0]);
        d[0] = (uint8_t)word;
        d[1] = (uint8_t)(word >> 8);
    }
}

template <int kBits>
void PackIndexRow(const uint8_t* s, uint8_t* d, int32_t pixels) {
    constexpr int kPerByte = 8 / kBits;
    int32_t x = 0;
    for (; x + kPerByte <= pixels; x += kPerByte, s += kPerByte) {
        uint32_t byte = 0;
        for (int k = 0; k < kPerByte; ++k) byte = (byte << kBits) | s[k];
        *d++ = (uint8_t)byte;
    }
    if (x < pixels) {
        uint32_t byte = 0;
        for (int k = 0; k < kPerByte; ++k, ++x) byte = (byte << kBits) | (x < pixels ? *s++ : 0);
        *d = (uint8_t)byte;
    }
}

void CopyRow32(const uint8_t* s, uint8_t* d, int32_t pixels) {
    CopyBytes(d, s, (uint32_t)pixels * 4);
}

void ExpandRow24To32(const uint8_t* s, uint8_t* d, int32_t pixels) {
    for (int32_t x = 0; x < pixels; ++x, s += 3, d += 4) {
        Store32(d, (uint32_t)s[0] | ((uint32_t)s[1] << 8) | ((uint32_t)s[2] << 16) | 0xFF000000u);
    }
}

void DropAlphaRow(const uint8_t* s, uint8_t* d, int32_t pixels) {
    for (int32_t x = 0; x < pixels; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

// A row routine from a conversion of one row.
template <void (*kRow)(const uint8_t*, uint8_t*, int32_t)>
void EachRow(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
             ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        kRow(source + r * sourceStep, destination + r * destinationStep, pixels);
    }
}

}  // namespace

void PackRows555From32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                       ptrdiff_t destinationStep, int32_t pixels, int32_t rows,
                       const void* context) {
    EachRow<PackRow32<Packer555>>(source, sourceStep, destination, destinationStep, pixels, rows,
                                  context);
}
void PackRows565From32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                       ptrdiff_t destinationStep, int32_t pixels, int32_t rows,
                       const void* context) {
    EachRow<PackRow32<Packer565>>(source, sourceStep, destination, destinationStep, pixels, rows,
                                  context);
}
void PackRows1(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    EachRow<PackIndexRow<1>>(source, sourceStep, destination, destinationStep, pixels, rows,
                             context);
}
void PackRows4(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    EachRow<PackIndexRow<4>>(source, sourceStep, destination, destinationStep, pixels, rows,
                             context);
}
void CopyRows32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    EachRow<CopyRow32>(source, sourceStep, destination, destinationStep, pixels, rows, context);
}
void ExpandRows24To32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                      ptrdiff_t destinationStep, int32_t pixels, int32_t rows,
                      const void* context) {
    EachRow<ExpandRow24To32>(source, sourceStep, destination, destinationStep, pixels, rows,
                             context);
}
void DropAlphaRows(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                   ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    EachRow<DropAlphaRow>(source, sourceStep, destination, destinationStep, pixels, rows, context);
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
            int32_t ret = ReadWhole(reader, t, t.staging, (uint32_t)(chunk * t.stride));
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
            int32_t ret = ReadWhole(reader, t, t.staging, (uint32_t)bytes);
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
    // Every piece but a row's last is a whole number of bytes, also below 8 bits a pixel.
    int32_t piece = PiecePixels(t.filePixelBits);
    int32_t padding = t.stride - (t.width * t.filePixelBits + 7) / 8;
    for (int32_t row = 0; row < t.height; ++row) {
        for (int32_t done = 0; done < t.width;) {
            int32_t pixels = t.width - done < piece ? t.width - done : piece;
            int32_t bytes = (pixels * t.filePixelBits + 7) / 8;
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
