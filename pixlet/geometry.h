// Size arithmetic shared by the reader and the writer, in forms that cannot overflow.
#ifndef PIXLET_GEOMETRY_H
#define PIXLET_GEOMETRY_H

#include <stdint.h>

#include "bmp_layout.h"

namespace pixlet {

// For a, b > 0: does a * b fit in 31 bits?
inline bool ProductFits(int32_t a, int32_t b) { return a <= kInt32Max / b; }

// Bytes of one file row: its bits rounded up to whole 32-bit words. For bitCount, width > 0;
// 0 when the row's bit length does not fit in 31 bits.
inline int32_t RowStride(int32_t bitCount, int32_t width) {
    if (width > (kInt32Max - 31) / bitCount) return 0;
    return ((bitCount * width + 31) >> 5) << 2;
}

}  // namespace pixlet

#endif  // PIXLET_GEOMETRY_H
