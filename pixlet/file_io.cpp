/*
 * Turns the kernel's partial transfers and failures into status codes. A read of zero bytes sets
 * the reader's ended flag, which stops later reads and skips before they call the kernel; a write
 * gets one attempt.
 */
#include "file_io.h"

#include "pixlet.h"

namespace pixlet {

int32_t ReadBytes(FileReader& reader, uint8_t* buffer, uint32_t count, uint32_t* got) {
    uint32_t filled = 0;
    while (filled < count && !reader.ended) {
        DWORD transferred = 0;
        if (!ReadFile(reader.file, buffer + filled, count - filled, &transferred, nullptr)) {
            // Leaves before the tail is cleared and *got is set, so neither holds a result after
            // an error.
            return BMP_ERR_READ;
        }
        if (transferred == 0) {
            reader.ended = true;
        } else if (transferred > count - filled) {
            // Clamped so that count - filled cannot wrap around below.
            filled = count;  // a kernel that claims more than was asked for
        } else {
            filled += transferred;
        }
    }
    if (filled < count) {
        ClearBytes(buffer + filled, count - filled);
    }
    if (got) {
        *got = filled;
    }
    return BMP_OK;
}

int32_t SkipBytes(FileReader& reader, uint32_t count, uint8_t* scratch, uint32_t scratchSize) {
    while (count > 0 && !reader.ended) {
        // Needs scratchSize above 0, or count would never shrink; 120000 bytes through 51200 go as
        // 51200, 51200 and 17600.
        uint32_t piece = count < scratchSize ? count : scratchSize;
        int32_t ret = ReadBytes(reader, scratch, piece, nullptr);
        if (ret) return ret;
        count -= piece;
    }
    // Also reached when the file ends before the skip is complete.
    return BMP_OK;
}

int32_t WriteBytes(HANDLE file, const void* buffer, uint32_t count) {
    DWORD transferred = 0;
    if (!WriteFile(file, buffer, count, &transferred, nullptr)) {
        return kErrWrite;
    }
    return transferred == count ? BMP_OK : kErrWrite;
}

uint8_t* AllocateBlock(uint32_t bytes) {
    return static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes));
}

void FreeBlock(void* block) { LocalFree(block); }

void ClearBytes(void* target, uint32_t count) { __builtin_memset(target, 0, count); }

}  // namespace pixlet
