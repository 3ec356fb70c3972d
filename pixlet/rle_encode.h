// RLE8 and RLE4 streams encoded from 8-bit palette indices, for the writer.
#ifndef PIXLET_RLE_ENCODE_H
#define PIXLET_RLE_ENCODE_H

#include <stddef.h>
#include <stdint.h>

#include "file_io.h"

namespace pixlet {

// One save's pairing of image rows with the stream's rows, chosen once.
struct RleSource {
    const uint8_t* image;  // the image row that becomes the stream's first row
    ptrdiff_t imageStep;   // to the image row that becomes the next one
    int32_t width;
    int32_t height;
};

// Each encoder writes every row as encoded runs of two or more pixels (RLE4: pixels that
// alternate between two indices) and absolute runs of the pixels between them, each row ended
// by an end of line and the stream by an end of bitmap. No row is longer than the same row
// written as encoded runs alone. RLE4 takes indices below 16.
struct RleEncoder {
    // The stream's length in bytes.
    uint64_t (*measure)(const RleSource& source);
    // Writes the stream through `staging` (kStagingSize bytes). Returns BMP_OK or kErrWrite.
    int32_t (*write)(HANDLE file, const RleSource& source, uint8_t* staging);
};

extern const RleEncoder kRle8Encoder;
extern const RleEncoder kRle4Encoder;

}  // namespace pixlet

#endif  // PIXLET_RLE_ENCODE_H
