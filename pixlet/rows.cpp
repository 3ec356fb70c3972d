#include "rows.h"

#include "bmp_layout.h"
#include "pixlet.h"

namespace pixlet {

namespace {

// A row longer than the staging buffer moves in pieces of this many pixels; the last piece of
// a row also carries its padding (at most 3 bytes), so the room for that is kept free.
constexpr int32_t kMaxRowPadding = 3;
int32_t PiecePixels(int32_t filePixelSize) {
    return (kStagingSize - kMaxRowPadding) / filePixelSize;
}

int32_t RowsPerChunk(const RowTransfer& t) {
    int32_t rows = kStagingSize / t.stride;
    return rows > t.height ? t.height : rows;
}

}  // namespace

void CopyRows8(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
               ptrdiff_t destinationStep, int32_t pixels, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        CopyBytes(destination + r * destinationStep, source + r * sourceStep, (uint32_t)pixels);
    }
}

void CopyRows24(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                ptrdiff_t destinationStep, int32_t pixels, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        CopyBytes(destination + r * destinationStep, source + r * sourceStep,
                  (uint32_t)pixels * 3);
    }
}

void PackRows555(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        for (int32_t i = 0; i < pixels; ++i) {
            uint32_t word = ((uint32_t)(s[0] & 0xF8) << 7) | ((uint32_t)(s[1] & 0xF8) << 2) |
                            ((uint32_t)s[2] >> 3);
            d[0] = (uint8_t)word;
            d[1] = (uint8_t)(word >> 8);
            s += 3;
            d += 2;
        }
    }
}

void PackRows565(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                 ptrdiff_t destinationStep, int32_t pixels, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        for (int32_t i = 0; i < pixels; ++i) {
            uint32_t word = ((uint32_t)(s[0] & 0xF8) << 8) | ((uint32_t)(s[1] & 0xFC) << 3) |
                            ((uint32_t)s[2] >> 3);
            d[0] = (uint8_t)word;
            d[1] = (uint8_t)(word >> 8);
            s += 3;
            d += 2;
        }
    }
}

int32_t ReadRows(FileReader& reader, const RowTransfer& t) {
    uint8_t* image = t.image;
    if (t.stride <= kStagingSize) {
        int32_t chunk = RowsPerChunk(t);
        for (int32_t left = t.height; left > 0;) {
            if (chunk > left) chunk = left;
            int32_t ret = ReadBytes(reader, t.staging, (uint32_t)(chunk * t.stride), nullptr);
            if (ret) return ret;
            t.routine(t.staging, t.stride, image, t.imageStep, t.width, chunk);
            left -= chunk;
            if (left > 0) image += t.imageStep * chunk;
        }
        return BMP_OK;
    }
    int32_t piece = PiecePixels(t.filePixelSize);
    int32_t padding = t.stride - t.width * t.filePixelSize;
    for (int32_t row = 0; row < t.height; ++row) {
        for (int32_t done = 0; done < t.width;) {
            int32_t pixels = t.width - done < piece ? t.width - done : piece;
            int32_t bytes = pixels * t.filePixelSize;
            if (done + pixels == t.width) bytes += padding;
            int32_t ret = ReadBytes(reader, t.staging, (uint32_t)bytes, nullptr);
            if (ret) return ret;
            t.routine(t.staging, 0, image + done * t.imagePixelSize, 0, pixels, 1);
            done += pixels;
        }
        if (row + 1 < t.height) image += t.imageStep;
    }
    return BMP_OK;
}

bool WriteRows(HANDLE file, const RowTransfer& t) {
    const uint8_t* image = t.image;
    if (t.stride <= kStagingSize) {
        int32_t chunk = RowsPerChunk(t);
        // The routines never store into the row padding, so it stays zero for every chunk.
        ClearBytes(t.staging, (uint32_t)(chunk * t.stride));
        for (int32_t left = t.height; left > 0;) {
            if (chunk > left) chunk = left;
            t.routine(image, t.imageStep, t.staging, t.stride, t.width, chunk);
            if (!WriteBytes(file, t.staging, (uint32_t)(chunk * t.stride))) return false;
            left -= chunk;
            if (left > 0) image += t.imageStep * chunk;
        }
        return true;
    }
    int32_t piece = PiecePixels(t.filePixelSize);
    int32_t padding = t.stride - t.width * t.filePixelSize;
    for (int32_t row = 0; row < t.height; ++row) {
        for (int32_t done = 0; done < t.width;) {
            int32_t pixels = t.width - done < piece ? t.width - done : piece;
            int32_t bytes = pixels * t.filePixelSize;
            t.routine(image + done * t.imagePixelSize, 0, t.staging, 0, pixels, 1);
            if (done + pixels == t.width) {
                ClearBytes(t.staging + bytes, (uint32_t)padding);
                bytes += padding;
            }
            if (!WriteBytes(file, t.staging, (uint32_t)bytes)) return false;
            done += pixels;
        }
        if (row + 1 < t.height) image += t.imageStep;
    }
    return true;
}

}  // namespace pixlet
