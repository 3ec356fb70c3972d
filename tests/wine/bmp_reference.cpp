#include "bmp_reference.h"

#include <stdio.h>
#include <string.h>

namespace {

void Put16(Bytes* b, uint32_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}

void Put32(Bytes* b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace

Picture MakePicture(int32_t width, int32_t height, int bytesPerPixel, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bytesPerPixel = bytesPerPixel;
    p.pixels.resize(size_t(width) * height * bytesPerPixel);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& v : p.pixels) {  // xorshift: every row differs from its neighbours
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x >> 11);
    }
    for (int i = 0; i < 256; ++i) {
        p.palette[3 * i] = uint8_t(i ^ seed);
        p.palette[3 * i + 1] = uint8_t(255 - i);
        p.palette[3 * i + 2] = uint8_t(i * 7 + 3);
    }
    return p;
}

int32_t Stride(int bitCount, int32_t width) { return ((bitCount * width + 31) >> 5) << 2; }

Bytes BuildBmp(const FileSpec& spec, const Picture& picture) {
    const int32_t width = spec.overrideSize ? spec.width : picture.width;
    const int32_t height = spec.overrideSize ? spec.height : picture.height;
    const bool core = spec.headerSize == kCoreHeaderSize;
    const int entrySize = core ? 3 : 4;
    const int entries = spec.bitCount == 8 ? spec.paletteEntries : 0;
    const uint32_t natural = kFileHeaderSize + spec.headerSize + entries * entrySize;
    const uint32_t offBits = spec.offBits ? spec.offBits : natural;
    const int32_t stride = Stride(spec.bitCount, picture.width);
    const size_t rowBytes = size_t(picture.width) * picture.bytesPerPixel;

    Bytes b;
    b.push_back(uint8_t(spec.signature[0]));
    b.push_back(uint8_t(spec.signature[1]));
    Put32(&b, offBits + uint32_t(stride) * picture.height);  // bfSize
    Put32(&b, 0);                                            // bfReserved1, bfReserved2
    Put32(&b, offBits);
    Put32(&b, spec.headerSize);
    if (core) {
        Put16(&b, uint32_t(width));
        Put16(&b, uint32_t(height));
        Put16(&b, 1);
        Put16(&b, spec.bitCount);
    } else {
        Put32(&b, uint32_t(width));
        Put32(&b, uint32_t(spec.topDown ? -height : height));
        Put16(&b, 1);
        Put16(&b, spec.bitCount);
        Put32(&b, spec.compression);
        Put32(&b, uint32_t(stride) * picture.height);  // biSizeImage
        Put32(&b, 2835);
        Put32(&b, 2835);
        Put32(&b, spec.clrUsed);
        Put32(&b, 0);
        // Later header versions are zero-filled; shorter ones keep at least the size word.
        b.resize(kFileHeaderSize + (spec.headerSize > 4 ? spec.headerSize : 4), 0);
    }
    for (int i = 0; i < entries; ++i) {
        b.push_back(picture.palette[3 * i + 2]);
        b.push_back(picture.palette[3 * i + 1]);
        b.push_back(picture.palette[3 * i]);
        if (!core) b.push_back(0x5A);  // the reserved byte is ignored by readers
    }
    if (b.size() < offBits) b.resize(offBits, 0x77);  // a gap the reader must skip
    const size_t rowPixels = rowBytes < size_t(stride) ? rowBytes : size_t(stride);
    for (int32_t r = 0; r < picture.height; ++r) {
        const uint8_t* row = picture.pixels.data() + r * rowBytes;
        b.insert(b.end(), row, row + rowPixels);
        b.insert(b.end(), size_t(stride) - rowPixels, spec.paddingByte);
    }
    if (spec.truncateTo < b.size()) b.resize(spec.truncateTo);
    return b;
}

Bytes ExpectedLoadPixels(const FileSpec& spec, const Picture& picture, bool flip) {
    const size_t rowBytes = size_t(picture.width) * picture.bytesPerPixel;
    const bool reversed = flip != spec.topDown;
    // Rows the file does not supply (a truncated file) are zero.
    Bytes file = BuildBmp(spec, picture);
    const int entrySize = spec.headerSize == kCoreHeaderSize ? 3 : 4;
    const size_t natural = kFileHeaderSize + spec.headerSize +
                           (spec.bitCount == 8 ? spec.paletteEntries * entrySize : 0);
    const size_t start = spec.offBits > natural ? spec.offBits : natural;
    const size_t stride = size_t(Stride(spec.bitCount, picture.width));
    Bytes out(rowBytes * picture.height, 0);
    for (int32_t k = 0; k < picture.height; ++k) {
        const int32_t r = reversed ? picture.height - 1 - k : k;
        for (size_t i = 0; i < rowBytes; ++i) {
            const size_t at = start + k * stride + i;
            out[r * rowBytes + i] = at < file.size() ? file[at] : 0;
        }
    }
    return out;
}

Bytes ExpectedLoadPalette(const FileSpec&, const Picture& picture, int entriesRead,
                          bool invert) {
    Bytes out(768, 0);
    for (int i = 0; i < entriesRead * 3; ++i) out[i] = picture.palette[i];
    if (invert)
        for (uint8_t& v : out) v ^= 0xFF;
    return out;
}

uint16_t Pack15(const uint8_t* s) {
    return uint16_t(((s[0] & 0xF8) << 7) | ((s[1] & 0xF8) << 2) | (s[2] >> 3));
}

uint16_t Pack16(const uint8_t* s) {
    return uint16_t(((s[0] & 0xF8) << 8) | ((s[1] & 0xFC) << 3) | (s[2] >> 3));
}

Bytes ExpectedSave(const Picture& source, int depth, const SaveOptions& options) {
    const int32_t w = source.width;
    const int32_t h = source.height;
    const int bitCount = depth == 15 ? 16 : depth;
    const int outBytes = (depth + 1) >> 3;
    const uint32_t sizeImage = uint32_t(w) * h * outBytes;
    const uint32_t offBits = 54 + (depth == 8 ? 1024 : 0) + (depth == 15 || depth == 16 ? 12 : 0);
    Bytes b;
    if (options.writeHeaders) {
        b.push_back('B');
        b.push_back('M');
        Put32(&b, offBits + sizeImage);
        Put32(&b, 0);
        Put32(&b, offBits);
        Put32(&b, 40);
        Put32(&b, uint32_t(w));
        Put32(&b, uint32_t(h));
        Put16(&b, 1);
        Put16(&b, uint32_t(bitCount));
        Put32(&b, depth == 8 || depth == 24 ? 0 : 3);
        Put32(&b, sizeImage);
        Put32(&b, 72);
        Put32(&b, 72);
        Put32(&b, 0);
        Put32(&b, 0);
        if (depth == 15) {
            Put32(&b, 0x7C00);
            Put32(&b, 0x03E0);
            Put32(&b, 0x001F);
        } else if (depth == 16) {
            Put32(&b, 0xF800);
            Put32(&b, 0x07E0);
            Put32(&b, 0x001F);
        }
    }
    if (depth == 8 && options.writePalette) {
        const uint8_t m = options.invertPalette ? 0xFF : 0;
        for (int i = 0; i < 256; ++i) {
            b.push_back(source.palette[3 * i + 2] ^ m);
            b.push_back(source.palette[3 * i + 1] ^ m);
            b.push_back(source.palette[3 * i] ^ m);
            b.push_back(0);
        }
    }
    const size_t srcRow = size_t(w) * source.bytesPerPixel;
    const size_t padding = options.padRows ? Stride(bitCount, w) - size_t(w) * outBytes : 0;
    for (int32_t k = 0; k < h; ++k) {
        const int32_t r = options.flip ? h - 1 - k : k;
        const uint8_t* row = source.pixels.data() + r * srcRow;
        for (int32_t x = 0; x < w; ++x) {
            if (depth == 8) {
                b.push_back(row[x]);
            } else if (depth == 24) {
                b.insert(b.end(), row + 3 * x, row + 3 * x + 3);
            } else {
                Put16(&b, depth == 15 ? Pack15(row + 3 * x) : Pack16(row + 3 * x));
            }
        }
        b.insert(b.end(), padding, 0);
    }
    return b;
}

bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool ReadWholeFile(const std::string& path, Bytes* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    fclose(f);
    return true;
}

uint32_t GetLE32(const Bytes& b, size_t at) {
    return at + 4 > b.size() ? 0xDEADBEEF
                             : uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                   uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t GetLE16(const Bytes& b, size_t at) {
    return at + 2 > b.size() ? 0xBEEF : uint16_t(b[at] | b[at + 1] << 8);
}
