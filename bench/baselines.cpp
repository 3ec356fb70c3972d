/*
 * Does the bare file work that a load or save of a bitmap needs: bytes move between disk and
 * memory through one staging buffer, with no decoding. LimitLoad and LimitSave handle headers and
 * palette first, because the file is read and written in sequence, then pass the rows to
 * ReadRowsReversed or WriteRowsReversed, which turn the stored row order upside down.
 * LimitReadFile skips all structure and copies bytes straight through. Each public function
 * acquires and releases its own file handle and staging buffer; only LimitLoad hands memory to its
 * caller.
 */
#include "baselines.h"

#include <string.h>

#include "platform.h"

namespace bench {

namespace {

// An empty block counts as written, so headers without masks pass through the same chain of calls.
bool WriteBlock(FileHandle file, const Bytes& block) {
    return block.empty() || WriteExactly(file, block.data(), (uint32_t)block.size());
}

// Fills the image from its last row upwards. With 5 rows and 2 rows per chunk the reads take 2, 2
// and 1 rows, and the first stored row lands in image row 4. Staging must hold rowsPerChunk *
// stride bytes.
bool ReadRowsReversed(FileHandle file, const Layout& l, uint8_t* staging, uint8_t* pixels) {
    uint8_t* row = pixels + (size_t)l.rowBytes * (size_t)(l.height - 1);
    for (int32_t left = l.height; left > 0;) {
        int32_t chunk = l.rowsPerChunk < left ? l.rowsPerChunk : left;
        if (!ReadExactly(file, staging, (uint32_t)(chunk * l.stride))) return false;
        for (int32_t k = 0; k < chunk; ++k) {
            // Only rowBytes are copied, which drops the padding up to the stride.
            memcpy(row, staging + k * l.stride, (size_t)l.rowBytes);
            row -= l.rowBytes;
        }
        left -= chunk;
    }
    return true;
}

// Where the streamed source's bytes go, so that reading them is not left out.
volatile uint32_t gStreamedSink;
const int32_t kCacheLine = 64;

// With `streamed` (rows of `streamedRowBytes`, as many as l.height) each of its rows is read
// too, a byte per cache line, in the same reverse order: what a save's packing loop cannot
// avoid however little it costs.
bool WriteRowsReversed(FileHandle file, const Layout& l, uint8_t* staging, const uint8_t* pixels,
                       const uint8_t* streamed = nullptr, int32_t streamedRowBytes = 0) {
    const uint8_t* row = pixels + (size_t)l.rowBytes * (size_t)(l.height - 1);
    const uint8_t* source = streamed ? streamed + (size_t)streamedRowBytes * (size_t)(l.height - 1)
                                     : nullptr;
    uint32_t sink = 0;
    for (int32_t left = l.height; left > 0;) {
        int32_t chunk = l.rowsPerChunk < left ? l.rowsPerChunk : left;
        for (int32_t k = 0; k < chunk; ++k) {
            // The bytes between rowBytes and the stride are not touched here but do get written,
            // so staging must hold zeros there before the first row.
            memcpy(staging + k * l.stride, row, (size_t)l.rowBytes);
            row -= l.rowBytes;
            if (source) {
                for (int32_t i = 0; i < streamedRowBytes; i += kCacheLine) sink += source[i];
                source -= streamedRowBytes;
            }
        }
        if (!WriteExactly(file, staging, (uint32_t)(chunk * l.stride))) return false;
        left -= chunk;
    }
    gStreamedSink = sink;
    return true;
}

}  // namespace

uint8_t* LimitLoad(const char* path, const Layout& l, uint8_t palette[768]) {
    FileHandle file = OpenForReading(path);
    if (file == kNoFile) return nullptr;
    // In the codec's order: the allocator's cost depends on it.
    uint8_t* pixels = static_cast<uint8_t*>(AllocateZeroed((size_t)l.rowBytes * (size_t)l.height));
    uint8_t* staging = static_cast<uint8_t*>(AllocateZeroed(kStagingSize));
    // Reading the header moves the file position on to the palette or the rows; its contents are
    // not examined.
    bool ok = staging && pixels && ReadExactly(file, staging, (uint32_t)l.headerBytes);
    if (ok && l.bitCount == 8) {
        ok = ReadExactly(file, staging, kPaletteBytes);
        for (int i = 0; ok && i < 256; ++i) {
            // File entries are four bytes, blue first: entry 1 takes staging bytes 6, 5 and 4 into
            // palette bytes 3, 4 and 5.
            palette[3 * i] = staging[4 * i + 2];
            palette[3 * i + 1] = staging[4 * i + 1];
            palette[3 * i + 2] = staging[4 * i];
        }
    }
    ok = ok && ReadRowsReversed(file, l, staging, pixels);
    CloseFile(file);
    if (staging) FreeZeroed(staging);
    // A failure part-way gives up the half-filled buffer, so the caller gets a complete image or
    // nullptr.
    if (!ok && pixels) {
        FreeZeroed(pixels);
        pixels = nullptr;
    }
    return pixels;
}

bool LimitReadFile(const char* path, size_t fileBytes, size_t pixelBytes) {
    FileHandle file = OpenForReading(path);
    if (file == kNoFile) return false;
    uint8_t* pixels = static_cast<uint8_t*>(AllocateZeroed(pixelBytes));
    uint8_t* staging = static_cast<uint8_t*>(AllocateZeroed(kStagingSize));
    bool ok = staging && pixels;
    for (size_t done = 0; ok && done < fileBytes;) {
        uint32_t chunk = fileBytes - done < (size_t)kStagingSize ? (uint32_t)(fileBytes - done)
                                                                 : (uint32_t)kStagingSize;
        ok = ReadExactly(file, staging, chunk);
        // Reading goes on to the end of the file after the pixel buffer is full. With 51,200-byte
        // chunks and 60,000 pixel bytes, the second copy is cut to 8,800 bytes and later chunks
        // are only read.
        if (ok && done < pixelBytes) {
            memcpy(pixels + done, staging, pixelBytes - done < chunk ? pixelBytes - done : chunk);
        }
        done += chunk;
    }
    CloseFile(file);
    if (staging) FreeZeroed(staging);
    if (pixels) FreeZeroed(pixels);
    return ok;
}

bool LimitSave(const char* path, const WriterHeaders& headers, const uint8_t* palette,
               const uint8_t* image, const Layout& l, const uint8_t* streamed,
               int32_t streamedRowBytes) {
    uint8_t* staging = static_cast<uint8_t*>(AllocateZeroed(kStagingSize));
    if (!staging) return false;
    FileHandle file = CreateForWriting(path);
    // The chain stops at the first failure, so nothing is written without an open file.
    bool ok = file != kNoFile && WriteBlock(file, headers.fileHeader) &&
              WriteBlock(file, headers.infoHeader) && WriteBlock(file, headers.masks);
    if (ok && palette) {
        for (int i = 0; i < 256; ++i) {
            staging[4 * i] = palette[3 * i + 2];
            staging[4 * i + 1] = palette[3 * i + 1];
            staging[4 * i + 2] = palette[3 * i];
            staging[4 * i + 3] = 0;
        }
        ok = WriteExactly(file, staging, kPaletteBytes);
        memset(staging, 0, kPaletteBytes);  // the rows' padding comes from these zeros
    }
    ok = ok && WriteRowsReversed(file, l, staging, image, streamed, streamedRowBytes);
    if (file != kNoFile) CloseFile(file);
    FreeZeroed(staging);
    return ok;
}

}  // namespace bench
