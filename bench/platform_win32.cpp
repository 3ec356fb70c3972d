// The Windows platform (run under Wine): Win32 files, LocalAlloc, and pixlet.dll loaded with
// LoadLibraryA as a Windows host loads it.
#include "platform.h"

#include <windows.h>

#include "pixlet_dll.h"

namespace bench {

namespace {

// FileHandle is an intptr_t, wide enough to carry a HANDLE there and back unchanged.
HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

}  // namespace

const char* PlatformName() { return "wine"; }

double NowSeconds() {
    static double secondsPerTick = 0;
    if (secondsPerTick == 0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        secondsPerTick = 1.0 / (double)frequency.QuadPart;
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * secondsPerTick;
}

// The same access, sharing and flags as the codec's own CreateFileA calls.
FileHandle OpenForReading(const char* path) {
    // A share mode of 0 makes other opens of the path fail until CloseFile, so close a file before
    // the codec is to use it.
    return FromHandle(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle CreateForWriting(const char* path) {
    return FromHandle(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool ReadExactly(FileHandle file, void* buffer, uint32_t count) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        DWORD got = 0;
        // At the end of the file ReadFile succeeds with zero bytes. Without the second test the
        // loop would never end on a file that is too short.
        if (!ReadFile(AsHandle(file), at, count, &got, nullptr) || got == 0) return false;
        at += got;
        count -= got;
    }
    return true;
}

// Unlike ReadExactly this makes a single call, and a short write counts as failure.
bool WriteExactly(FileHandle file, const void* buffer, uint32_t count) {
    DWORD put = 0;
    return WriteFile(AsHandle(file), buffer, count, &put, nullptr) && put == count;
}

void CloseFile(FileHandle file) { CloseHandle(AsHandle(file)); }

void RemoveFile(const char* path) { DeleteFileA(path); }

// With LMEM_FIXED the returned handle is the pointer itself, so no LocalLock is needed. Release
// the block with FreeZeroed, not free.
void* AllocateZeroed(size_t bytes) { return LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes); }

void FreeZeroed(void* block) { LocalFree(block); }

bool OpenCodec(const char* dllPath, Codec* codec, char* why, size_t whySize) {
    PixletDll dll;
    // On failure the codec's pointers stay as they were.
    if (!OpenPixletDll(dllPath, &dll, why, whySize)) return false;
    codec->load = dll.load;
    codec->save = dll.save;
    codec->free = dll.free;
    codec->config = dll.config;
    return true;
}

}  // namespace bench
