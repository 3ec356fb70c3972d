/*
 * Simulates files, handles and heap blocks in process memory, so that callers of these Win32
 * functions run without touching a real disk. The extern "C" functions and the memkernel helpers
 * share one State. A test calls Reset, sets up files and faults, runs the calling code, then
 * inspects the trace, the files and the live blocks. File contents are keyed by name, so written
 * bytes show in GetFile before the handle is closed. Nothing here locks, so calls must not overlap
 * between threads.
 */
#include "kernel_memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"

namespace memkernel {

namespace {

struct OpenFile {
    // Looked up again at each transfer, so PutFile on an open file changes what its handle reads
    // next.
    std::string name;
    bool writing;
    // Only reads use and advance this; writes append.
    size_t position;
};

struct State {
    Faults faults;
    Trace trace;
    std::map<std::string, Bytes> files;
    std::map<uintptr_t, OpenFile> handles;
    uintptr_t nextHandle = 0;  // 0 is a valid handle: only all bits set means failure
    std::map<const void*, size_t> blocks;
};

// The static is built on first call, so initialisers in other source files can use it before main.
State& S() {
    static State state;
    return state;
}

// A bad handle stays recorded in the trace until Reset, even if the caller ignores the failed
// result.
OpenFile* Find(HANDLE file) {
    auto it = S().handles.find((uintptr_t)file);
    if (it == S().handles.end()) {
        S().trace.badHandle = true;
        return nullptr;
    }
    return &it->second;
}

}  // namespace

// Blocks are freed before their map is cleared, since it holds the only record of them. Handle
// numbers restart at 0, so a handle kept from before can match a new file.
void Reset() {
    for (auto& block : S().blocks) free(const_cast<void*>(block.first));
    S().blocks.clear();
    S().faults = Faults();
    S().trace = Trace();
    S().files.clear();
    S().handles.clear();
    S().nextHandle = 0;
}

Faults& GetFaults() { return S().faults; }
const Trace& GetTrace() { return S().trace; }

void PutFile(const std::string& name, const Bytes& bytes) { S().files[name] = bytes; }
bool HasFile(const std::string& name) { return S().files.count(name) != 0; }
// Gives an empty result for a missing file too; HasFile tells the two apart.
Bytes GetFile(const std::string& name) {
    auto it = S().files.find(name);
    return it == S().files.end() ? Bytes() : it->second;
}
void RemoveFile(const std::string& name) { S().files.erase(name); }

size_t OpenHandles() { return S().handles.size(); }
size_t LiveBlocks() { return S().blocks.size(); }
size_t BlockSize(const void* block) {
    auto it = S().blocks.find(block);
    return it == S().blocks.end() ? 0 : it->second;
}

}  // namespace memkernel

using namespace memkernel;

extern "C" HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                              void* securityAttributes, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile) {
    (void)shareMode;
    (void)securityAttributes;
    (void)templateFile;
    State& s = S();
    s.trace.lastAccess = desiredAccess;
    s.trace.lastDisposition = creationDisposition;
    s.trace.lastFlags = flagsAndAttributes;
    if (s.faults.failCreate || !fileName) return INVALID_HANDLE_VALUE;
    OpenFile file{fileName, false, 0};
    if (desiredAccess == GENERIC_READ && creationDisposition == OPEN_EXISTING) {
        if (!s.files.count(file.name)) return INVALID_HANDLE_VALUE;
    } else if (desiredAccess == GENERIC_WRITE && creationDisposition == CREATE_ALWAYS) {
        file.writing = true;
        // Indexing adds a missing name, so the file exists even if nothing is written.
        s.files[file.name].clear();
    } else {
        return INVALID_HANDLE_VALUE;
    }
    uintptr_t handle = s.nextHandle++;
    s.handles[handle] = file;
    s.trace.creates++;
    return (HANDLE)handle;
}

extern "C" BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                         void* overlapped) {
    (void)overlapped;
    State& s = S();
    // Counted from 0 before the handle is checked, so a call on a bad handle also uses up an
    // index.
    int call = s.trace.readCalls++;
    s.trace.reads.push_back(bytesToRead);
    if (bytesRead) *bytesRead = 0;
    OpenFile* open = Find(file);
    if (!open || open->writing || call == s.faults.failReadAt) return 0;
    const Bytes& bytes = s.files[open->name];
    // If PutFile shortened the file to 4 bytes with position at 10, a plain subtraction would wrap
    // to a huge size.
    size_t left = open->position < bytes.size() ? bytes.size() - open->position : 0;
    size_t count = bytesToRead < left ? bytesToRead : left;
    // With 100 bytes left, a request for 64 and a limit of 10, the read succeeds with 10; a limit
    // of 0 means none.
    if (s.faults.readLimit && count > s.faults.readLimit) count = s.faults.readLimit;
    if (count) memcpy(buffer, bytes.data() + open->position, count);
    open->position += count;
    if (bytesRead) *bytesRead = (DWORD)count;
    return 1;
}

extern "C" BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                          void* overlapped) {
    (void)overlapped;
    State& s = S();
    int call = s.trace.writeCalls++;
    s.trace.writes.push_back(bytesToWrite);
    if (bytesWritten) *bytesWritten = 0;
    OpenFile* open = Find(file);
    if (!open || !open->writing || call == s.faults.failWriteAt) return 0;
    // A short write still reports success: 5 bytes become 2, and 1 becomes 0.
    DWORD count = call == s.faults.shortWriteAt ? bytesToWrite / 2 : bytesToWrite;
    Bytes& bytes = s.files[open->name];
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), from, from + count);
    if (bytesWritten) *bytesWritten = count;
    return 1;
}

extern "C" BOOL CloseHandle(HANDLE object) {
    State& s = S();
    if (!Find(object)) return 0;
    s.handles.erase((uintptr_t)object);
    s.trace.closes++;
    return 1;
}

extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    State& s = S();
    int call = s.trace.allocCalls++;
    s.trace.allocs.push_back(bytes);
    if (s.faults.failEveryAlloc || call == s.faults.failAllocAt) return nullptr;
    if (s.faults.allocLimit && bytes > s.faults.allocLimit) return nullptr;
    // malloc(0) may return null, which would look like failure; the recorded size stays 0.
    void* block = malloc(bytes ? bytes : 1);
    if (!block) return nullptr;
    if (s.faults.ignoreZeroInit) {
        memset(block, kJunk, bytes);
    } else if (flags & LMEM_ZEROINIT) {
        memset(block, 0, bytes);
    }
    s.blocks[block] = bytes;
    return block;
}

extern "C" HLOCAL LocalFree(HLOCAL memory) {
    State& s = S();
    if (!memory) return nullptr;
    // A repeated free finds no entry and aborts, unless malloc has since reissued the address.
    auto it = s.blocks.find(memory);
    if (it == s.blocks.end()) {
        fprintf(stderr, "LocalFree of %p, which LocalAlloc did not give or was freed\n", memory);
        abort();
    }
    s.blocks.erase(it);
    free(memory);
    return nullptr;
}
