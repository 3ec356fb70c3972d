// LoadBMP: open, read and check the headers, allocate, read palette and rows, close. The
// descriptor changes only once everything has succeeded; every failure frees what was
// allocated and leaves all fields but `status` as they were.
#include "bitfields.h"
#include "bmp_layout.h"
#include "file_io.h"
#include "header.h"
#include "huffman.h"
#include "linear.h"
#include "options.h"
#include "palette.h"
#include "pixlet.h"
#include "png.h"
#include "rle.h"
#include "rows.h"

namespace pixlet {

namespace {

// The state of one load.
struct Load {
    FileReader reader;
    BmpHeader header;
    LoadLayout layout;
    Options options;
    uint8_t* pixels;  // the new pixel buffer, owned by the load until it succeeds
    uint8_t* staging;
    uint8_t palette[kDescriptorPaletteBytes];
    FieldFormat fields;  // 16- and 32-bit rows only
};

int32_t ReadPalette(Load& load) {
    const LoadLayout& layout = load.layout;
    uint32_t bytes = layout.paletteEntries * layout.entrySize;
    int32_t ret = ReadBytes(load.reader, load.staging, bytes, nullptr);
    if (ret) return ret;
    ParsePalette(load.staging, layout.paletteEntries, layout.entrySize,
                 load.options.invertPalette ? 0xFF : 0x00, load.palette);
    return BMP_OK;
}

// The row routine for uncompressed rows of the file's depth, chosen once per load.
RowRoutine ChooseRowRoutine(Load& load) {
    const LoadLayout& layout = load.layout;
    switch (layout.bitCount) {
        case 1:
            return UnpackRows1;
        case 2:
            return UnpackRows2;
        case 4:
            return UnpackRows4;
        case 8:
            return CopyRows8;
        case 24:
            return CopyRows24;
        case 64:
            return layout.alpha ? LinearRows64Alpha : LinearRows64;
        default: {
            const ColourMasks& m = layout.masks;
            const uint32_t masks[4] = {m.blue, m.green, m.red, m.alpha};
            return ChooseFieldRoutine(masks, layout.bitCount, &load.fields);
        }
    }
}

int32_t ReadPixels(Load& load) {
    const LoadLayout& layout = load.layout;
    uint32_t position = layout.paletteOffset;
    if (layout.bytesPerPixel == 1) {
        int32_t ret = ReadPalette(load);
        if (ret) return ret;
        position += layout.paletteEntries * layout.entrySize;
    }
    int32_t ret = SkipBytes(load.reader, layout.rowsOffset - position, load.staging,
                            (uint32_t)kStagingSize);
    if (ret) return ret;

    // A standard file stores its bottom row first; flip off keeps the file's row order for a
    // bottom-up file, so a top-down file is paired in reverse, and flip reverses either.
    bool reversed = load.options.flip != layout.topDown;
    ptrdiff_t rowBytes = (ptrdiff_t)layout.width * layout.bytesPerPixel;
    uint8_t* first = reversed ? load.pixels + rowBytes * (layout.height - 1) : load.pixels;
    ptrdiff_t step = reversed ? -rowBytes : rowBytes;
    if (layout.decoder != Decoder::kRows) {
        StreamTransfer stream;
        stream.image = first;
        stream.imageStep = step;
        stream.width = layout.width;
        stream.height = layout.height;
        stream.bits = layout.bitCount;
        stream.limit = layout.streamEnd ? layout.streamEnd - layout.rowsOffset : 0;
        stream.checkLength = load.options.checkLength;
        stream.staging = load.staging;
        if (layout.decoder == Decoder::kHuffman) return DecodeHuffman(load.reader, stream);
        return DecodeRle(load.reader, stream);
    }
    RowTransfer transfer;
    transfer.image = first;
    transfer.imageStep = step;
    transfer.width = layout.width;
    transfer.height = layout.height;
    transfer.imagePixelSize = layout.bytesPerPixel;
    transfer.filePixelBits = layout.bitCount;
    transfer.stride = layout.stride;
    transfer.routine = ChooseRowRoutine(load);
    transfer.context = &load.fields;
    transfer.staging = load.staging;
    transfer.checkLength = load.options.checkLength;
    return ReadRows(load.reader, transfer);
}

// An embedded PNG stream's own header decides the buffer's depth, so its decoder allocates
// the buffer. The stream stores its top row first.
int32_t ReadPngPixels(Load& load) {
    load.staging = AllocateBlock((uint32_t)kStagingSize);
    if (!load.staging) return BMP_ERR_MEMORY;
    const LoadLayout& layout = load.layout;
    int32_t ret = SkipBytes(load.reader, layout.rowsOffset - layout.paletteOffset, load.staging,
                            (uint32_t)kStagingSize);
    if (ret) return ret;
    PngTransfer png;
    png.width = layout.width;
    png.height = layout.height;
    png.topRowLast = !load.options.flip;
    png.readAlpha = load.options.readAlpha;
    png.checkLength = load.options.checkLength;
    png.paletteMask = load.options.invertPalette ? 0xFF : 0x00;
    png.staging = load.staging;
    PngPicture picture;
    picture.palette = load.palette;
    ret = DecodePng(load.reader, png, &picture);
    load.pixels = picture.pixels;
    load.layout.bytesPerPixel = picture.bytesPerPixel;
    return ret;
}

int32_t Decode(Load& load) {
    bool extended = load.options.readExtended;
    int32_t ret = ReadHeaders(load.reader, extended, &load.header);
    if (ret) return ret;
    ret = CheckHeader(load.header, extended, load.options.readAlpha, &load.layout);
    if (ret) return ret;
    uint32_t limit = load.options.maxPixels;
    if (limit && (uint32_t)load.layout.width > limit / (uint32_t)load.layout.height) {
        return BMP_ERR_TOO_LARGE;
    }
    if (load.layout.decoder == Decoder::kPng) return ReadPngPixels(load);

    load.pixels = AllocateBlock(load.layout.pixelBytes);
    if (!load.pixels) return BMP_ERR_MEMORY;
    load.staging = AllocateBlock((uint32_t)kStagingSize);
    if (!load.staging) return BMP_ERR_MEMORY;
    return ReadPixels(load);
}

}  // namespace

}  // namespace pixlet

extern "C" void PIXLET_CALL LoadBMP(const char* fileName, BMPImage* image) {
    using namespace pixlet;
    HANDLE file = CreateFileA(fileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        image->status = BMP_ERR_OPEN;
        return;
    }
    Load load;
    load.reader.file = file;
    load.reader.ended = false;
    load.options = CurrentOptions();
    load.pixels = nullptr;
    load.staging = nullptr;
    int32_t status = Decode(load);
    CloseHandle(file);
    if (load.staging) FreeBlock(load.staging);

    if (status != BMP_OK) {
        if (load.pixels) FreeBlock(load.pixels);
        image->status = status;
        return;
    }
    image->pixels = load.pixels;
    image->width = load.layout.width;
    image->height = load.layout.height;
    image->bitsPerPixel = load.layout.bytesPerPixel * 8;
    if (load.layout.bytesPerPixel == 1) {
        CopyBytes(image->palette, load.palette, kDescriptorPaletteBytes);
    }
    image->status = BMP_OK;
}
