/*
 * Builds BMP files and descriptors for the codec tests, loads files through the in-memory kernel
 * and converts loaded images for comparison. A load starts from a descriptor of known values, so a
 * test can tell which fields were touched. The conversions bring every depth to one byte order,
 * the same one the PNG reference decoder gives.
 */
#include "bmp_fixture.h"

#include <string.h>

#include <stb/stb_image.h>

namespace fixture {

Bmp MakeBmp(uint16_t bitCount, int32_t width, int32_t height, uint32_t seed) {
    Bmp bmp;
    bmp.bitCount = bitCount;
    bmp.width = width;
    bmp.height = height;
    if (bitCount == 8) bmp.palette = TestPalette(256);
    bmp.rows = Pattern((size_t)bmp.RowBytes() * bmp.AbsHeight(), seed);
    return bmp;
}

// A file entry is stored blue, green, red, so bytes 2, 1 and 0 are taken in turn. The mask is
// XORed into every byte; an absent entry is 0, and 0 ^ mask is the mask itself, hence the initial
// fill. Entries past 256 are ignored.
Bytes DescriptorPalette(const std::vector<Colour>& file, uint8_t mask) {
    Bytes p(768, mask);
    for (size_t i = 0; i < file.size() && i < 256; ++i) {
        p[3 * i] = file[i][2] ^ mask;
        p[3 * i + 1] = file[i][1] ^ mask;
        p[3 * i + 2] = file[i][0] ^ mask;
    }
    return p;
}

// The marker is static, so `pixels` has the same non-null address in every call and two sentinels
// compare equal.
BMPImage Sentinel() {
    static uint8_t marker;
    BMPImage image;
    image.pixels = &marker;
    image.width = -7;
    image.height = -9;
    image.bitsPerPixel = 77;
    image.status = 99;
    for (int i = 0; i < 768; ++i) image.palette[i] = (uint8_t)(0x5A ^ i);
    return image;
}

// Leaves out `status`, which a refused load changes while the other fields must stay as they were.
bool SameDescriptor(const BMPImage& a, const BMPImage& b) {
    return a.pixels == b.pixels && a.width == b.width && a.height == b.height &&
           a.bitsPerPixel == b.bitsPerPixel && memcmp(a.palette, b.palette, 768) == 0;
}

void SetOptions(const pixtest::Options& options) {
    pixtest::ApplyOptions(options, [](uint32_t code, int32_t value) { ConfigBMP(code, value); });
}

void PutInput(const Bytes& bytes) {
    memkernel::Reset();
    memkernel::PutFile("in.bmp", bytes);
}

BMPImage LoadFile(Bytes file) {  // a copy: `file` may be one of the stand-in's files
    const memkernel::Faults faults = memkernel::GetFaults();
    PutInput(file);
    memkernel::GetFaults() = faults;
    BMPImage image = Sentinel();
    LoadBMP("in.bmp", &image);
    return image;
}

Bytes ToRgb(const BMPImage& image) {
    size_t n = (size_t)image.width * image.height;
    size_t size = (size_t)image.bitsPerPixel / 8;
    Bytes rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (image.bitsPerPixel == 8) {
            // An 8-bit pixel indexes the descriptor palette, which is already in red, green, blue
            // order.
            memcpy(&rgb[3 * i], &image.palette[3 * image.pixels[i]], 3);
        } else {
            rgb[3 * i] = image.pixels[size * i + 2];
            rgb[3 * i + 1] = image.pixels[size * i + 1];
            rgb[3 * i + 2] = image.pixels[size * i];
        }
    }
    return rgb;
}

Bytes ToRgba(const BMPImage& image) {
    size_t n = (size_t)image.width * image.height;
    if (image.bitsPerPixel != 32) {
        Bytes rgb = ToRgb(image), rgba(n * 4, 255);
        for (size_t i = 0; i < n; ++i) memcpy(&rgba[4 * i], &rgb[3 * i], 3);
        return rgba;
    }
    Bytes rgba(n * 4);
    for (size_t i = 0; i < n; ++i) {
        rgba[4 * i] = image.pixels[4 * i + 2];
        rgba[4 * i + 1] = image.pixels[4 * i + 1];
        rgba[4 * i + 2] = image.pixels[4 * i];
        rgba[4 * i + 3] = image.pixels[4 * i + 3];
    }
    return rgba;
}

Bytes ReferencePicture(const uint8_t* png, size_t size, int* width, int* height) {
    int n = 0;
    Bytes rgba;
    if (stbi_is_16_bit_from_memory(png, (int)size)) {
        uint16_t* wide = stbi_load_16_from_memory(png, (int)size, width, height, &n, 4);
        if (!wide) return rgba;
        rgba.resize((size_t)*width * *height * 4);
        for (size_t i = 0; i < rgba.size(); ++i) {
            // Adds half the divisor before dividing: v * 255 / 65535 + 1/2 equals (510 * v +
            // 65535) / 131070. So 128 gives 0 and 129 gives 1. The largest sum, 65535 * 511, fits
            // in 32 bits.
            rgba[i] = (uint8_t)(((uint32_t)wide[i] * 510 + 65535) / 131070);
        }
        stbi_image_free(wide);
        return rgba;
    }
    uint8_t* narrow = stbi_load_from_memory(png, (int)size, width, height, &n, 4);
    if (!narrow) return rgba;
    rgba.assign(narrow, narrow + (size_t)*width * *height * 4);
    stbi_image_free(narrow);
    return rgba;
}

}  // namespace fixture
