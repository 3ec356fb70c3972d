#include "bmp_files.h"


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
    l.fileRowBytes = width * (bitCount / 8);
    l.stride = ((bitCount * width + 31) >> 5) << 2;
    l.rowsPerChunk = kStagingSize / l.stride;
    if (l.rowsPerChunk > height) l.rowsPerChunk = height;
    return l;
}

WriterHeaders MakeWriterHeaders(int32_t width, int32_t height, int32_t depth) {
    bool hasMasks = depth == 15 || depth == 16;
    bmpmodel::Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = (uint16_t)(depth == 15 ? 16 : depth);
    bmp.compression = hasMasks ? bmpmodel::kBitFields : bmpmodel::kRgb;
    bmp.sizeImage = (uint32_t)width * (uint32_t)height * (uint32_t)((depth + 1) >> 3);
    bmp.pelsPerMeter = kWriterPelsPerMeter;
    bmp.masks = depth == 15 ? bmpmodel::kMasks555 : bmpmodel::kMasks565;
    // The palette of 8-bit output is counted in bfOffBits but written on its own.
    bmp.autoOffBits = false;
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
            bmp.palette.push_back({{(uint8_t)i, (uint8_t)(i * 37), (uint8_t)(255 - i)}});
        }
        bmp.reservedByte = 0;
    }
    bmp.padByte = 0;
    bmp.rows = bmpmodel::Pattern((size_t)bmp.RowBytes() * (size_t)height, 1);
    return bmp.Build();
}

}  // namespace bench
