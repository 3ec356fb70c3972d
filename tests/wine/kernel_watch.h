// Watches pixlet.dll's calls into the kernel library: the DLL's own import slots for
// LocalAlloc, LocalFree, CreateFileA, CloseHandle, ReadFile and WriteFile are pointed at
// wrappers that call the real functions. For memory they keep a list of the blocks still held, so
// the tests see that a load keeps exactly its pixel buffer, that every failure and every save gives
// back what it took, and that FreeBMP returns the pixel buffer; they can also refuse one
// allocation, as a kernel library without memory would, and fill every block with junk, as one that
// ignores LMEM_ZEROINIT would. For files they keep the handles still open, check how each file is
// opened, and record the byte count of each read and write.
#ifndef PIXLET_TESTS_WINE_KERNEL_WATCH_H
#define PIXLET_TESTS_WINE_KERNEL_WATCH_H

#include <windows.h>

#include <stdint.h>

#include <vector>

struct BlockCounts {
    int allocations = 0;  // LocalAlloc calls so far
    int live = 0;         // blocks given and not yet returned
    int badFlags = 0;     // LocalAlloc calls whose flags were not LMEM_ZEROINIT (fixed memory)
    int strayFrees = 0;   // LocalFree calls for a block that is not live (NULL excepted)
    int refused = 0;      // LocalAlloc calls answered with NULL by RefuseAllocation
};

struct HandleCounts {
    int calls = 0;        // CreateFileA calls
    int opened = 0;       // of these, calls that gave a handle
    int open = 0;         // of these, handles not yet closed
    int badOpens = 0;     // CreateFileA calls with other arguments than a load's or a save's
    int strayCloses = 0;  // CloseHandle calls for a handle that is not open
};

// Redirects the six import slots of `module`. On failure returns false with a reason.
bool WatchKernelCalls(HMODULE module, char* why, size_t whySize);
BlockCounts CurrentBlocks();
bool IsLiveBlock(const void* block);
// The `nth` LocalAlloc call from now on (1 for the next) returns NULL; 0 refuses none.
void RefuseAllocation(int nth);
// From now on every block is filled with `junk` before pixlet gets it; -1 leaves it zeroed.
void FillBlocks(int junk);

// The byte counts pixlet asked ReadFile and WriteFile for since the last ClearTransfers.
struct Transfers {
    std::vector<uint32_t> reads;
    std::vector<uint32_t> writes;
};
void ClearTransfers();
HandleCounts CurrentHandles();
const Transfers& RecordedTransfers();

#endif
