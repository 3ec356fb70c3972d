#include "header.h"

#include "bitfields.h"
#include "bmp_layout.h"
#include "geometry.h"
#include "pixlet.h"

namespace pixlet {

namespace {

// Reads `count` bytes of `record` from `offset`; a file that ends first is not a BMP file.
template <typename Record>
int32_t ReadRecord(FileReader& reader, Record* record, uint32_t offset, uint32_t count) {
    uint32_t got = 0;
    int32_t ret = ReadBytes(reader, reinterpret_cast<uint8_t*>(record) + offset, count, &got);
    if (ret) return ret;
    return got == count ? BMP_OK : BMP_ERR_FORMAT;
}

bool ExtendedHeaderSize(uint32_t size) {
    return size == kOs2ShortHeaderSize || size == kInfoMasksHeaderSize ||
           size == kInfoAlphaHeaderSize || size == kOs2HeaderSize || size == kV4HeaderSize ||
           size == kV5HeaderSize;
}

bool IsBitFields(uint32_t compression) {
    return compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
}

// The fields past the info header's first 40 bytes: the masks of the 52- to 124-byte forms
// (the OS/2 form has fields of its own there) and the embedded profile's place.
void TakeLaterFields(const BITMAPV5HEADER& v5, BmpHeader* header) {
    uint32_t size = header->headerSize;
    if (size >= kInfoMasksHeaderSize && size != kOs2HeaderSize) {
        header->masks.red = Get(v5.bV5RedMask);
        header->masks.green = Get(v5.bV5GreenMask);
        header->masks.blue = Get(v5.bV5BlueMask);
        if (size >= kInfoAlphaHeaderSize) header->masks.alpha = Get(v5.bV5AlphaMask);
    }
    if (size == kV5HeaderSize && Get(v5.bV5ProfileSize) != 0) {
        uint32_t data = Get(v5.bV5ProfileData);
        if (data <= kInt32Max - kFileHeaderSize) header->profileStart = kFileHeaderSize + data;
    }
}

int32_t ReadTrailingMasks(FileReader& reader, BmpHeader* header) {
    BITMAPALPHAMASKS masks;
    header->maskBytes = header->compression == BI_ALPHABITFIELDS ? sizeof(BITMAPALPHAMASKS)
                                                                 : sizeof(BITMAPMASKS);
    int32_t ret = ReadRecord(reader, &masks, 0, header->maskBytes);
    if (ret) return ret;
    header->masks.red = Get(masks.colour.redMask);
    header->masks.green = Get(masks.colour.greenMask);
    header->masks.blue = Get(masks.colour.blueMask);
    if (header->compression == BI_ALPHABITFIELDS) header->masks.alpha = Get(masks.alphaMask);
    return BMP_OK;
}

}  // namespace

int32_t ReadHeaders(FileReader& reader, bool extended, BmpHeader* header) {
    BITMAPFILEHEADER fileHeader;
    int32_t ret = ReadRecord(reader, &fileHeader, 0, kFileHeaderSize);
    if (ret) return ret;
    if (Get(fileHeader.bfType) != kBmpSignature) return BMP_ERR_FORMAT;

    BITMAPV5HEADER v5;
    BITMAPINFOHEADER& info = v5.info;
    ret = ReadRecord(reader, &v5, 0, kHeaderSizeField);
    if (ret) return ret;
    uint32_t size = Get(info.biSize);
    header->offBits = Get(fileHeader.bfOffBits);
    header->headerSize = size;
    header->maskBytes = 0;
    header->masks = ColourMasks{0, 0, 0, 0};
    header->profileStart = 0;
    if (size == kCoreHeaderSize) {
        BITMAPCOREHEADER core;
        ret = ReadRecord(reader, &core, kHeaderSizeField, kCoreHeaderSize - kHeaderSizeField);
        if (ret) return ret;
        header->width = Get(core.bcWidth);  // unsigned 16-bit, zero-extended
        header->height = Get(core.bcHeight);
        header->bitCount = Get(core.bcBitCount);
        header->compression = BI_RGB;
        header->clrUsed = 0;
        return BMP_OK;
    }
    if (size != kInfoHeaderSize && !(extended && ExtendedHeaderSize(size))) return BMP_ERR_FORMAT;

    ret = ReadRecord(reader, &v5, kHeaderSizeField, size - kHeaderSizeField);
    if (ret) return ret;
    header->width = (int32_t)Get(info.biWidth);
    header->height = (int32_t)Get(info.biHeight);
    header->bitCount = Get(info.biBitCount);
    if (size == kOs2ShortHeaderSize) {
        header->compression = BI_RGB;
        header->clrUsed = 0;
        return BMP_OK;
    }
    header->compression = Get(info.biCompression);
    header->clrUsed = Get(info.biClrUsed);
    if (!extended) return BMP_OK;
    TakeLaterFields(v5, header);
    if (size == kInfoHeaderSize && IsBitFields(header->compression)) {
        return ReadTrailingMasks(reader, header);
    }
    return BMP_OK;
}

namespace {

// The strict reading: uncompressed 8- and 24-bit rows.
int32_t CheckStrictForm(const BmpHeader& header) {
    if (header.bitCount != 8 && header.bitCount != 24) return BMP_ERR_DEPTH;
    if (header.compression != BI_RGB) return BMP_ERR_FORMAT;
    return BMP_OK;
}

// The extended reading: every depth up to 32 bits and 64-bit rows, RLE8, RLE4 and bit fields,
// and in OS/2's 64-byte header the two codes it gives meanings of its own: BI_BITFIELDS for
// Huffman 1D of 1-bit rows and BI_JPEG for RLE24; an embedded PNG stream, whatever the bit
// count says (such files give 0). Pixels held as an embedded JPEG are refused. Picks the
// decoder once.
int32_t CheckExtendedForm(const BmpHeader& header, Decoder* decoder) {
    uint32_t compression = header.compression;
    uint16_t bits = header.bitCount;
    *decoder = Decoder::kRows;
    if (header.headerSize == kOs2HeaderSize &&
        (compression == BI_BITFIELDS || compression == BI_JPEG)) {
        bool huffman = compression == BI_BITFIELDS;
        if (bits != (huffman ? 1 : 24) || header.height < 0) return BMP_ERR_FORMAT;
        *decoder = huffman ? Decoder::kHuffman : Decoder::kRle;
        return BMP_OK;
    }
    if (compression == BI_JPEG) return BMP_ERR_FORMAT;
    if (compression == BI_PNG) {
        *decoder = Decoder::kPng;
        return BMP_OK;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32 && bits != 64) {
        return BMP_ERR_DEPTH;
    }
    switch (compression) {
        case BI_RGB:
            return BMP_OK;
        case BI_RLE8:
        case BI_RLE4:
            if (bits != (compression == BI_RLE8 ? 8 : 4)) return BMP_ERR_FORMAT;
            *decoder = Decoder::kRle;
            return header.height < 0 ? BMP_ERR_FORMAT : BMP_OK;
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS:
            if (bits != 16 && bits != 32) return BMP_ERR_FORMAT;
            return CheckMasks(header.masks.red, header.masks.green, header.masks.blue,
                              header.masks.alpha, bits);
        default:
            return BMP_ERR_FORMAT;
    }
}

// An embedded PNG stream: its own header gives the depth and must give this size; bottom-up
// only, as for every compressed form.
int32_t CheckEmbeddedPng(const BmpHeader& header, LoadLayout* layout) {
    if (header.width <= 0 || header.height <= 0) return BMP_ERR_FORMAT;
    *layout = LoadLayout{};
    layout->width = header.width;
    layout->height = header.height;
    layout->bitCount = header.bitCount;
    layout->compression = BI_PNG;
    layout->decoder = Decoder::kPng;
    layout->paletteOffset = kFileHeaderSize + header.headerSize + header.maskBytes;
    layout->rowsOffset = header.offBits > layout->paletteOffset ? header.offBits
                                                                : layout->paletteOffset;
    return BMP_OK;
}

// A format that carries alpha: 64-bit rows, or bit fields with an alpha mask that is one run
// of bits inside the pixel (CheckMasks has made sure it overlaps no colour).
bool CarriesAlpha(const BmpHeader& header, Decoder decoder) {
    if (decoder != Decoder::kRows) return false;
    if (header.bitCount == 64) return true;
    return IsBitFields(header.compression) && UsableAlphaMask(header.masks.alpha, header.bitCount);
}

}  // namespace

int32_t CheckHeader(const BmpHeader& header, bool extended, bool alpha, LoadLayout* layout) {
    Decoder decoder = Decoder::kRows;
    int32_t ret = extended ? CheckExtendedForm(header, &decoder) : CheckStrictForm(header);
    if (ret) return ret;
    if (decoder == Decoder::kPng) return CheckEmbeddedPng(header, layout);
    if (header.width <= 0 || header.height == 0 || header.height == kInt32Min) {
        return BMP_ERR_FORMAT;
    }
    int32_t height = header.height < 0 ? -header.height : header.height;
    bool indexed = header.bitCount <= 8;
    bool keepAlpha = extended && alpha && CarriesAlpha(header, decoder);
    int32_t bytesPerPixel = indexed ? 1 : keepAlpha ? 4 : 3;
    int32_t stride = RowStride(header.bitCount, header.width);
    if (stride == 0 || !ProductFits(stride, height)) return BMP_ERR_FORMAT;
    if (!ProductFits(header.width, bytesPerPixel) ||
        !ProductFits(header.width * bytesPerPixel, height)) {
        return BMP_ERR_FORMAT;
    }

    layout->width = header.width;
    layout->height = height;
    layout->topDown = header.height < 0;
    layout->bitCount = header.bitCount;
    layout->compression = header.compression;
    layout->decoder = decoder;
    layout->alpha = keepAlpha;
    layout->bytesPerPixel = bytesPerPixel;
    layout->stride = stride;
    layout->pixelBytes = (uint32_t)(header.width * bytesPerPixel * height);
    layout->masks = header.masks;
    if (header.compression == BI_RGB && header.bitCount == 16) {
        layout->masks = ColourMasks{kMask555Red, kMask555Green, kMask555Blue, 0};
    } else if (header.compression == BI_RGB && header.bitCount == 32) {
        layout->masks = ColourMasks{kMask888Red, kMask888Green, kMask888Blue, 0};
    }
    if (!keepAlpha) layout->masks.alpha = 0;

    // The palette: biClrUsed entries when the header has that field and it gives 1 to 256,
    // else one for each index; never more than fit between the headers' end and a bfOffBits
    // that lies beyond it.
    uint32_t headersEnd = kFileHeaderSize + header.headerSize + header.maskBytes;
    layout->paletteOffset = headersEnd;
    layout->entrySize = header.headerSize == kCoreHeaderSize ? sizeof(RGBTRIPLE) : sizeof(RGBQUAD);
    uint32_t entries = 0;
    if (indexed) {
        entries = 1u << header.bitCount;
        bool hasClrUsed = header.headerSize >= kInfoHeaderSize;
        if (hasClrUsed && header.clrUsed >= 1 && header.clrUsed <= kPaletteEntries) {
            entries = header.clrUsed;
        }
        if (header.offBits > headersEnd &&
            (header.offBits - headersEnd) / layout->entrySize < entries) {
            entries = (header.offBits - headersEnd) / layout->entrySize;
        }
    }
    layout->paletteEntries = entries;

    // Rows begin at bfOffBits when it lies beyond the palette, else right after it.
    uint32_t paletteEnd = headersEnd + entries * layout->entrySize;
    layout->rowsOffset = header.offBits > paletteEnd ? header.offBits : paletteEnd;
    layout->streamEnd = header.profileStart > layout->rowsOffset ? header.profileStart : 0;
    return BMP_OK;
}

}  // namespace pixlet
