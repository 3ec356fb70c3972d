// Sequential file access and memory through the kernel seam, with every failure turned into
// a result the caller can chain.
#ifndef PIXLET_FILE_IO_H
#define PIXLET_FILE_IO_H

#include <stdint.h>

#include "kernel.h"

namespace pixlet {

// Reads one file strictly in order from its start. Once the file has ended, every further
// request is answered with zero bytes without asking the kernel again.
struct FileReader {
    HANDLE file;
    bool ended;
};

// Reads `count` bytes into `buffer`, asking again after a partial read until the file ends.
// Bytes the file does not supply are zero. `*got` (optional) receives the bytes supplied.
// Returns BMP_OK, or BMP_ERR_READ when the kernel reports a failed read.
int32_t ReadBytes(FileReader& reader, uint8_t* buffer, uint32_t count, uint32_t* got);

// Reads and drops `count` bytes, through `scratch`.
int32_t SkipBytes(FileReader& reader, uint32_t count, uint8_t* scratch, uint32_t scratchSize);

// The codec's own status for a write that failed or came short. Like every BMP_ERR_* code it
// stays inside the codec: SaveBMP reports any failure as 1.
constexpr int32_t kErrWrite = 6;

// Writes `count` bytes. Returns BMP_OK, or kErrWrite when the kernel reports a failure or
// writes fewer bytes.
int32_t WriteBytes(HANDLE file, const void* buffer, uint32_t count);

// A block from LocalAlloc(LMEM_ZEROINIT); NULL when there is no memory. Callers that rely on
// zero bytes clear them themselves: not every kernel library honours the flag.
uint8_t* AllocateBlock(uint32_t bytes);
void FreeBlock(void* block);

void ClearBytes(void* target, uint32_t count);

// Plain byte copies; in the DLL these compile to the codec's own memcpy (crt.cpp).
inline void CopyBytes(void* target, const void* source, uint32_t count) {
    __builtin_memcpy(target, source, count);
}

}  // namespace pixlet

#endif  // PIXLET_FILE_IO_H
