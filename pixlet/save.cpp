// SaveBMP: check the request and refuse what cannot succeed before any file is touched, build
// the headers, then create the file and write the pieces the options select.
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
    uint16_t depth;      // requested depth d
    int32_t sourceBits;  // the source's bitsPerPixel
    uint16_t bitCount;   // biBitCount written
    uint32_t compression;
    bool hasMasks;  // BI_BITFIELDS output carries these three masks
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
    int32_t stride;  // padded file row
    int32_t sourcePixelSize;
    int32_t filePixelSize;
    uint32_t offBits;
    uint32_t sizeImage;  // unpadded pixel bytes, as the headers give them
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

// Applies the limits before the file is created. Returns BMP_OK, BMP_ERR_DEPTH (no pixel path
// for the requested depth, or a source depth that does not suit it) or BMP_ERR_FORMAT (no
// pixels, a size that is not positive or that overflows).
int32_t CheckSave(const BMPImage* image, const BMPImage* target, Save* save) {
    uint16_t depth = (uint16_t)target->bitsPerPixel;
    const PixelPath* path = FindPath(depth);
    if (!path || image->bitsPerPixel != path->sourceBits) return BMP_ERR_DEPTH;
    if (!image->pixels) return BMP_ERR_FORMAT;
    int32_t width = target->width;
    int32_t height = target->height;
    if (width <= 0 || height <= 0) return BMP_ERR_FORMAT;
    int32_t sourcePixelSize = path->sourceBits / 8;
    int32_t filePixelSize = (depth + 1) >> 3;
    int32_t stride = RowStride(path->bitCount, width);
    if (stride == 0 || !ProductFits(stride, height)) return BMP_ERR_FORMAT;
    if (!ProductFits(width, sourcePixelSize) || !ProductFits(width * sourcePixelSize, height)) {
        return BMP_ERR_FORMAT;
    }
    uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + (depth == 8 ? kPaletteBytes : 0) +
                       (path->hasMasks ? kMasksSize : 0);
    int32_t sizeImage = width * height * filePixelSize;  // fits: at most the source's size
    if (sizeImage > kInt32Max - (int32_t)offBits) return BMP_ERR_FORMAT;

    save->path = path;
    save->width = width;
    save->height = height;
    save->stride = stride;
    save->sourcePixelSize = sourcePixelSize;
    save->filePixelSize = filePixelSize;
    save->offBits = offBits;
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
    BITMAPINFOHEADER& i = save->infoHeader;
    Set(i.biSize, kInfoHeaderSize);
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
    Set(save->masks.redMask, path->redMask);
    Set(save->masks.greenMask, path->greenMask);
    Set(save->masks.blueMask, path->blueMask);
}

int32_t Encode(HANDLE file, const BMPImage* image, const Save& save, uint8_t* staging) {
    const Options& options = save.options;
    int32_t ret;
    if (options.writeHeaders) {
        ret = WriteBytes(file, &save.fileHeader, kFileHeaderSize);
        if (ret) return ret;
        ret = WriteBytes(file, &save.infoHeader, kInfoHeaderSize);
        if (ret) return ret;
        if (save.path->hasMasks) {
            ret = WriteBytes(file, &save.masks, kMasksSize);
            if (ret) return ret;
        }
    }
    if (save.path->depth == 8 && options.writePalette) {
        BuildPalette(image->palette, options.invertPalette ? 0xFF : 0x00, staging);
        ret = WriteBytes(file, staging, kPaletteBytes);
        if (ret) return ret;
    }

    ptrdiff_t rowBytes = (ptrdiff_t)save.width * save.sourcePixelSize;
    RowTransfer transfer;
    transfer.image = options.flip ? image->pixels + rowBytes * (save.height - 1) : image->pixels;
    transfer.imageStep = options.flip ? -rowBytes : rowBytes;
    transfer.width = save.width;
    transfer.height = save.height;
    transfer.imagePixelSize = save.sourcePixelSize;
    transfer.filePixelBits = save.filePixelSize * 8;
    transfer.stride = options.padRows ? save.stride : save.width * save.filePixelSize;
    transfer.routine = save.path->routine;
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
    int32_t status = CheckSave(image, target, &save);
    if (status == BMP_OK) {
        BuildHeaders(&save);
        status = Write(fileName, image, save);
    }
    return status == BMP_OK ? 0 : 1;
}
