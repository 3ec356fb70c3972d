/*
 * Prepares a benchmark's data in memory: the row arithmetic of an image, the header blocks of an
 * output file, and whole BMP and PNG inputs. The BMP builders fill in a bmpmodel::Bmp and let its
 * Build turn the fields into bytes, so header layout is left to that model. Pixel data comes from
 * bmpmodel::Pattern, to which each builder passes a different second argument. MakePngPicture
 * bypasses the model, and its result can be passed to EmbedPng for wrapping in a BMP. Nothing here
 * touches the disk or keeps state between calls.
 */
#include "bmp_files.h"

#include <stb_image_write.h>

namespace bench {

namespace {

constexpr uint32_t kWriterPelsPerMeter = 72;

}  // namespace

Layout MakeLayout(int32_t width, int32_t height, int32_t imagePixelSize, int32_t bitCount) {
    Layout l;
    l.width = width;
    l.height = height;
    l.imagePixelSize = imagePixelSize;
    l.bitCount = bitCount;
    l.rowBytes = width * imagePixelSize;
    // Needs a depth in whole bytes: 5-5-5 pixels must come in as 16, since 15 / 8 would give one
    // byte.
    l.fileRowBytes = width * (bitCount / 8);
    // Rounds the row's bits up to whole 32-bit words. Five pixels at 24 bits are 120 bits: (120 +
    // 31) >> 5 is 4 words, so 16 bytes against 15 in fileRowBytes.
    l.stride = ((bitCount * width + 31) >> 5) << 2;
    // Divides by the stride, so width must be positive.
    l.rowsPerChunk = kStagingSize / l.stride;
    if (l.rowsPerChunk > height) l.rowsPerChunk = height;
    l.headerBytes = kFileHeaderSize + kInfoHeaderSize;
    return l;
}

// Builds a file with neither palette nor rows, then cuts the result at bytes 14 and 54. Sizes and
// offsets must therefore be set by hand, as they describe data that Build is not given.
WriterHeaders MakeWriterHeaders(int32_t width, int32_t height, int32_t depth) {
    bool hasMasks = depth == 15 || depth == 16;
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = (uint16_t)(depth == 15 ? 16 : depth);
    bmp.compression = hasMasks ? bmpmodel::kBitFields : bmpmodel::kRgb;
    // Adding one before the shift lets 15 bits count as two bytes: 16 >> 3 is 2, while 8, 16 and
    // 24 still give 1, 2 and 3. Row padding is not included.
    bmp.sizeImage = (uint32_t)width * (uint32_t)height * (uint32_t)((depth + 1) >> 3);
    bmp.pelsPerMeter = kWriterPelsPerMeter;
    bmp.masks = depth == 15 ? bmpmodel::kMasks555 : bmpmodel::kMasks565;
    // The palette of 8-bit output is counted in bfOffBits but written on its own.
    bmp.autoOffBits = false;
    // Gives 1078 at 8 bits, 66 at 15 or 16, and 54 at 24.
    bmp.offBits = kFileHeaderSize + kInfoHeaderSize + (depth == 8 ? kPaletteBytes : 0) +
                  (hasMasks ? kMasksSize : 0);
    bmp.autoFileSize = false;
    bmp.fileSize = bmp.offBits + bmp.sizeImage;
    Bytes file = bmp.Build();

    WriterHeaders h;
    h.fileHeader.assign(file.begin(), file.begin() + kFileHeaderSize);
    h.infoHeader.assign(file.begin() + kFileHeaderSize,
                        file.begin() + kFileHeaderSize + kInfoHeaderSize);
    h.masks.assign(file.begin() + kFileHeaderSize + kInfoHeaderSize, file.end());
    return h;
}

Bytes MakeInputFile(int32_t width, int32_t height, int32_t bitCount) {
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = (uint16_t)bitCount;
    bmp.sizeImage = (uint32_t)bmp.Stride() * (uint32_t)height;
    if (bitCount == 8) {
        bmp.clrUsed = 256;
        for (uint32_t i = 0; i < 256; ++i) {
            // The middle byte wraps modulo 256. As 37 is odd, no two entries share a value there:
            // entry 7 is 7, 3, 248.
            bmp.palette.push_back({{(uint8_t)i, (uint8_t)(i * 37), (uint8_t)(255 - i)}});
        }
        bmp.reservedByte = 0;
    }
    bmp.padByte = 0;
    // Rows are handed over without padding, while sizeImage above counts the padded stride.
    bmp.rows = bmpmodel::Pattern((size_t)bmp.RowBytes() * (size_t)height, 1);
    return bmp.Build();
}

Bytes MakeInput32(int32_t width, int32_t height) {
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = 32;
    bmp.rows = bmpmodel::Pattern((size_t)width * (size_t)height * 4, 2);
    return bmp.Build();
}

Bytes MakeInput32Alpha(int32_t width, int32_t height) {
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = 32;
    bmp.compression = bmpmodel::kAlphaBitFields;
    bmp.masks = bmpmodel::kMasks8888;
    bmp.rows = bmpmodel::Pattern((size_t)width * (size_t)height * 4, 4);
    return bmp.Build();
}

Bytes MakeInput565(int32_t width, int32_t height) {
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = 16;
    bmp.compression = bmpmodel::kBitFields;
    bmp.masks = bmpmodel::kMasks565;
    bmp.rows = bmpmodel::Pattern((size_t)width * (size_t)height * 2, 6);
    return bmp.Build();
}

Bytes MakePngPicture(int32_t width, int32_t height) {
    size_t pixels = (size_t)width * (size_t)height;
    Bytes noise = bmpmodel::Pattern(pixels, 5), rgb(pixels * 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            size_t i = (size_t)y * width + x;
            // Noise of 0 to 23 keeps the sums below within a byte: the gradients stop at 199, so
            // the largest value is 222.
            uint32_t n = noise[i] % 24;
            rgb[3 * i] = (uint8_t)((uint32_t)x * 200 / width + n);
            rgb[3 * i + 1] = (uint8_t)((uint32_t)y * 200 / height + n / 2);
            rgb[3 * i + 2] = (uint8_t)(((uint32_t)x + y) * 100 / (width + height) + 100 + n);
        }
    }
    Bytes png;
    // The writer hands over its output through a callback, which appends, so the order of the
    // pieces is kept. A lambda passed as a C function pointer cannot capture, hence the vector
    // travels as the context.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes,
                                                 bytes + size);
        },
        &png, width, height, 3, rgb.data(), width * 3);
    return png;
}

Bytes EmbedPng(const Bytes& png, int32_t width, int32_t height) {
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    // A depth of 0 leaves the pixel format to the embedded PNG. Width and height are not read from
    // it, so the caller must pass matching ones.
    bmp.bitCount = 0;
    bmp.compression = bmpmodel::kPng;
    bmp.sizeImage = (uint32_t)png.size();
    bmp.stream = png;
    return bmp.Build();
}

Bytes MakeRunsPicture(int32_t width, int32_t height, bool rle8) {
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = 8;
    bmp.palette = bmpmodel::TestPalette(256);
    Bytes noise = bmpmodel::Pattern((size_t)width * (size_t)height, 3);
    Bytes indices(noise.size());
    // Takes noise in pairs, a length and then an index: the pair 0x23, 7 writes 1 + 3 = 4 pixels
    // of index 7. Runs cross row ends, and the last is cut at the end of the picture.
    for (size_t at = 0, n = 0; at < indices.size(); n += 2) {
        size_t run = 1 + (noise[n] & 15);
        for (size_t i = 0; i < run && at < indices.size(); ++i) indices[at++] = noise[n + 1];
    }
    if (rle8) {
        bmp.compression = bmpmodel::kRle8;
        bmp.stream = bmpmodel::EncodeRle8(indices, width);
    } else {
        // Both forms start from the same indices, so they can be compared as one picture.
        bmp.rows = indices;
    }
    return bmp.Build();
}

// Reads 3 * count bytes and adds no row padding. A depth other than 15 packs as 5-6-5.
Bytes PackPixels(const uint8_t* pixels, size_t count, int32_t depth) {
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i, pixels += 3) {
        words[i] = depth == 15 ? bmpmodel::Pack555(pixels[0], pixels[1], pixels[2])
                               : bmpmodel::Pack565(pixels[0], pixels[1], pixels[2]);
    }
    return bmpmodel::Words16(words);
}

}  // namespace bench
