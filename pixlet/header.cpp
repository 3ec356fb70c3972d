#include "header.h"

#include "bmp_layout.h"
#include "geometry.h"
#include "pixlet.h"

namespace pixlet {

namespace {

// Reads bytes [offset, offset + count) of a record; a file that ends first is not a BMP file.
template <typename Record>
int32_t ReadRecord(FileReader& reader, Record* record, uint32_t offset, uint32_t count) {
    uint32_t got = 0;
    int32_t ret = ReadBytes(reader, reinterpret_cast<uint8_t*>(record) + offset, count, &got);
    if (ret) return ret;
    return got == count ? BMP_OK : BMP_ERR_FORMAT;
}

}  // namespace

int32_t ReadHeaders(FileReader& reader, BmpHeader* header) {
    BITMAPFILEHEADER fileHeader;
    int32_t ret = ReadRecord(reader, &fileHeader, 0, kFileHeaderSize);
    if (ret) return ret;
    if (Get(fileHeader.bfType) != kBmpSignature) return BMP_ERR_FORMAT;

    BITMAPINFOHEADER info;
    ret = ReadRecord(reader, &info, 0, kHeaderSizeField);
    if (ret) return ret;
    uint32_t size = Get(info.biSize);
    header->offBits = Get(fileHeader.bfOffBits);
    header->headerSize = size;
    if (size == kInfoHeaderSize) {
        ret = ReadRecord(reader, &info, kHeaderSizeField, kInfoHeaderSize - kHeaderSizeField);
        if (ret) return ret;
        header->width = (int32_t)Get(info.biWidth);
        header->height = (int32_t)Get(info.biHeight);
        header->bitCount = Get(info.biBitCount);
        header->compression = Get(info.biCompression);
        header->clrUsed = Get(info.biClrUsed);
        return BMP_OK;
    }
    if (size == kCoreHeaderSize) {
        BITMAPCOREHEADER core;
        ret = ReadRecord(reader, &core, kHeaderSizeField, kCoreHeaderSize - kHeaderSizeField);
        if (ret) return ret;
        header->width = Get(core.bcWidth);    // unsigned 16-bit, zero-extended
        header->height = Get(core.bcHeight);
        header->bitCount = Get(core.bcBitCount);
        header->compression = BI_RGB;
        header->clrUsed = 0;
        return BMP_OK;
    }
    return BMP_ERR_FORMAT;
}

int32_t CheckHeader(const BmpHeader& header, LoadLayout* layout) {
    if (header.bitCount != 8 && header.bitCount != 24) return BMP_ERR_DEPTH;
    if (header.compression != BI_RGB) return BMP_ERR_FORMAT;
    if (header.width <= 0 || header.height == 0 || header.height == kInt32Min) {
        return BMP_ERR_FORMAT;
    }
    int32_t height = header.height < 0 ? -header.height : header.height;
    int32_t bytesPerPixel = header.bitCount / 8;
    int32_t stride = RowStride(header.bitCount, header.width);
    if (stride == 0 || !ProductFits(stride, height)) return BMP_ERR_FORMAT;
    if (!ProductFits(header.width, bytesPerPixel) ||
        !ProductFits(header.width * bytesPerPixel, height)) {
        return BMP_ERR_FORMAT;
    }

    layout->width = header.width;
    layout->height = height;
    layout->topDown = header.height < 0;
    layout->bytesPerPixel = bytesPerPixel;
    layout->stride = stride;
    layout->pixelBytes = (uint32_t)(header.width * bytesPerPixel * height);

    // The palette: biClrUsed entries when an info header gives 1 to 256, else 256; never more
    // than fit between the headers' end and a bfOffBits that lies beyond it.
    uint32_t headersEnd = kFileHeaderSize + header.headerSize;
    layout->paletteOffset = headersEnd;
    layout->entrySize = header.headerSize == kInfoHeaderSize ? sizeof(RGBQUAD) : sizeof(RGBTRIPLE);
    uint32_t entries = 0;
    if (header.bitCount == 8) {
        entries = kPaletteEntries;
        if (header.headerSize == kInfoHeaderSize && header.clrUsed >= 1 &&
            header.clrUsed <= kPaletteEntries) {
            entries = header.clrUsed;
        }
        if (header.offBits > headersEnd && (header.offBits - headersEnd) / layout->entrySize < entries) {
            entries = (header.offBits - headersEnd) / layout->entrySize;
        }
    }
    layout->paletteEntries = entries;

    // Rows begin at bfOffBits when it lies beyond the palette, else right after it.
    uint32_t paletteEnd = headersEnd + entries * layout->entrySize;
    layout->rowsOffset = header.offBits > paletteEnd ? header.offBits : paletteEnd;
    return BMP_OK;
}

}  // namespace pixlet
