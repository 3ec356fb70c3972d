// RLE8 and RLE4 streams decoded into a buffer of 8-bit palette indices.
#ifndef PIXLET_RLE_H
#define PIXLET_RLE_H

#include <stddef.h>
#include <stdint.h>

#include "file_io.h"

namespace pixlet {

// One load's pairing of the stream's rows (bottom row first) with image rows, chosen once.
struct RleTransfer {
    uint8_t* image;       // the image row that pairs with the stream's first row
    ptrdiff_t imageStep;  // to the image row that pairs with the next one
    int32_t width;
    int32_t height;
    int32_t bits;      // 8 or 4
    uint32_t limit;    // bytes of stream that may be read; 0: up to the file's end
    uint8_t* staging;  // kStagingSize bytes
};

// Decodes the stream from the reader's position: runs, ends of line, the end of the bitmap,
// deltas and absolute runs. Whatever would fall outside the image is dropped; every pixel the
// stream does not set is cleared to index 0, so the buffer may hold anything beforehand. A
// stream that ends early ends the picture there. Returns BMP_OK or BMP_ERR_READ.
int32_t DecodeRle(FileReader& reader, const RleTransfer& transfer);

}  // namespace pixlet

#endif  // PIXLET_RLE_H
