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

std::string NetpbmHeader(const char* magic, const BMPImage& image) {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "%s\n%ld %ld\n255\n", magic,
                                long(image.width), long(image.height));
    return std::string(header, std::size_t(n));
}

int BytesPerPixel(const BMPImage& image) {
    return image.bitsPerPixel == 8 ? 1 : image.bitsPerPixel == 32 ? 4 : 3;
}

// The stored row that is the `y`th from the top.
int32_t StoredRow(const BMPImage& image, bool flipped, int32_t y) {
    return flipped ? y : image.height - 1 - y;
}

// The stored row `r` as red, green, blue (and alpha when `channels` is 4) per pixel, into `o`;
// a 32-bit image's alpha is dropped for 3 channels, an opaque one added for 4.
void TopDownRow(const BMPImage& image, int32_t r, int channels, uint8_t* o) {
    const std::size_t bpp = std::size_t(BytesPerPixel(image));
    const uint8_t* row = image.pixels + std::size_t(r) * std::size_t(image.width) * bpp;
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

// What a Put function hands over, gathered into one buffer of `bytes`.
template <typename Put>
std::vector<uint8_t> Collect(uint64_t bytes, Put put) {
    std::vector<uint8_t> out;
    out.reserve(BufferBytes(bytes));
    put([&out](const uint8_t* data, std::size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    return out;
}

// The pieces go out one by one, but the whole file's size must still be one that this process
// can count and write (a 32-bit build writes files of up to 2 GiB): a larger one is refused
// before anything is written, as a buffer of that size is.
void CheckFileBytes(uint64_t bytes) { BufferBytes(bytes); }

}  // namespace

namespace pxtool {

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

bool PutRaw(const BMPImage& image, const ByteSink& sink) {
    CheckFileBytes(uint64_t(PixelBytes(image)) + (image.bitsPerPixel == 8 ? 768 : 0));
    if (!sink(image.pixels, PixelBytes(image))) return false;
    return image.bitsPerPixel != 8 || sink(image.palette, sizeof image.palette);
}

bool PutPpm(const BMPImage& image, bool flipped, const ByteSink& sink) {
    const std::string header = NetpbmHeader("P6", image);
    CheckFileBytes(header.size() + PixelCount(image) * 3);
    if (!sink(reinterpret_cast<const uint8_t*>(header.data()), header.size())) return false;
    std::vector<uint8_t> row(BufferBytes(uint64_t(image.width) * 3));
    for (int32_t y = 0; y < image.height; ++y) {
        TopDownRow(image, StoredRow(image, flipped, y), 3, row.data());
        if (!sink(row.data(), row.size())) return false;
    }
    return true;
}

std::vector<uint8_t> RawBytes(const BMPImage& image) {
    const std::size_t palette = image.bitsPerPixel == 8 ? sizeof image.palette : 0;
    return Collect(uint64_t(PixelBytes(image)) + palette,
                   [&](const ByteSink& sink) { return PutRaw(image, sink); });
}

std::vector<uint8_t> TopDownRgb(const BMPImage& image, bool flipped) {
    std::vector<uint8_t> out(BufferBytes(PixelCount(image) * 3));
    const std::size_t rowBytes = std::size_t(image.width) * 3;
    for (int32_t y = 0; y < image.height; ++y) {
        TopDownRow(image, StoredRow(image, flipped, y), 3, out.data() + std::size_t(y) * rowBytes);
    }
    return out;
}

std::vector<uint8_t> PpmBytes(const BMPImage& image, bool flipped) {
    return Collect(NetpbmHeader("P6", image).size() + PixelCount(image) * 3,
                   [&](const ByteSink& sink) { return PutPpm(image, flipped, sink); });
}

}  // namespace pxtool
