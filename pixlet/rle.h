// RLE8 and RLE4 streams decoded into a buffer of 8-bit palette indices, and OS/2 RLE24 streams
// into blue, green, red.
#ifndef PIXLET_RLE_H
#define PIXLET_RLE_H

#include <stddef.h>
#include <stdint.h>

#include "stream.h"

namespace pixlet {

// Decodes the stream from the reader's position: runs, ends of line, the end of the bitmap,
// deltas and absolute runs (RLE24: a run's value and an absolute run's pixels are three bytes
// each, blue, green, red). Whatever would fall outside the image is dropped; every pixel the
// stream does not set is cleared to 0, so the buffer may hold anything beforehand. A stream
// that ends early ends the picture there, or with `checkLength` fails. Returns BMP_OK or
// BMP_ERR_READ.
int32_t DecodeRle(FileReader& reader, const StreamTransfer& transfer);

}  // namespace pixlet

#endif  // PIXLET_RLE_H
