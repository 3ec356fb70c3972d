// The native platform: POSIX files, calloc, and the codec linked in over its POSIX stand-in.
#include "platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace bench {

const char* PlatformName() { return "native"; }

double NowSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

FileHandle OpenForReading(const char* path) {
    int fd = open(path, O_RDONLY);
    return fd < 0 ? kNoFile : fd;
}

FileHandle CreateForWriting(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return fd < 0 ? kNoFile : fd;
}

bool ReadExactly(FileHandle file, void* buffer, uint32_t count) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ssize_t got = read((int)file, at, count);
        if (got <= 0) return false;
        at += got;
        count -= (uint32_t)got;
    }
    return true;
}

bool WriteExactly(FileHandle file, const void* buffer, uint32_t count) {
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        ssize_t put = write((int)file, at, count);
        if (put <= 0) return false;
        at += put;
        count -= (uint32_t)put;
    }
    return true;
}

void CloseFile(FileHandle file) { close((int)file); }

void RemoveFile(const char* path) { unlink(path); }

void* AllocateZeroed(size_t bytes) { return calloc(1, bytes); }

void FreeZeroed(void* block) { free(block); }

bool OpenCodec(const char*, Codec* codec, char*, size_t) {
    // Every block, the codec's too (its LocalAlloc is calloc), comes from the heap and goes
    // back to it: otherwise glibc maps large blocks afresh or keeps them, as what the set-up
    // happened to allocate and free decides, and the figures would measure that history.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    codec->load = LoadBMP;
    codec->save = SaveBMP;
    codec->free = FreeBMP;
    codec->config = ConfigBMP;
    return true;
}

}  // namespace bench
