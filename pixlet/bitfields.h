// 16- and 32-bit rows whose colours lie in bit fields: the checks on the masks, the scaling of
// each field to 8 bits, and the row routines that unpack such rows into blue, green, red
// (and alpha).
#ifndef PIXLET_BITFIELDS_H
#define PIXLET_BITFIELDS_H

#include <stdint.h>

#include "rows.h"

namespace pixlet {

// BMP_OK when the red, green and blue masks are each one non-empty run of bits inside a pixel
// of `bitCount` bits, and no two masks (the alpha mask too, unless it is empty) share a bit;
// else BMP_ERR_FORMAT.
int32_t CheckMasks(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, uint16_t bitCount);

// True when `alpha` is a non-empty run of bits inside a pixel of `bitCount` bits.
bool UsableAlphaMask(uint32_t alpha, uint16_t bitCount);

// A field of width n scaled to 8 bits: round(v * 255 / (2^n - 1)), halves rounded up. For
// 1 <= n <= 32 and v < 2^n.
uint8_t ScaleField(uint32_t v, uint32_t n);

// One checked colour field: v = (pixel >> shift) & ((1 << bits) - 1).
struct BitField {
    uint32_t shift;
    uint32_t bits;
};

// How one load unpacks its pixels, chosen once from the checked masks: the fields in the order
// of the pixel buffer's bytes (blue, green, red, and alpha when it is kept) and, for fields of
// up to 8 bits, each field's values scaled through a table.
struct FieldFormat {
    BitField field[4];
    uint8_t scale[4][256];
};

// Fills `format` for the masks, given as blue, green, red and alpha (0: alpha dropped), and
// returns the row routine that unpacks `bitCount`-bit rows with it into three bytes a pixel,
// or four with alpha; the routine takes `format` as its context.
// The common layouts (5-6-5, 5-5-5, 1-5-5-5, 8-8-8 and 8-8-8-8, blue in the low bits or red)
// get a routine of their own, whose shifts are constants.
RowRoutine ChooseFieldRoutine(const uint32_t masks[4], uint16_t bitCount, FieldFormat* format);

// The same with the routine that takes any masks: for any layout it gives the bytes that
// ChooseFieldRoutine's routine gives.
RowRoutine ChooseGenericFieldRoutine(const uint32_t masks[4], uint16_t bitCount,
                                     FieldFormat* format);

}  // namespace pixlet

#endif  // PIXLET_BITFIELDS_H
