#include "image_files.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// A buffer size from a 64-bit product: one that no vector of this process can hold is
// refused the way a failed allocation is, never cut to size_t.
std::size_t BufferBytes(uint64_t bytes) {
    if (bytes > uint64_t(PTRDIFF_MAX)) throw std::bad_alloc();
    return std::size_t(bytes);
}

uint64_t PixelCount(const BMPImage& image) {
    return uint64_t(image.width) * uint64_t(image.height);
}

std::vector<uint8_t> NetpbmHeader(const char* magic, const BMPImage& image, uint64_t rest) {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "%s\n%ld %ld\n255\n", magic,
                                long(image.width), long(image.height));
    std::vector<uint8_t> out;
    out.reserve(BufferBytes(uint64_t(n) + rest));
    out.insert(out.end(), header, header + n);
    return out;
}

int BytesPerPixel(const BMPImage& image) {
    return image.bitsPerPixel == 8 ? 1 : image.bitsPerPixel == 32 ? 4 : 3;
}

// Appends red, green, blue (and alpha when `channels` is 4) per pixel, top row first, to
// `out`; a 32-bit image's alpha is dropped for 3 channels, an opaque one added for 4.
void AppendTopDown(const BMPImage& image, bool flipped, int channels, std::vector<uint8_t>& out) {
    const std::size_t bpp = std::size_t(BytesPerPixel(image));
    const std::size_t rowBytes = std::size_t(image.width) * bpp;
    const std::size_t start = out.size();
    out.resize(BufferBytes(uint64_t(start) + PixelCount(image) * uint64_t(channels)));
    uint8_t* o = out.data() + start;
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t r = flipped ? y : image.height - 1 - y;
        const uint8_t* row = image.pixels + std::size_t(r) * rowBytes;
        for (int32_t x = 0; x < image.width; ++x, o += channels) {
            if (bpp == 1) {
                const uint8_t* c = image.palette + 3 * row[x];
                o[0] = c[0], o[1] = c[1], o[2] = c[2];
            } else {
                const uint8_t* p = row + bpp * std::size_t(x);
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
            }
            if (channels == 4) o[3] = bpp == 4 ? row[4 * std::size_t(x) + 3] : 255;
        }
    }
}

}  // namespace

namespace pxtool {

uint32_t Crc32(uint32_t crc, const uint8_t* data, std::size_t size) {
    uLong c = crc;
    while (size > 0) {
        const uInt chunk = size > UINT_MAX ? UINT_MAX : uInt(size);
        c = crc32(c, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return uint32_t(c);
}

std::size_t PixelBytes(const BMPImage& image) {
    return std::size_t(image.width) * std::size_t(image.height) * std::size_t(BytesPerPixel(image));
}

std::string ImpossibleDescriptor(const BMPImage& image) {
    const bool depthKnown = image.bitsPerPixel == 8 || image.bitsPerPixel == 24 ||
                            image.bitsPerPixel == 32;
    const bool sidesFit = image.width >= 1 && image.height >= 1;
    const int bytes = BytesPerPixel(image);
    if (depthKnown && sidesFit &&
        uint64_t(image.width) * uint64_t(image.height) * bytes <= SIZE_MAX / 2 &&
        image.pixels != nullptr) {
        return std::string();
    }
    char why[160];
    std::snprintf(why, sizeof why,
                  "the plug-in returned an impossible image (width %ld, height %ld, %ld bits per "
                  "pixel, pixels %s)",
                  long(image.width), long(image.height), long(image.bitsPerPixel),
                  image.pixels != nullptr ? "set" : "none");
    return why;
}

std::string LoadLine(const BMPImage& image) {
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
    const std::size_t palette = image.bitsPerPixel == 8 ? sizeof image.palette : 0;
    std::vector<uint8_t> out;
    out.reserve(BufferBytes(uint64_t(PixelBytes(image)) + palette));
    out.insert(out.end(), image.pixels, image.pixels + PixelBytes(image));
    out.insert(out.end(), image.palette, image.palette + palette);
    return out;
}

std::vector<uint8_t> TopDownRgb(const BMPImage& image, bool flipped) {
    std::vector<uint8_t> out;
    AppendTopDown(image, flipped, 3, out);
    return out;
}

std::vector<uint8_t> PpmBytes(const BMPImage& image, bool flipped) {
    std::vector<uint8_t> out = NetpbmHeader("P6", image, PixelCount(image) * 3);
    AppendTopDown(image, flipped, 3, out);
    return out;
}

}  // namespace pxtool
