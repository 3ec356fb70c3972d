// Compressed pixel data (RLE, Huffman) read from the file through the staging buffer.
#ifndef PIXLET_STREAM_H
#define PIXLET_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "bmp_layout.h"
#include "file_io.h"
#include "pixlet.h"

namespace pixlet {

// One load's pairing of a compressed stream's rows (bottom row first) with image rows, chosen
// once.
struct StreamTransfer {
    uint8_t* image;       // the image row that pairs with the stream's first row
    ptrdiff_t imageStep;  // to the image row that pairs with the next one
    int32_t width;
    int32_t height;
    int32_t bits;      // RLE: 8, 4 or 24 (bits per pixel); Huffman: 1
    uint32_t limit;    // bytes of stream that may be read; 0: up to the file's end
    bool checkLength;  // a stream that ends before its end of bitmap is an error
    uint8_t* staging;  // kStagingSize bytes
};

// The stream through the staging buffer: whole staging buffers are read, and the few bytes
// of an escape, an absolute run or a code that straddle the end of one move to the front of the
// next.
struct StreamReader {
    FileReader& reader;
    uint8_t* buffer;
    uint32_t at;
    uint32_t have;
    uint32_t left;  // bytes the stream may still read
    int32_t status;

    // Makes `need` bytes (at most 260) available at `at` if the stream holds them; returns how
    // many are, up to `need`.
    uint32_t Ensure(uint32_t need) {
        uint32_t ready = have - at;
        return ready >= need ? need : Refill(need);
    }

    uint32_t Refill(uint32_t need) {
        uint32_t ready = have - at;
        if (status != BMP_OK || reader.ended || left == 0) return ready < need ? ready : need;
        for (uint32_t i = 0; i < ready; ++i)
            buffer[i] = buffer[at + i];  // forward: no overlap harm
        uint32_t room = (uint32_t)kStagingSize - ready;
        uint32_t ask = room < left ? room : left;
        uint32_t got = 0;
        status = ReadBytes(reader, buffer + ready, ask, &got);
        left -= got;
        at = 0;
        have = ready + got;
        return have < need ? have : need;
    }
};

}  // namespace pixlet

#endif  // PIXLET_STREAM_H
