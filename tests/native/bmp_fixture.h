// Test fixtures for the codec: BMP files from the test side's model (bmp_model.h), and
// helpers around the in-memory kernel stand-in.
#ifndef PIXLET_TESTS_BMP_FIXTURE_H
#define PIXLET_TESTS_BMP_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bmp_model.h"
#include "kernel_memory.h"
#include "option_record.h"
#include "pixlet.h"

namespace fixture {

using bmpmodel::Bmp;
using bmpmodel::Bytes;
using bmpmodel::Colour;
using bmpmodel::Cut;
using bmpmodel::Le16;
using bmpmodel::Le32;
using bmpmodel::OrderRows;
using bmpmodel::Pattern;
using bmpmodel::RleFile;
using bmpmodel::TestPalette;
using bmpmodel::WithField;

// An 8- or 24-bit file of w x h with patterned rows and, for 8 bits, a full palette.
Bmp MakeBmp(uint16_t bitCount, int32_t width, int32_t height, uint32_t seed = 1);

// The descriptor palette (red, green, blue) that a file palette gives, zero entries beyond it.
Bytes DescriptorPalette(const std::vector<Colour>& file, uint8_t mask = 0);

// A descriptor holding recognisable values in every field.
BMPImage Sentinel();
bool SameDescriptor(const BMPImage& a, const BMPImage& b);

// Sets every option as `options` gives it.
void SetOptions(const pixtest::Options& options);

// Resets the stand-in and stores `bytes` as "in.bmp".
void PutInput(const Bytes& bytes);

// Stores `file` as "in.bmp", keeping the faults set before, and loads it into a Sentinel().
BMPImage LoadFile(Bytes file);

// Image rows as red, green, blue bytes (alpha dropped).
Bytes ToRgb(const BMPImage& image);

// Image rows as red, green, blue, alpha bytes; alpha is 255 below 32 bits per pixel.
Bytes ToRgba(const BMPImage& image);

// A PNG picture as the reference decoder gives it: red, green, blue, alpha bytes, top row
// first. A picture of 16 bits per channel is brought to 8 by the same rule as a wide bit
// field, round(v * 255 / 65535), halves up. Empty when it does not decode.
Bytes ReferencePicture(const uint8_t* png, size_t size, int* width, int* height);

}  // namespace fixture

#endif  // PIXLET_TESTS_BMP_FIXTURE_H
