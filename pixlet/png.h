// The PNG stream that a BI_PNG file holds as its pixel data, decoded into the pixel buffer:
// chunks with their CRCs, the header, palette and transparency chunks, the image data through
// the codec's own inflate, the row filters, and the samples converted to the buffer's depth.
#ifndef PIXLET_PNG_H
#define PIXLET_PNG_H

#include <stddef.h>
#include <stdint.h>

#include "file_io.h"

namespace pixlet {

// What one load asks of the stream.
struct PngTransfer {
    int32_t width;        // the BMP header's; the stream's header must give the same
    int32_t height;       // positive
    bool topRowLast;      // image row 0 gets the stream's last row (the bottom of the picture)
    bool readAlpha;       // pictures with transparency become blue, green, red, alpha
    bool checkLength;     // a stream that ends early is BMP_ERR_READ
    uint8_t paletteMask;  // XORed into every palette component (0 or 0xFF)
    uint8_t* staging;     // kStagingSize bytes, for the file's pieces
};

// What the stream gave.
struct PngPicture {
    uint8_t* pixels;        // allocated by DecodePng; the caller frees it, on failure too
    int32_t bytesPerPixel;  // 1 (palette indices), 3 (blue, green, red) or 4 (with alpha)
    uint8_t* palette;       // 768 bytes the caller provides, set for 1 byte per pixel
};

// Decodes the stream from the reader's position, reading it in order up to its IEND chunk.
// Palette pictures, and grey ones as indices into a grey palette, give 1 byte per pixel;
// colour gives 3 bytes; a picture with an alpha channel or a tRNS chunk gives 4 with
// `readAlpha`, else 3 (colour types with alpha) or as without the chunk. 16-bit samples are
// rounded to 8 bits. Adam7-interlaced streams are read as well.
// Returns BMP_OK; BMP_ERR_FORMAT (a broken stream: signature, chunk order or lengths, a CRC,
// the zlib data or its Adler-32, the filters, a header whose size differs from the BMP's,
// too little or too much image data); BMP_ERR_MEMORY; BMP_ERR_READ (a failed read, or with
// `checkLength` a stream that ends early). Without `checkLength` a stream that ends after its
// image data began gives BMP_OK with the rows (pixels, if interlaced) decoded so far and the
// rest cleared; one that ends before gives BMP_ERR_FORMAT.
int32_t DecodePng(FileReader& reader, const PngTransfer& transfer, PngPicture* picture);

}  // namespace pixlet

#endif  // PIXLET_PNG_H
