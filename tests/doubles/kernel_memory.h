// The six kernel calls over files held in memory, with fault injection and a record of every
// call, for unit tests and fuzzing. One process-wide state; Reset() starts afresh.
#ifndef PIXLET_KERNEL_MEMORY_H
#define PIXLET_KERNEL_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace memkernel {

typedef std::vector<uint8_t> Bytes;

// What goes wrong. Call numbers count from 0 since the last Reset(); -1 means never.
struct Faults {
    bool failCreate = false;      // CreateFileA gives INVALID_HANDLE_VALUE
    int failAllocAt = -1;         // this LocalAlloc call gives NULL
    bool failEveryAlloc = false;  // every LocalAlloc gives NULL
    size_t allocLimit = 0;        // blocks above this many bytes give NULL; 0: no limit
    bool ignoreZeroInit = false;  // LocalAlloc fills every block with kJunk
    int failReadAt = -1;          // this ReadFile call returns FALSE
    uint32_t readLimit = 0;       // ReadFile hands out at most this many bytes; 0: no limit
    int failWriteAt = -1;         // this WriteFile call returns FALSE and stores nothing
    int shortWriteAt = -1;        // this WriteFile call stores and reports half the bytes
};

constexpr uint8_t kJunk = 0xA5;

// What happened.
struct Trace {
    int creates = 0;  // CreateFileA calls that gave a handle
    int closes = 0;
    int allocCalls = 0;
    int readCalls = 0;
    int writeCalls = 0;
    std::vector<uint32_t> reads;   // byte counts asked of ReadFile, in order
    std::vector<uint32_t> writes;  // byte counts asked of WriteFile, in order
    std::vector<size_t> allocs;    // sizes asked of LocalAlloc, in order
    uint32_t lastAccess = 0;       // CreateFileA's desired access, disposition and flags
    uint32_t lastDisposition = 0;
    uint32_t lastFlags = 0;
    bool badHandle = false;  // a call named a handle that is not open
};

void Reset();
Faults& GetFaults();
const Trace& GetTrace();

void PutFile(const std::string& name, const Bytes& bytes);
bool HasFile(const std::string& name);
Bytes GetFile(const std::string& name);  // empty when missing
void RemoveFile(const std::string& name);

size_t OpenHandles();
size_t LiveBlocks();                  // allocated and not yet freed
size_t BlockSize(const void* block);  // 0 when `block` is not a live block

}  // namespace memkernel

#endif  // PIXLET_KERNEL_MEMORY_H
