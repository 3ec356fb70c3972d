#include "bmp_fixture.h"

#include <string.h>

namespace fixture {

namespace {

void Put16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace

Bytes Bmp::Build() const {
    uint32_t paletteBytes = (uint32_t)palette.size() * EntrySize();
    uint32_t rowsAt = 14 + headerSize + paletteBytes + gap;
    Bytes b;
    b.push_back((uint8_t)signature[0]);
    b.push_back((uint8_t)signature[1]);
    Put32(b, (uint32_t)(rowsAt + Stride() * AbsHeight()));
    Put32(b, 0);
    Put32(b, autoOffBits ? rowsAt : offBits);
    Put32(b, headerSize);
    if (headerSize == 12) {
        Put16(b, (uint32_t)width);
        Put16(b, (uint32_t)height);
        Put16(b, planes);
        Put16(b, bitCount);
    } else {
        Put32(b, (uint32_t)width);
        Put32(b, (uint32_t)height);
        Put16(b, planes);
        Put16(b, bitCount);
        Put32(b, compression);
        Put32(b, 0);  // biSizeImage
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, clrUsed);
        Put32(b, 0);
        while (b.size() < 14 + headerSize) b.push_back(0);
    }
    for (const Colour& c : palette) {
        b.insert(b.end(), c.begin(), c.end());
        if (EntrySize() == 4) b.push_back(0x77);  // the reserved byte, which readers ignore
    }
    b.insert(b.end(), gap, 0xDD);
    size_t rowBytes = (size_t)RowBytes();
    for (size_t at = 0; at + rowBytes <= rows.size() && rowBytes; at += rowBytes) {
        b.insert(b.end(), rows.begin() + at, rows.begin() + at + rowBytes);
        b.insert(b.end(), (size_t)Stride() - rowBytes, padByte);
    }
    return b;
}

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = (uint8_t)(x >> 16);
    }
    return b;
}

std::vector<Colour> TestPalette(size_t n) {
    std::vector<Colour> p(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = Colour{(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 7 + 3)};
    }
    return p;
}

Bmp MakeBmp(uint16_t bitCount, int32_t width, int32_t height, uint32_t seed) {
    Bmp bmp;
    bmp.bitCount = bitCount;
    bmp.width = width;
    bmp.height = height;
    if (bitCount == 8) bmp.palette = TestPalette(256);
    bmp.rows = Pattern((size_t)bmp.RowBytes() * bmp.AbsHeight(), seed);
    return bmp;
}

Bytes OrderRows(const Bytes& stored, size_t rowBytes, bool reversed) {
    if (!reversed) return stored;
    Bytes out;
    for (size_t end = stored.size(); end >= rowBytes && rowBytes; end -= rowBytes) {
        out.insert(out.end(), stored.begin() + (end - rowBytes), stored.begin() + end);
    }
    return out;
}

Bytes DescriptorPalette(const std::vector<Colour>& file, uint8_t mask) {
    Bytes p(768, mask);
    for (size_t i = 0; i < file.size() && i < 256; ++i) {
        p[3 * i] = file[i][2] ^ mask;
        p[3 * i + 1] = file[i][1] ^ mask;
        p[3 * i + 2] = file[i][0] ^ mask;
    }
    return p;
}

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

bool SameDescriptor(const BMPImage& a, const BMPImage& b) {
    return a.pixels == b.pixels && a.width == b.width && a.height == b.height &&
           a.bitsPerPixel == b.bitsPerPixel && memcmp(a.palette, b.palette, 768) == 0;
}

void SetOptions(bool flip, bool invert, bool headers, bool palette, bool pad) {
    ConfigBMP(BMP_OPT_FLIP, flip);
    ConfigBMP(BMP_OPT_INVERT_PALETTE, invert);
    ConfigBMP(BMP_OPT_WRITE_HEADERS, headers);
    ConfigBMP(BMP_OPT_WRITE_PALETTE, palette);
    ConfigBMP(BMP_OPT_PAD_ROWS, pad);
}

void PutInput(const Bytes& bytes) {
    memkernel::Reset();
    memkernel::PutFile("in.bmp", bytes);
}

Bytes ToRgb(const BMPImage& image) {
    size_t n = (size_t)image.width * image.height;
    Bytes rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (image.bitsPerPixel == 8) {
            memcpy(&rgb[3 * i], &image.palette[3 * image.pixels[i]], 3);
        } else {
            rgb[3 * i] = image.pixels[3 * i + 2];
            rgb[3 * i + 1] = image.pixels[3 * i + 1];
            rgb[3 * i + 2] = image.pixels[3 * i];
        }
    }
    return rgb;
}

uint32_t Le32(const Bytes& b, size_t at) {
    return (uint32_t)Le16(b, at) | ((uint32_t)Le16(b, at + 2) << 16);
}
uint16_t Le16(const Bytes& b, size_t at) {
    return (uint16_t)(b.at(at) | (b.at(at + 1) << 8));
}

}  // namespace fixture
