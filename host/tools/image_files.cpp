/*
 * Turns a loaded image into what the host prints or writes: a status line with a checksum, raw
 * bytes, or a binary PPM. Pixels are one byte each at 8 bits, with a palette, and are otherwise
 * taken as three bytes, with rows packed without padding. Both RawBytes and the checksum take
 * pixels first, then the palette.
 */
#include "image_files.h"

#include <cstdio>

namespace pxtool {

// Inverting on entry and exit lets calls chain: start with 0 and pass each result back in, and the
// final value is that of the joined data.
uint32_t Crc32(uint32_t crc, const uint8_t* data, std::size_t size) {
    static uint32_t table[256];
    // Entry 1 is nonzero once built, so it doubles as the flag that the table is filled.
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::size_t PixelBytes(const BMPImage& image) {
    return std::size_t(image.width) * std::size_t(image.height) *
           (image.bitsPerPixel == 8 ? 1 : 3);
}

std::string LoadLine(const BMPImage& image) {
    // Stays 0 for a failed load, whose pixels are not read.
    uint32_t crc = 0;
    if (image.status == BMP_OK) {
        crc = Crc32(crc, image.pixels, PixelBytes(image));
        if (image.bitsPerPixel == 8) crc = Crc32(crc, image.palette, sizeof image.palette);
    }
    char line[128];
    std::snprintf(line, sizeof line, "status=%ld width=%ld height=%ld bpp=%ld checksum=%08lX",
                  long(image.status), long(image.width), long(image.height),
                  long(image.bitsPerPixel), static_cast<unsigned long>(crc));
    return line;
}

std::vector<uint8_t> RawBytes(const BMPImage& image) {
    std::vector<uint8_t> out(image.pixels, image.pixels + PixelBytes(image));
    if (image.bitsPerPixel == 8) out.insert(out.end(), image.palette, image.palette + 768);
    return out;
}

std::vector<uint8_t> PpmBytes(const BMPImage& image, bool flipped) {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P6\n%ld %ld\n255\n", long(image.width),
                                long(image.height));
    std::vector<uint8_t> out(header, header + n);
    const std::size_t bpp = image.bitsPerPixel == 8 ? 1 : 3;
    const std::size_t rowBytes = std::size_t(image.width) * bpp;
    out.reserve(out.size() + std::size_t(image.width) * std::size_t(image.height) * 3);
    for (int32_t y = 0; y < image.height; ++y) {
        // PPM stores the top row first. Unflipped pixels start at the bottom, so with height 3, y
        // = 0 reads row 2.
        const int32_t r = flipped ? y : image.height - 1 - y;
        const uint8_t* row = image.pixels + std::size_t(r) * rowBytes;
        for (int32_t x = 0; x < image.width; ++x) {
            if (bpp == 1) {
                const uint8_t* c = image.palette + 3 * row[x];
                out.insert(out.end(), c, c + 3);
            } else {
                const uint8_t* p = row + 3 * x;
                // Pixels hold blue first, while PPM wants red first.
                out.push_back(p[2]);
                out.push_back(p[1]);
                out.push_back(p[0]);
            }
        }
    }
    return out;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered data, so a write error may show only here. Calling fclose first
    // closes the file even after a short write.
    return std::fclose(f) == 0 && ok;
}

}  // namespace pxtool
