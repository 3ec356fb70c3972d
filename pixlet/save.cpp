// SaveBMP: check the request and refuse what cannot succeed before any file is touched, build
// the headers, then create the file and write the pieces the options select.
#include "bmp_layout.h"
#include "file_io.h"
#include "geometry.h"
#include "options.h"
#include "palette.h"
#include "pixlet.h"
#include "rle_encode.h"
#include "rows.h"

namespace pixlet {

namespace {

// What a path needs turned on: nothing (the default writer), BMP_OPT_WRITE_EXTENDED, or that
// and BMP_OPT_WRITE_RLE.
enum Needs { kDefault, kExtended, kCompressed };

// One pixel path: the source depth it needs and how its rows are converted, by a row routine
// or, for a compressed stream, by an encoder.
struct PixelPath {
    uint16_t depth;      // requested depth d
    int32_t sourceBits;  // the source's bitsPerPixel
    Needs needs;
    uint16_t bitCount;  // biBitCount written
    uint32_t compression;
    uint32_t headerSize;      // the info header, or the version 5 header that holds the masks
    uint32_t paletteEntries;  // written with BMP_OPT_WRITE_PALETTE; every index must be below
    bool hasMasks;            // BI_BITFIELDS after a 40-byte header carries these three masks
    uint32_t redMask, greenMask, blueMask;
    RowRoutine routine;
    const RleEncoder* encoder;
};

constexpr uint32_t kV5 = kV5HeaderSize, kInfo = kInfoHeaderSize;

// The first path that suits the depths and the options is taken, so a compressed path comes
// before the plain one of the same depths.
const PixelPath kPaths[] = {
    {8, 8, kCompressed, 8, BI_RLE8, kInfo, 256, false, 0, 0, 0, nullptr, &kRle8Encoder},
    {8, 8, kDefault, 8, BI_RGB, kInfo, 256, false, 0, 0, 0, CopyRows8, nullptr},
    {15, 24, kDefault, 16, BI_BITFIELDS, kInfo, 0, true, kMask555Red, kMask555Green, kMask555Blue,
     PackRows555, nullptr},
    {16, 24, kDefault, 16, BI_BITFIELDS, kInfo, 0, true, kMask565Red, kMask565Green, kMask565Blue,
     PackRows565, nullptr},
    {24, 24, kDefault, 24, BI_RGB, kInfo, 0, false, 0, 0, 0, CopyRows24, nullptr},
    {1, 8, kExtended, 1, BI_RGB, kInfo, 2, false, 0, 0, 0, PackRows1, nullptr},
    {4, 8, kCompressed, 4, BI_RLE4, kInfo, 16, false, 0, 0, 0, nullptr, &kRle4Encoder},
    {4, 8, kExtended, 4, BI_RGB, kInfo, 16, false, 0, 0, 0, PackRows4, nullptr},
    {15, 32, kExtended, 16, BI_BITFIELDS, kInfo, 0, true, kMask555Red, kMask555Green, kMask555Blue,
     PackRows555From32, nullptr},
    {16, 32, kExtended, 16, BI_BITFIELDS, kInfo, 0, true, kMask565Red, kMask565Green, kMask565Blue,
     PackRows565From32, nullptr},
    {24, 32, kExtended, 24, BI_RGB, kInfo, 0, false, 0, 0, 0, DropAlphaRows, nullptr},
    {32, 32, kExtended, 32, BI_BITFIELDS, kV5, 0, false, kMask888Red, kMask888Green, kMask888Blue,
     CopyRows32, nullptr},
    {32, 24, kExtended, 32, BI_BITFIELDS, kV5, 0, false, kMask888Red, kMask888Green, kMask888Blue,
     ExpandRows24To32, nullptr},
};

constexpr uint32_t kMask8888Alpha = 0xFF000000u;
constexpr uint32_t kColourSpaceSrgb = 0x73524742;  // 'sRGB'
constexpr uint32_t kIntentImages = 4;              // LCS_GM_IMAGES: perceptual

// The state of one save, all of it decided before the file is created.
struct Save {
    const PixelPath* path;
    Options options;
    int32_t width;
    int32_t height;
    int32_t stride;  // padded file row
    int32_t sourcePixelSize;
    int32_t filePixelBits;
    uint32_t offBits;
    uint32_t sizeImage;  // as the headers give it
    RleHeld held;        // the compressed stream, when it was encoded into a block of its own
    BITMAPFILEHEADER fileHeader;
    BITMAPV5HEADER header;  // its first path->headerSize bytes are written
    BITMAPMASKS masks;
};

bool Available(Needs needs, const Options& options) {
    switch (needs) {
        case kDefault:
            return true;
        case kExtended:
            return options.writeExtended;
        case kCompressed:
            return options.writeExtended && options.writeRle;
    }
    return false;
}

const PixelPath* FindPath(uint16_t depth, int32_t sourceBits, const Options& options) {
    for (const PixelPath& path : kPaths) {
        if (path.depth == depth && path.sourceBits == sourceBits &&
            Available(path.needs, options)) {
            return &path;
        }
    }
    return nullptr;
}

// Does every index of the 8-bit source lie below `entries`, a power of two?
bool IndicesFit(const uint8_t* pixels, int32_t width, int32_t height, uint32_t entries) {
    size_t count = (size_t)width * (size_t)height;
    size_t i = 0;
    uint32_t seen = 0;  // every bit set in any index, four indices at a time
    for (; i + 4 <= count; i += 4) {
        uint32_t four;
        __builtin_memcpy(&four, pixels + i, 4);
        seen |= four;
    }
    seen = (seen | seen >> 8 | seen >> 16 | seen >> 24) & 0xFF;
    for (; i < count; ++i) seen |= pixels[i];
    return seen < entries;
}

// The image row that pairs with the file's first stored row, and the step to the next one.
const uint8_t* FirstRow(const BMPImage* image, const Save& save, ptrdiff_t* step) {
    ptrdiff_t rowBytes = (ptrdiff_t)save.width * save.sourcePixelSize;
    *step = save.options.flip ? -rowBytes : rowBytes;
    return save.options.flip ? image->pixels + rowBytes * (save.height - 1) : image->pixels;
}

RleSource StreamSource(const BMPImage* image, const Save& save) {
    RleSource source;
    source.image = FirstRow(image, save, &source.imageStep);
    source.width = save.width;
    source.height = save.height;
    return source;
}

// The compressed stream's length. When a block can hold the longest stream the picture could
// give, the stream is encoded into it once, kept for writing; otherwise it is only measured
// here and encoded again as it is written.
uint64_t PrepareStream(const BMPImage* image, Save* save) {
    RleSource source = StreamSource(image, *save);
    const RleEncoder* encoder = save->path->encoder;
    uint64_t worst = RleWorstLength(source);
    if (worst <= (uint64_t)kInt32Max) save->held.block = AllocateBlock((uint32_t)worst);
    if (!save->held.block) return encoder->measure(source);
    encoder->hold(source, &save->held);
    return save->held.length;
}

// Applies the limits before the file is created. Returns BMP_OK, BMP_ERR_DEPTH (no pixel path
// for the requested depth and the source depth, or a source index that the output's palette
// does not hold) or BMP_ERR_FORMAT (no pixels, a size that is not positive or that overflows).
int32_t CheckSave(const BMPImage* image, const BMPImage* target, Save* save) {
    uint16_t depth = (uint16_t)target->bitsPerPixel;
    const PixelPath* path = FindPath(depth, image->bitsPerPixel, save->options);
    if (!path) return BMP_ERR_DEPTH;
    if (!image->pixels) return BMP_ERR_FORMAT;
    int32_t width = target->width;
    int32_t height = target->height;
    if (width <= 0 || height <= 0) return BMP_ERR_FORMAT;
    int32_t sourcePixelSize = path->sourceBits / 8;
    int32_t stride = RowStride(path->bitCount, width);
    if (stride == 0 || !ProductFits(stride, height)) return BMP_ERR_FORMAT;
    if (!ProductFits(width, sourcePixelSize) || !ProductFits(width * sourcePixelSize, height)) {
        return BMP_ERR_FORMAT;
    }
    if (path->paletteEntries && path->paletteEntries < kPaletteEntries &&
        !IndicesFit(image->pixels, width, height, path->paletteEntries)) {
        return BMP_ERR_DEPTH;
    }
    uint32_t offBits = kFileHeaderSize + path->headerSize +
                       path->paletteEntries * (uint32_t)sizeof(RGBQUAD) +
                       (path->hasMasks ? kMasksSize : 0);

    save->path = path;
    save->width = width;
    save->height = height;
    save->stride = stride;
    save->sourcePixelSize = sourcePixelSize;
    save->filePixelBits = path->bitCount;
    save->offBits = offBits;

    // The default writer counts the pixel bytes without padding; the extended one counts what
    // it writes: the rows, padded or not as the option says, or the compressed stream.
    uint64_t sizeImage;
    if (!save->options.writeExtended) {
        sizeImage = (uint64_t)width * (uint64_t)height * (uint64_t)((depth + 1) >> 3);
    } else if (path->encoder) {
        sizeImage = PrepareStream(image, save);
    } else {
        int32_t rowBytes = save->options.padRows ? stride : (path->bitCount * width + 7) / 8;
        sizeImage = (uint64_t)rowBytes * (uint64_t)height;
    }
    if (sizeImage > (uint64_t)(kInt32Max - (int32_t)offBits)) return BMP_ERR_FORMAT;
    save->sizeImage = (uint32_t)sizeImage;
    return BMP_OK;
}

// The headers and masks of a checked save.
void BuildHeaders(Save* save) {
    const PixelPath* path = save->path;
    BITMAPFILEHEADER& f = save->fileHeader;
    Set(f.bfType, kBmpSignature);
    Set(f.bfSize, save->offBits + save->sizeImage);
    Set(f.bfReserved1, 0);
    Set(f.bfReserved2, 0);
    Set(f.bfOffBits, save->offBits);
    ClearBytes(&save->header, sizeof save->header);
    BITMAPINFOHEADER& i = save->header.info;
    Set(i.biSize, path->headerSize);
    Set(i.biWidth, (uint32_t)save->width);
    Set(i.biHeight, (uint32_t)save->height);
    Set(i.biPlanes, 1);
    Set(i.biBitCount, path->bitCount);
    Set(i.biCompression, path->compression);
    Set(i.biSizeImage, save->sizeImage);
    Set(i.biXPelsPerMeter, kWriterPelsPerMeter);
    Set(i.biYPelsPerMeter, kWriterPelsPerMeter);
    Set(i.biClrUsed, 0);
    Set(i.biClrImportant, 0);
    if (path->headerSize == kV5HeaderSize) {
        BITMAPV5HEADER& v5 = save->header;
        Set(v5.bV5RedMask, path->redMask);
        Set(v5.bV5GreenMask, path->greenMask);
        Set(v5.bV5BlueMask, path->blueMask);
        Set(v5.bV5AlphaMask, kMask8888Alpha);
        Set(v5.bV5CSType, kColourSpaceSrgb);
        Set(v5.bV5Intent, kIntentImages);
    }
    Set(save->masks.redMask, path->redMask);
    Set(save->masks.greenMask, path->greenMask);
    Set(save->masks.blueMask, path->blueMask);
}

int32_t Encode(HANDLE file, const BMPImage* image, const Save& save, uint8_t* staging) {
    const Options& options = save.options;
    const PixelPath* path = save.path;
    int32_t ret;
    if (options.writeHeaders) {
        ret = WriteBytes(file, &save.fileHeader, kFileHeaderSize);
        if (ret) return ret;
        ret = WriteBytes(file, &save.header, path->headerSize);
        if (ret) return ret;
        if (path->hasMasks) {
            ret = WriteBytes(file, &save.masks, kMasksSize);
            if (ret) return ret;
        }
    }
    if (path->paletteEntries && options.writePalette) {
        BuildPalette(image->palette, options.invertPalette ? 0xFF : 0x00, staging);
        ret = WriteBytes(file, staging, path->paletteEntries * (uint32_t)sizeof(RGBQUAD));
        if (ret) return ret;
    }

    if (path->encoder) {
        RleSource source = StreamSource(image, save);
        if (save.held.block) return path->encoder->writeHeld(file, source, save.held, staging);
        return path->encoder->write(file, source, staging);
    }
    ptrdiff_t imageStep;
    const uint8_t* first = FirstRow(image, save, &imageStep);
    RowTransfer transfer;
    transfer.image = const_cast<uint8_t*>(first);
    transfer.imageStep = imageStep;
    transfer.width = save.width;
    transfer.height = save.height;
    transfer.imagePixelSize = save.sourcePixelSize;
    transfer.filePixelBits = save.filePixelBits;
    transfer.stride = options.padRows ? save.stride : (save.filePixelBits * save.width + 7) / 8;
    transfer.routine = path->routine;
    transfer.context = nullptr;
    transfer.staging = staging;
    return WriteRows(file, transfer);
}

// Creates the file once the staging buffer is there, so a save without memory touches no file.
int32_t Write(const char* fileName, const BMPImage* image, const Save& save) {
    uint8_t* staging = AllocateBlock((uint32_t)kStagingSize);
    if (!staging) return BMP_ERR_MEMORY;
    HANDLE file = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FreeBlock(staging);
        return BMP_ERR_OPEN;
    }
    int32_t status = Encode(file, image, save, staging);
    CloseHandle(file);
    FreeBlock(staging);
    return status;
}

}  // namespace

}  // namespace pixlet

extern "C" int32_t PIXLET_CALL SaveBMP(const char* fileName, const BMPImage* image,
                                       const BMPImage* target) {
    using namespace pixlet;
    Save save;
    save.options = CurrentOptions();
    save.held.block = nullptr;
    int32_t status = CheckSave(image, target, &save);
    if (status == BMP_OK) {
        BuildHeaders(&save);
        status = Write(fileName, image, save);
    }
    if (save.held.block) FreeBlock(save.held.block);
    return status == BMP_OK ? 0 : 1;
}
