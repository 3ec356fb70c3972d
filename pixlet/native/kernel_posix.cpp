// The six kernel calls over POSIX files and the C heap, for native hosts and benchmarks.
// A handle is the file descriptor itself; LMEM_ZEROINIT is honoured.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "kernel.h"

namespace {

// A descriptor of 0 becomes a null handle, so failure shows only as INVALID_HANDLE_VALUE, never as
// null.
HANDLE ToHandle(int fd) { return (HANDLE)(intptr_t)fd; }
int ToDescriptor(HANDLE file) { return (int)(intptr_t)file; }

}  // namespace

extern "C" HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                              void* securityAttributes, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile) {
    (void)shareMode;
    (void)securityAttributes;
    (void)flagsAndAttributes;
    (void)templateFile;
    int flags = 0;
    // Both values must match exactly: a request for read and write access together is refused.
    if (desiredAccess == GENERIC_READ && creationDisposition == OPEN_EXISTING) {
        flags = O_RDONLY;
    } else if (desiredAccess == GENERIC_WRITE && creationDisposition == CREATE_ALWAYS) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    } else {
        return INVALID_HANDLE_VALUE;  // the codec asks for nothing else
    }
    // The mode 0644 matters only when O_CREAT makes a new file, and the process umask still
    // narrows it.
    int fd = open(fileName, flags | O_CLOEXEC, 0644);
    return fd < 0 ? INVALID_HANDLE_VALUE : ToHandle(fd);
}

extern "C" BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                         void* overlapped) {
    (void)overlapped;
    ssize_t got;
    // A read that a signal interrupts before any byte arrives is repeated. End of file is a
    // success with a count of 0, so the caller has to look at `*bytesRead`.
    do {
        got = read(ToDescriptor(file), buffer, bytesToRead);
    } while (got < 0 && errno == EINTR);
    if (bytesRead) *bytesRead = got < 0 ? 0 : (DWORD)got;
    return got >= 0;
}

extern "C" BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                          void* overlapped) {
    (void)overlapped;
    const char* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    // write may take only part of the buffer, so each pass goes on at `done`: with 100 bytes asked
    // and 60 taken, the next asks for 40.
    while (done < bytesToWrite) {
        ssize_t put = write(ToDescriptor(file), bytes + done, bytesToWrite - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += (DWORD)put;
    }
    if (bytesWritten) *bytesWritten = done;
    return done == bytesToWrite;
}

extern "C" BOOL CloseHandle(HANDLE object) { return close(ToDescriptor(object)) == 0; }

extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // malloc(0) may return null, which a caller would take for lack of memory.
    if (bytes == 0) bytes = 1;
    return (flags & LMEM_ZEROINIT) ? calloc(1, bytes) : malloc(bytes);
}

extern "C" HLOCAL LocalFree(HLOCAL memory) {
    free(memory);
    // Null is the success result of LocalFree, and FreeBMP hands it to the host.
    return nullptr;
}
