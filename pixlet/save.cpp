// SaveBMP: plan the output and refuse what cannot succeed before any file is touched, then
// create the file and write the pieces the options select.
#include "bmp_layout.h"
#include "file_io.h"
#include "geometry.h"
#include "options.h"
#include "palette.h"
#include "pixlet.h"
#include "rows.h"

namespace pixlet {

namespace {

// One pixel path: the source depth it needs and how its rows are converted.
struct PixelPath {
    uint16_t depth;        // requested depth d
    int32_t sourceBits;    // the source's bitsPerPixel
    uint16_t bitCount;     // biBitCount written
    uint32_t compression;
    bool hasMasks;         // BI_BITFIELDS output carries these three masks
    uint32_t redMask, greenMask, blueMask;
    RowRoutine routine;
};

const PixelPath kPaths[] = {
    {8, 8, 8, BI_RGB, false, 0, 0, 0, CopyRows8},
    {15, 24, 16, BI_BITFIELDS, true, kMask555Red, kMask555Green, kMask555Blue, PackRows555},
    {16, 24, 16, BI_BITFIELDS, true, kMask565Red, kMask565Green, kMask565Blue, PackRows565},
    {24, 24, 24, BI_RGB, false, 0, 0, 0, CopyRows24},
};

// The state of one save, all of it decided before the file is created.
struct Save {
    const PixelPath* path;
    Options options;
    int32_t width;
    int32_t height;
    int32_t stride;          // padded file row
    int32_t sourcePixelSize;
    int32_t filePixelSize;
    BITMAPFILEHEADER fileHeader;
    BITMAPINFOHEADER infoHeader;
    BITMAPMASKS masks;
};

const PixelPath* FindPath(uint16_t depth) {
    for (const PixelPath& path : kPaths) {
        if (path.depth == depth) return &path;
    }
    return nullptr;
}

// Checks the request and fills the headers; false when the save cannot succeed.
bool Plan(const BMPImage* image, const BMPImage* target, Save* save) {
    uint16_t depth = (uint16_t)target->bitsPerPixel;
    const PixelPath* path = FindPath(depth);
    if (!path || image->bitsPerPixel != path->sourceBits || !image->pixels) return false;
    int32_t width = target->width;
    int32_t height = target->height;
    if (width <= 0 || height <= 0) return false;
    int32_t sourcePixelSize = path->sourceBits / 8;
    int32_t filePixelSize = (depth + 1) >> 3;
    int32_t stride = RowStride(path->bitCount, width);
    if (stride == 0 || !ProductFits(stride, height)) return false;
    if (!ProductFits(width, sourcePixelSize) || !ProductFits(width * sourcePixelSize, height)) {
        return false;
    }
    uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + (depth == 8 ? kPaletteBytes : 0) +
                       (path->hasMasks ? kMasksSize : 0);
    int32_t sizeImage = width * height * filePixelSize;  // fits: at most the source's size
    if (sizeImage > kInt32Max - (int32_t)offBits) return false;

    save->path = path;
    save->width = width;
    save->height = height;
    save->stride = stride;
    save->sourcePixelSize = sourcePixelSize;
    save->filePixelSize = filePixelSize;

    BITMAPFILEHEADER& f = save->fileHeader;
    Set(f.bfType, kBmpSignature);
    Set(f.bfSize, offBits + (uint32_t)sizeImage);
    Set(f.bfReserved1, 0);
    Set(f.bfReserved2, 0);
    Set(f.bfOffBits, offBits);
    BITMAPINFOHEADER& i = save->infoHeader;
    Set(i.biSize, kInfoHeaderSize);
    Set(i.biWidth, (uint32_t)width);
    Set(i.biHeight, (uint32_t)height);
    Set(i.biPlanes, 1);
    Set(i.biBitCount, path->bitCount);
    Set(i.biCompression, path->compression);
    Set(i.biSizeImage, (uint32_t)sizeImage);
    Set(i.biXPelsPerMeter, kWriterPelsPerMeter);
    Set(i.biYPelsPerMeter, kWriterPelsPerMeter);
    Set(i.biClrUsed, 0);
    Set(i.biClrImportant, 0);
    Set(save->masks.redMask, path->redMask);
    Set(save->masks.greenMask, path->greenMask);
    Set(save->masks.blueMask, path->blueMask);
    return true;
}

bool Encode(HANDLE file, const BMPImage* image, const Save& save, uint8_t* staging) {
    const Options& options = save.options;
    if (options.writeHeaders) {
        if (!WriteBytes(file, &save.fileHeader, kFileHeaderSize)) return false;
        if (!WriteBytes(file, &save.infoHeader, kInfoHeaderSize)) return false;
        if (save.path->hasMasks && !WriteBytes(file, &save.masks, kMasksSize)) return false;
    }
    if (save.path->depth == 8 && options.writePalette) {
        BuildPalette(image->palette, options.invertPalette ? 0xFF : 0x00, staging);
        if (!WriteBytes(file, staging, kPaletteBytes)) return false;
    }

    ptrdiff_t rowBytes = (ptrdiff_t)save.width * save.sourcePixelSize;
    RowTransfer transfer;
    transfer.image = options.flip ? image->pixels + rowBytes * (save.height - 1) : image->pixels;
    transfer.imageStep = options.flip ? -rowBytes : rowBytes;
    transfer.width = save.width;
    transfer.height = save.height;
    transfer.imagePixelSize = save.sourcePixelSize;
    transfer.filePixelSize = save.filePixelSize;
    transfer.stride = options.padRows ? save.stride : save.width * save.filePixelSize;
    transfer.routine = save.path->routine;
    transfer.staging = staging;
    return WriteRows(file, transfer);
}

}  // namespace

}  // namespace pixlet

extern "C" int32_t PIXLET_CALL SaveBMP(const char* fileName, const BMPImage* image,
                                       const BMPImage* target) {
    using namespace pixlet;
    Save save;
    if (!Plan(image, target, &save)) return 1;
    save.options = CurrentOptions();
    uint8_t* staging = AllocateBlock((uint32_t)kStagingSize);
    if (!staging) return 1;
    HANDLE file = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FreeBlock(staging);
        return 1;
    }
    bool written = Encode(file, image, save, staging);
    CloseHandle(file);
    FreeBlock(staging);
    return written ? 0 : 1;
}
