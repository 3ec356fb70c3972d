// Row transfer between a file and a pixel buffer through the staging buffer.
#ifndef PIXLET_ROWS_H
#define PIXLET_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "file_io.h"

namespace pixlet {

// A row routine converts `pixels` pixels in each of `rows` rows from `source` to
// `destination`. The steps are the distances from one row's start to the next, negative to
// walk backwards; the bytes between rows (row padding) are never touched. `context` is what
// the routine was chosen with (the bit-field routines' format), unused by the others.
typedef void (*RowRoutine)(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                           ptrdiff_t destinationStep, int32_t pixels, int32_t rows,
                           const void* context);

void CopyRows8(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void CopyRows24(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
// Three bytes s0 s1 s2 per source pixel into one little-endian word: 5-5-5 puts the top five
// bits of s0, s1, s2 into bits 10-14, 5-9, 0-4; 5-6-5 into bits 11-15, 5-10 (six), 0-4.
void PackRows555(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void PackRows565(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
// Palette indices of 1, 2 or 4 bits, the leftmost pixel in a byte's highest bits, into one
// byte each.
void UnpackRows1(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void UnpackRows2(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void UnpackRows4(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);

// The writer's routines for 1-, 4- and 32-bit files and for 32-bit sources. PackRows1 and
// PackRows4 pack 8-bit indices (each already known to fit) leftmost pixel first into a byte's
// highest bits, the unused low bits of a row's last byte zero. The 32-bit sources hold blue,
// green, red, alpha: the packers put each colour into its own field (red into bits 10-14 or
// 11-15, blue into bits 0-4), DropAlphaRows keeps blue, green, red, and ExpandRows24To32 adds
// alpha 255 to 24-bit pixels.
void PackRows1(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void PackRows4(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void CopyRows32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void ExpandRows24To32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                      ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void DropAlphaRows(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                   ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void* context);
void PackRows555From32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                       ptrdiff_t destinationStep, int32_t pixels, int32_t rows,
                       const void* context);
void PackRows565From32(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                       ptrdiff_t destinationStep, int32_t pixels, int32_t rows,
                       const void* context);

// One load's or save's pairing of file rows with image rows, chosen once.
struct RowTransfer {
    uint8_t* image;          // the image row that pairs with the file's first stored row
    ptrdiff_t imageStep;     // to the image row that pairs with the next stored row
    int32_t width;           // pixels per row
    int32_t height;          // rows
    int32_t imagePixelSize;  // bytes per pixel in the pixel buffer
    int32_t filePixelBits;   // bits per pixel in the file: 1, 2, 4 or a multiple of 8
    int32_t stride;          // bytes per file row, row padding included
    RowRoutine routine;
    const void* context;  // passed to the routine
    uint8_t* staging;     // kStagingSize bytes
    bool checkLength;     // reading: a file that ends before its last row is an error
};

// Reads every row. As many whole rows as fit move per read; a row longer than the staging
// buffer moves in pieces. Rows the file does not hold are zero, or with `checkLength` an
// error. Returns BMP_OK or BMP_ERR_READ.
int32_t ReadRows(FileReader& reader, const RowTransfer& transfer);

// Writes every row, with zero row padding. Returns BMP_OK or kErrWrite.
int32_t WriteRows(HANDLE file, const RowTransfer& transfer);

}  // namespace pixlet

#endif  // PIXLET_ROWS_H
