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
//
// A stream is either measured, then encoded again as it is written, or held in a block and
// written from there. A held stream is its tokens from the block's start, except the indices
// of long absolute runs, which stay in the source image: references to them are stored from
// the block's end backwards, the first run's last.
struct RleHeld {
    uint8_t* block;       // RleWorstLength(source) bytes
    uint32_t tokens;      // bytes of tokens from the block's start
    uint32_t references;  // references below the block's end
    uint32_t length;      // the stream's length
};

struct RleEncoder {
    // The stream's length in bytes.
    uint64_t (*measure)(const RleSource& source);
    // Encodes the stream into held->block and fills in the rest of `held`.
    void (*hold)(const RleSource& source, RleHeld* held);
    // Write the stream through `staging` (kStagingSize bytes): writeHeld from what hold kept,
    // write encoding it again. Each returns BMP_OK or kErrWrite.
    int32_t (*writeHeld)(HANDLE file, const RleSource& source, const RleHeld& held,
                         uint8_t* staging);
    int32_t (*write)(HANDLE file, const RleSource& source, uint8_t* staging);
};

// The longest stream either encoder gives for `source`: two bytes a pixel (the cost of encoded
// runs of one pixel, which no row exceeds), two for each end of line and for the end of bitmap.
// A held stream takes no more of its block than the stream's length.
uint64_t RleWorstLength(const RleSource& source);

extern const RleEncoder kRle8Encoder;
extern const RleEncoder kRle4Encoder;

}  // namespace pixlet

#endif  // PIXLET_RLE_ENCODE_H
