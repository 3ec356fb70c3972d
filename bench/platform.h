// What the benchmark needs from the platform it runs on: a clock, files through the calls a
// plain program on that platform makes, zero-filled memory from the allocator the codec uses,
// and the codec's four functions. platform_posix.cpp serves the native build, which links the
// codec in; platform_win32.cpp serves the Windows build, which loads pixlet.dll.
#ifndef PIXLET_BENCH_PLATFORM_H
#define PIXLET_BENCH_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "pixlet.h"

namespace bench {

// "native" or "wine", for the figures' labels.
const char* PlatformName();

// A monotonic clock in seconds.
double NowSeconds();

typedef intptr_t FileHandle;
constexpr FileHandle kNoFile = -1;

// Opens an existing file for sequential reading, or creates (truncates) one for writing;
// kNoFile on failure.
FileHandle OpenForReading(const char* path);
FileHandle CreateForWriting(const char* path);
// One request, repeated only if the system supplies less; false when the bytes are not all
// transferred.
bool ReadExactly(FileHandle file, void* buffer, uint32_t count);
bool WriteExactly(FileHandle file, const void* buffer, uint32_t count);
void CloseFile(FileHandle file);
void RemoveFile(const char* path);

// Zero-filled memory from the allocator behind the codec's LocalAlloc on this platform.
void* AllocateZeroed(size_t bytes);
void FreeZeroed(void* block);

struct Codec {
    LoadBMPProc load = nullptr;
    SaveBMPProc save = nullptr;
    FreeBMPProc free = nullptr;
    ConfigBMPProc config = nullptr;
};

// The codec's four functions. The Windows build loads the DLL at `dllPath`; the native build
// ignores it. On failure returns false with a one-line reason in `why`.
bool OpenCodec(const char* dllPath, Codec* codec, char* why, size_t whySize);

}  // namespace bench

#endif  // PIXLET_BENCH_PLATFORM_H
