#include "bmp_files.h"

#include <stdio.h>

#include "bmp_model.h"

namespace bench {

namespace {

constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kWriterPelsPerMeter = 72;
constexpr uint32_t kInputPelsPerMeter = 2835;  // 72 dots per inch

void Put16(Bytes& out, uint32_t value) {
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back((uint8_t)(value >> shift));
}

Bytes FileHeader(uint32_t fileSize, uint32_t offBits) {
    Bytes out;
    Put16(out, kBmpSignature);
    Put32(out, fileSize);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, offBits);
    return out;
}

struct InfoFields {
    int32_t width, height;
    uint32_t bitCount, compression, sizeImage, pelsPerMeter, clrUsed;
};

Bytes InfoHeader(const InfoFields& f) {
    Bytes out;
    Put32(out, kInfoHeaderSize);
    Put32(out, (uint32_t)f.width);
    Put32(out, (uint32_t)f.height);
    Put16(out, 1);
    Put16(out, f.bitCount);
    Put32(out, f.compression);
    Put32(out, f.sizeImage);
    Put32(out, f.pelsPerMeter);
    Put32(out, f.pelsPerMeter);
    Put32(out, f.clrUsed);
    Put32(out, 0);
    return out;
}

// xorshift32: the same pseudo-random pixels on every platform.
struct Noise {
    uint32_t state = 0x9E3779B9u;
    uint8_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (uint8_t)(state >> 24);
    }
};

}  // namespace

Layout MakeLayout(int32_t width, int32_t height, int32_t imagePixelSize, int32_t bitCount) {
    Layout l;
    l.width = width;
    l.height = height;
    l.imagePixelSize = imagePixelSize;
    l.bitCount = bitCount;
    l.rowBytes = width * imagePixelSize;
    l.fileRowBytes = width * (bitCount / 8);
    l.stride = ((bitCount * width + 31) >> 5) << 2;
    l.rowsPerChunk = kStagingSize / l.stride;
    if (l.rowsPerChunk > height) l.rowsPerChunk = height;
    return l;
}

WriterHeaders MakeWriterHeaders(int32_t width, int32_t height, int32_t depth) {
    bool hasMasks = depth == 15 || depth == 16;
    InfoFields info;
    info.width = width;
    info.height = height;
    info.bitCount = depth == 15 ? 16 : (uint32_t)depth;
    info.compression = hasMasks ? kBiBitfields : kBiRgb;
    info.sizeImage = (uint32_t)width * (uint32_t)height * (uint32_t)((depth + 1) >> 3);
    info.pelsPerMeter = kWriterPelsPerMeter;
    info.clrUsed = 0;
    uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + (depth == 8 ? kPaletteBytes : 0) +
                       (hasMasks ? kMasksSize : 0);

    WriterHeaders h;
    h.fileHeader = FileHeader(offBits + info.sizeImage, offBits);
    h.infoHeader = InfoHeader(info);
    if (hasMasks) {
        const bmpmodel::Masks& m = depth == 15 ? bmpmodel::kMasks555 : bmpmodel::kMasks565;
        Put32(h.masks, m.red);
        Put32(h.masks, m.green);
        Put32(h.masks, m.blue);
    }
    return h;
}

Bytes PackPixels(const uint8_t* pixels, size_t count, int32_t depth) {
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = pixels + 3 * i;
        words[i] = depth == 15 ? bmpmodel::Pack555(s[0], s[1], s[2])
                               : bmpmodel::Pack565(s[0], s[1], s[2]);
    }
    return bmpmodel::Words16(words);
}

Bytes MakeInput32(int32_t width, int32_t height) {
    bmpmodel::Bmp bmp;
    bmp.bitCount = 32;
    bmp.width = width;
    bmp.height = height;
    Noise noise;
    bmp.rows.resize((size_t)width * height * 4);
    for (uint8_t& b : bmp.rows) b = noise.Next();
    return bmp.Build();
}

Bytes MakeRunsPicture(int32_t width, int32_t height, bool rle8) {
    bmpmodel::Bmp bmp;
    bmp.bitCount = 8;
    bmp.width = width;
    bmp.height = height;
    bmp.palette = bmpmodel::TestPalette(256);
    Noise noise;
    Bytes indices((size_t)width * height);
    for (size_t at = 0; at < indices.size();) {
        size_t run = 1 + (noise.Next() & 15);
        uint8_t value = noise.Next();
        for (size_t i = 0; i < run && at < indices.size(); ++i) indices[at++] = value;
    }
    if (rle8) {
        bmp.compression = bmpmodel::kRle8;
        bmp.stream = bmpmodel::EncodeRle8(indices, width);
    } else {
        bmp.rows = indices;
    }
    return bmp.Build();
}

Bytes MakeInputFile(int32_t width, int32_t height, int32_t bitCount) {
    Layout l = MakeLayout(width, height, bitCount / 8, bitCount);
    InfoFields info;
    info.width = width;
    info.height = height;
    info.bitCount = (uint32_t)bitCount;
    info.compression = kBiRgb;
    info.sizeImage = (uint32_t)l.stride * (uint32_t)height;
    info.pelsPerMeter = kInputPelsPerMeter;
    info.clrUsed = bitCount == 8 ? 256 : 0;
    uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + (bitCount == 8 ? kPaletteBytes : 0);

    Bytes file = FileHeader(offBits + info.sizeImage, offBits);
    Bytes infoHeader = InfoHeader(info);
    file.insert(file.end(), infoHeader.begin(), infoHeader.end());
    if (bitCount == 8) {
        for (uint32_t i = 0; i < 256; ++i) {
            file.push_back((uint8_t)i);               // blue
            file.push_back((uint8_t)(i * 37));        // green
            file.push_back((uint8_t)(255 - i));       // red
            file.push_back(0);
        }
    }
    Noise noise;
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t i = 0; i < l.fileRowBytes; ++i) file.push_back(noise.Next());
        for (int32_t i = l.fileRowBytes; i < l.stride; ++i) file.push_back(0);
    }
    return file;
}

Bytes ReadWholeFile(const char* path) {
    Bytes content;
    FILE* file = fopen(path, "rb");
    if (!file) return content;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.insert(content.end(), buffer, buffer + got);
    }
    fclose(file);
    return content;
}

bool WriteWholeFile(const char* path, const Bytes& content) {
    FILE* file = fopen(path, "wb");
    if (!file) return false;
    bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
    return fclose(file) == 0 && ok;
}

}  // namespace bench
