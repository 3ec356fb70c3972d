// 64-bit rows: four signed 16-bit values a pixel (blue, green, red, alpha), fixed point with 13
// fraction bits (s2.13), the colours in linear light.
#ifndef PIXLET_LINEAR_H
#define PIXLET_LINEAR_H

#include <stdint.h>

#include "rows.h"

namespace pixlet {

// Each pixel's colours into 8-bit sRGB blue, green, red: each value clamped to 0..1 (0..8192),
// then the standard transfer curve, rounded to the nearest step; the alpha value dropped.
void LinearRows64(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                  ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
// The same with alpha kept as a fourth byte: clamped to 0..1 and scaled linearly,
// round(a * 255 / 8192) with halves rounded up.
void LinearRows64Alpha(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                       ptrdiff_t destinationStep, int32_t pixels, int32_t rows,
                       const void* context);

}  // namespace pixlet

#endif  // PIXLET_LINEAR_H
