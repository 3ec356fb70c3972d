// OS/2 Huffman 1D: the one-dimensional run-length code of facsimile (white and black runs, each
// row starting with white), of 1-bit rows, decoded into a buffer of 8-bit palette indices.
#ifndef PIXLET_HUFFMAN_H
#define PIXLET_HUFFMAN_H

#include <stdint.h>

#include "stream.h"

namespace pixlet {

// The index a white run sets; black runs set the other one.
constexpr uint8_t kWhiteIndex = 0;

// Decodes the stream from the reader's position, bits taken most significant first, rows
// bottom row first. An end of line (eleven or more zero bits and a one) may stand before each
// row; two in a row (the return to control) end the bitmap, and so does the last row. A run
// past the row's end is clipped, a row that an end of line cuts short keeps the rest cleared,
// and every pixel the stream does not reach is cleared to index 0. A stream that ends early
// ends the picture there, or with `checkLength` fails. Returns BMP_OK, BMP_ERR_FORMAT (a code
// that does not exist) or BMP_ERR_READ.
int32_t DecodeHuffman(FileReader& reader, const StreamTransfer& transfer);

}  // namespace pixlet

#endif  // PIXLET_HUFFMAN_H
