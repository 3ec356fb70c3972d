// What pxhost and pxwin report and write about a loaded image: the load line, the raw buffer
// and a PPM of it (the other formats take a Picture, host/tool/formats). Every size is
// computed in 64 bits; a buffer that cannot be had throws std::bad_alloc, which the command
// reports as "not enough memory" for the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output_files.h"
#include "pixlet.h"

namespace pxtool {

// CRC-32 (the polynomial of zlib and PNG), continued from `crc`.
uint32_t Crc32(uint32_t crc, const uint8_t* data, std::size_t size);

// Bytes of the pixel buffer: width * height * 1 for 8-bit images, * 3 for 24-bit ones, * 4
// for 32-bit ones (blue, green, red, alpha). Only
// for a descriptor that ImpossibleDescriptor accepts, whose buffer fits in half the address
// space.
std::size_t PixelBytes(const BMPImage& image);

// Empty when a successful load's descriptor can be used: 8, 24 or 32 bits, sides of at least 1
// whose buffer fits in half the address space, and a buffer. Otherwise what is wrong with it.
std::string ImpossibleDescriptor(const BMPImage& image);

// "status=S width=W height=H bpp=B checksum=XXXXXXXX": the checksum is the CRC-32 of the
// pixel buffer, continued over the 768 palette bytes of an 8-bit image; 00000000 unless the
// load succeeded.
std::string LoadLine(const BMPImage& image);

// The pixel buffer as LoadBMP left it, then the palette of an 8-bit image.
std::vector<uint8_t> RawBytes(const BMPImage& image);

// Red, green, blue per pixel, top row first. Without flip the buffer is bottom-up like the file.
std::vector<uint8_t> TopDownRgb(const BMPImage& image, bool flipped);

// A binary P6 picture, top row first.
std::vector<uint8_t> PpmBytes(const BMPImage& image, bool flipped);

// The bytes of RawBytes and PpmBytes handed to `sink` a row at a time (the raw buffer whole),
// so that a picture being written is never held twice; false as soon as the sink refuses a
// piece. A file too large for this process to write throws std::bad_alloc first, as its
// buffer would.
bool PutRaw(const BMPImage& image, const ByteSink& sink);
bool PutPpm(const BMPImage& image, bool flipped, const ByteSink& sink);

}  // namespace pxtool
