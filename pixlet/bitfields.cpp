#include "bitfields.h"

#include "bmp_layout.h"
#include "file_io.h"
#include "pixlet.h"

namespace pixlet {

namespace {

uint32_t LowestBit(uint32_t mask) {
    uint32_t shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// For a non-empty mask: true when its bits form one run.
bool Contiguous(uint32_t mask) {
    uint32_t run = mask >> LowestBit(mask);
    return (run & (run + 1)) == 0;
}

uint32_t FieldBits(uint32_t mask) {
    uint32_t run = mask >> LowestBit(mask);
    uint32_t bits = 0;
    for (; run; run >>= 1) ++bits;
    return bits;
}

// floor(y / (2^n - 1)) with shifts and adds only (i386 has no 64-bit divide instruction and
// the DLL links no runtime helper): y = hi * 2^n + lo = hi * (2^n - 1) + (hi + lo).
uint64_t DivideByAllOnes(uint64_t y, uint32_t n) {
    uint64_t ones = ((uint64_t)1 << n) - 1;
    uint64_t quotient = 0;
    while (y > ones) {
        uint64_t high = y >> n;
        quotient += high;
        y = high + (y & ones);
    }
    return y == ones ? quotient + 1 : quotient;
}

inline uint32_t Field(uint32_t pixel, const BitField& f) {
    return (pixel >> f.shift) & (uint32_t)((((uint64_t)1) << f.bits) - 1);
}

inline uint32_t Load16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "32-bit pixels are loaded whole");
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// Fields of up to 8 bits, through the tables; kOut 3 gives blue, green, red, 4 adds alpha.
template <uint32_t (*LoadPixel)(const uint8_t*), int kSize, int kOut>
void TableRows(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    const FieldFormat& f = *static_cast<const FieldFormat*>(context);
    uint32_t shift[kOut], mask[kOut];
    for (int k = 0; k < kOut; ++k) {
        shift[k] = f.field[k].shift;
        mask[k] = (1u << f.field[k].bits) - 1;
    }
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        for (int32_t x = 0; x < pixels; ++x, s += kSize, d += kOut) {
            uint32_t v = LoadPixel(s);
            for (int k = 0; k < kOut; ++k) d[k] = f.scale[k][(v >> shift[k]) & mask[k]];
        }
    }
}

// Any field wider than 8 bits: each value scaled as it comes.
template <uint32_t (*LoadPixel)(const uint8_t*), int kSize, int kOut>
void WideRows(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
              ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    const FieldFormat& f = *static_cast<const FieldFormat*>(context);
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        for (int32_t x = 0; x < pixels; ++x, s += kSize, d += kOut) {
            uint32_t v = LoadPixel(s);
            for (int k = 0; k < kOut; ++k) d[k] = ScaleField(Field(v, f.field[k]), f.field[k].bits);
        }
    }
}

template <uint32_t (*LoadPixel)(const uint8_t*), int kSize>
RowRoutine FieldRoutine(bool narrow, bool alpha) {
    if (alpha) return narrow ? TableRows<LoadPixel, kSize, 4> : WideRows<LoadPixel, kSize, 4>;
    return narrow ? TableRows<LoadPixel, kSize, 3> : WideRows<LoadPixel, kSize, 3>;
}

// Blue, green, red and alpha in the bytes of each 32-bit pixel, in that order: the pixel
// buffer takes the rows as they are.
void CopyRowsBgra(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                  ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        CopyBytes(destination + r * destinationStep, source + r * sourceStep, (uint32_t)pixels * 4);
    }
}

inline void Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// Blue, green and red in the low three bytes of each 32-bit pixel, the fourth ignored: the
// form of almost every 32-bit file. Four pixels at a time become three 32-bit stores
// (targets are little-endian, as the packing loops of the writer assume too).
void CopyRowsBgrx(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                  ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        int32_t x = 0;
        for (; x + 4 <= pixels; x += 4, s += 16, d += 12) {
            uint32_t p0 = Load32(s), p1 = Load32(s + 4), p2 = Load32(s + 8), p3 = Load32(s + 12);
            Store32(d, (p0 & 0xFFFFFF) | (p1 << 24));
            Store32(d + 4, ((p1 >> 8) & 0xFFFF) | (p2 << 16));
            Store32(d + 8, ((p2 >> 16) & 0xFF) | (p3 << 8));
        }
        for (; x < pixels; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

// The common layouts, their masks known when compiled: every shift and mask is a constant,
// and an 8-bit field skips its table, which holds each value as it is. The masks are blue,
// green, red and alpha (0: none), as ChooseFieldRoutine takes them.
template <uint32_t kMask>
inline uint8_t FixedField(uint32_t pixel, const uint8_t* scale) {
    constexpr uint32_t kShift = __builtin_ctz(kMask);
    constexpr uint32_t kOnes = kMask >> kShift;
    if constexpr (kOnes == 0xFF) {
        return (uint8_t)(pixel >> kShift);
    } else {
        return scale[(pixel >> kShift) & kOnes];
    }
}

template <uint32_t (*LoadPixel)(const uint8_t*), int kSize, uint32_t kBlue, uint32_t kGreen,
          uint32_t kRed, uint32_t kAlpha>
void FixedRows(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    const FieldFormat& f = *static_cast<const FieldFormat*>(context);
    constexpr int kOut = kAlpha != 0 ? 4 : 3;
    const uint8_t *blue = f.scale[0], *green = f.scale[1], *red = f.scale[2];
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        int32_t x = 0;
        if constexpr (kOut == 3) {
            // Four pixels at a time become three 32-bit stores.
            for (; x + 4 <= pixels; x += 4, s += 4 * kSize, d += 12) {
                const uint32_t p0 = LoadPixel(s), p1 = LoadPixel(s + kSize);
                Store32(d, (uint32_t)FixedField<kBlue>(p0, blue) |
                               (uint32_t)FixedField<kGreen>(p0, green) << 8 |
                               (uint32_t)FixedField<kRed>(p0, red) << 16 |
                               (uint32_t)FixedField<kBlue>(p1, blue) << 24);
                const uint32_t p2 = LoadPixel(s + 2 * kSize);
                Store32(d + 4, (uint32_t)FixedField<kGreen>(p1, green) |
                                   (uint32_t)FixedField<kRed>(p1, red) << 8 |
                                   (uint32_t)FixedField<kBlue>(p2, blue) << 16 |
                                   (uint32_t)FixedField<kGreen>(p2, green) << 24);
                const uint32_t p3 = LoadPixel(s + 3 * kSize);
                Store32(d + 8, (uint32_t)FixedField<kRed>(p2, red) |
                                   (uint32_t)FixedField<kBlue>(p3, blue) << 8 |
                                   (uint32_t)FixedField<kGreen>(p3, green) << 16 |
                                   (uint32_t)FixedField<kRed>(p3, red) << 24);
            }
        }
        for (; x < pixels; ++x, s += kSize, d += kOut) {
            const uint32_t v = LoadPixel(s);
            d[0] = FixedField<kBlue>(v, f.scale[0]);
            d[1] = FixedField<kGreen>(v, f.scale[1]);
            d[2] = FixedField<kRed>(v, f.scale[2]);
            if constexpr (kAlpha != 0) d[3] = FixedField<kAlpha>(v, f.scale[3]);
        }
    }
}

template <uint32_t kBlue, uint32_t kGreen, uint32_t kRed, uint32_t kAlpha>
void FixedRows16(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    FixedRows<Load16, 2, kBlue, kGreen, kRed, kAlpha>(source, sourceStep, destination,
                                                      destinationStep, pixels, rows, context);
}

template <uint32_t kBlue, uint32_t kGreen, uint32_t kRed, uint32_t kAlpha>
void FixedRows32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context) {
    FixedRows<Load32, 4, kBlue, kGreen, kRed, kAlpha>(source, sourceStep, destination,
                                                      destinationStep, pixels, rows, context);
}

struct FixedLayout {
    uint16_t bitCount;
    uint32_t masks[4];  // blue, green, red, alpha
    RowRoutine routine;
};

// 5-6-5 and 5-5-5 (with or without the top bit as alpha) with blue in the low bits or red,
// and 8-8-8 with or without alpha above them, blue in the low byte or red.
const FixedLayout kFixedLayouts[] = {
    {16, {0x001F, 0x07E0, 0xF800, 0}, FixedRows16<0x001F, 0x07E0, 0xF800, 0>},
    {16, {0xF800, 0x07E0, 0x001F, 0}, FixedRows16<0xF800, 0x07E0, 0x001F, 0>},
    {16, {0x001F, 0x03E0, 0x7C00, 0}, FixedRows16<0x001F, 0x03E0, 0x7C00, 0>},
    {16, {0x7C00, 0x03E0, 0x001F, 0}, FixedRows16<0x7C00, 0x03E0, 0x001F, 0>},
    {16, {0x001F, 0x03E0, 0x7C00, 0x8000}, FixedRows16<0x001F, 0x03E0, 0x7C00, 0x8000>},
    {16, {0x7C00, 0x03E0, 0x001F, 0x8000}, FixedRows16<0x7C00, 0x03E0, 0x001F, 0x8000>},
    {32, {kMask888Blue, kMask888Green, kMask888Red, 0}, CopyRowsBgrx},
    {32, {kMask888Blue, kMask888Green, kMask888Red, kMask8888Alpha}, CopyRowsBgra},
    {32,
     {kMask888Red, kMask888Green, kMask888Blue, 0},
     FixedRows32<kMask888Red, kMask888Green, kMask888Blue, 0>},
    {32,
     {kMask888Red, kMask888Green, kMask888Blue, kMask8888Alpha},
     FixedRows32<kMask888Red, kMask888Green, kMask888Blue, kMask8888Alpha>},
};

}  // namespace

int32_t CheckMasks(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, uint16_t bitCount) {
    uint32_t inside = bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    uint32_t colours[3] = {red, green, blue};
    uint32_t seen = 0;
    for (uint32_t mask : colours) {
        if (mask == 0 || (mask & ~inside) || !Contiguous(mask) || (mask & seen)) {
            return BMP_ERR_FORMAT;
        }
        seen |= mask;
    }
    if (alpha != 0 && (alpha & seen)) return BMP_ERR_FORMAT;
    return BMP_OK;
}

bool UsableAlphaMask(uint32_t alpha, uint16_t bitCount) {
    uint32_t inside = bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    return alpha != 0 && !(alpha & ~inside) && Contiguous(alpha);
}

uint8_t ScaleField(uint32_t v, uint32_t n) {
    // round(255v / m) = floor((510v + m) / 2m) = floor(floor((510v + m) / m) / 2)
    uint64_t ones = ((uint64_t)1 << n) - 1;
    return (uint8_t)(DivideByAllOnes((uint64_t)v * 510 + ones, n) >> 1);
}

RowRoutine ChooseGenericFieldRoutine(const uint32_t masks[4], uint16_t bitCount,
                                     FieldFormat* format) {
    bool alpha = masks[3] != 0;
    bool narrow = true;
    for (int k = 0; k < (alpha ? 4 : 3); ++k) {
        BitField& f = format->field[k];
        f.shift = LowestBit(masks[k]);
        f.bits = FieldBits(masks[k]);
        if (f.bits > 8) {
            narrow = false;
            continue;
        }
        for (uint32_t v = 0; v < (1u << f.bits); ++v) format->scale[k][v] = ScaleField(v, f.bits);
    }
    if (bitCount == 16) return FieldRoutine<Load16, 2>(narrow, alpha);
    return FieldRoutine<Load32, 4>(narrow, alpha);
}

RowRoutine ChooseFieldRoutine(const uint32_t masks[4], uint16_t bitCount, FieldFormat* format) {
    const RowRoutine generic = ChooseGenericFieldRoutine(masks, bitCount, format);
    for (const FixedLayout& layout : kFixedLayouts) {
        if (layout.bitCount == bitCount && layout.masks[0] == masks[0] &&
            layout.masks[1] == masks[1] && layout.masks[2] == masks[2] &&
            layout.masks[3] == masks[3]) {
            return layout.routine;
        }
    }
    return generic;
}

}  // namespace pixlet
