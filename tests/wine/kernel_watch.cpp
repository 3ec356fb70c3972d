/*
 * Swaps six import slots of one module for wrappers that count and check each call, then pass it
 * on to the real function. WatchKernelCalls has to run first, because it stores the old slot
 * targets that the wrappers call. Only that module's slots change, so calls made through another
 * module's imports are not counted. The wrappers and the query functions share plain globals
 * without a lock, so they suit calls from one thread at a time. Only the transfer record can be
 * cleared; the other totals keep growing, and a test compares them before and after a call.
 */
#include "kernel_watch.h"

#include "import_slots.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

using LocalAllocProc = HLOCAL(WINAPI*)(UINT, SIZE_T);
using LocalFreeProc = HLOCAL(WINAPI*)(HLOCAL);
using CreateFileAProc = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE);
using CloseHandleProc = BOOL(WINAPI*)(HANDLE);
using ReadFileProc = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WriteFileProc = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

LocalAllocProc realLocalAlloc;
LocalFreeProc realLocalFree;
CreateFileAProc realCreateFileA;
CloseHandleProc realCloseHandle;
ReadFileProc realReadFile;
WriteFileProc realWriteFile;
Transfers transfers;
HandleCounts handles;
constexpr int kMaxOpen = 8;  // a load or save holds one file at a time
// The first min(handles.open, kMaxOpen) entries are valid, in no particular order.
HANDLE openHandles[kMaxOpen];
BlockCounts counts;
constexpr int kMaxLive = 64;  // a load holds at most a few blocks at a time
HLOCAL liveBlocks[kMaxLive];
// Set to 3, it lets two calls through and refuses the third; it is then 0, so later calls succeed
// again.
int callsUntilRefusal;  // 0: refuse none
int junkByte = -1;      // -1: blocks stay as the kernel library gives them

// A refused call still counts in allocations, but it never reaches the kernel library and adds no
// live block.
HLOCAL WINAPI WatchedLocalAlloc(UINT flags, SIZE_T bytes) {
    ++counts.allocations;
    if (flags != LMEM_ZEROINIT) ++counts.badFlags;
    if (callsUntilRefusal > 0 && --callsUntilRefusal == 0) {
        ++counts.refused;
        return nullptr;
    }
    HLOCAL block = realLocalAlloc(flags, bytes);
    // Overwrites the zeros of LMEM_ZEROINIT before the caller sees the block, so code that relies
    // on zeroed memory shows up.
    if (block && junkByte >= 0) memset(block, junkByte, bytes);
    if (block) {
        // Past kMaxLive a block is still counted but no longer listed, which keeps the write
        // inside the array.
        if (counts.live < kMaxLive) liveBlocks[counts.live] = block;
        ++counts.live;
    }
    return block;
}

// Freeing NULL passes straight through and changes no count.
HLOCAL WINAPI WatchedLocalFree(HLOCAL block) {
    if (block) {
        int i = 0;
        const int listed = counts.live < kMaxLive ? counts.live : kMaxLive;
        while (i < listed && liveBlocks[i] != block) ++i;
        if (i < listed) {
            // The last listed entry fills the hole, so the list stays dense: removing A from {A,
            // B, C} leaves {C, B} and live at 2.
            liveBlocks[i] = liveBlocks[listed - 1];
            --counts.live;
        } else {
            // An unlisted pointer leaves live unchanged, so a stray free cannot hide a block that
            // is still held.
            ++counts.strayFrees;
        }
    }
    return realLocalFree(block);
}

// A load opens with (GENERIC_READ, OPEN_EXISTING), a save with (GENERIC_WRITE,
// CREATE_ALWAYS); both without sharing, security attributes or template, and with the
// sequential-scan hint.
constexpr DWORD kOpenFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;

// Unexpected arguments only raise badOpens; the call goes on unchanged, so the caller sees the
// real result.
HANDLE WINAPI WatchedCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE pattern) {
    // Counted before the open is tried, so a failed attempt shows too; the save tests use this to
    // prove that no file was touched.
    ++handles.calls;
    const bool load = access == GENERIC_READ && disposition == OPEN_EXISTING;
    const bool save = access == GENERIC_WRITE && disposition == CREATE_ALWAYS;
    if (!(load || save) || share != 0 || security || flags != kOpenFlags || pattern)
        ++handles.badOpens;
    HANDLE file = realCreateFileA(name, access, share, security, disposition, flags, pattern);
    if (file != INVALID_HANDLE_VALUE) {
        ++handles.opened;
        if (handles.open < kMaxOpen) openHandles[handles.open] = file;
        ++handles.open;
    }
    return file;
}

// Works on the handle list as WatchedLocalFree does on the block list. The entry goes before the
// real close, whatever that returns.
BOOL WINAPI WatchedCloseHandle(HANDLE file) {
    int i = 0;
    const int listed = handles.open < kMaxOpen ? handles.open : kMaxOpen;
    while (i < listed && openHandles[i] != file) ++i;
    if (i < listed) {
        openHandles[i] = openHandles[listed - 1];
        --handles.open;
    } else {
        ++handles.strayCloses;
    }
    return realCloseHandle(file);
}

BOOL WINAPI WatchedReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                            LPOVERLAPPED overlapped) {
    // Records the size asked for, not the size delivered, so a short or failing read appears with
    // its full request.
    transfers.reads.push_back(count);
    return realReadFile(file, buffer, count, done, overlapped);
}

BOOL WINAPI WatchedWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done,
                             LPOVERLAPPED overlapped) {
    transfers.writes.push_back(count);
    return realWriteFile(file, buffer, count, done, overlapped);
}

// Points the import slot of `module` for `dll`!`name` at `replacement`; returns the old
// target, or NULL when the module imports no such name.
void* Redirect(HMODULE module, const char* dll, const char* name, void* replacement) {
    for (const pixtest::ImportSlot& s : pixtest::ImportSlots(module)) {
        // DLL names are compared without case because import tables differ in how they spell them,
        // while function names must match exactly. Entries without a name are skipped before
        // strcmp could read a null pointer.
        if (s.name != nullptr && _stricmp(s.dll, dll) == 0 && strcmp(s.name, name) == 0)
            return pixtest::PatchSlot(s.slot, replacement);
    }
    return nullptr;
}

}  // namespace

bool WatchKernelCalls(HMODULE module, char* why, size_t whySize) {
    const auto redirect = [module](const char* name, auto wrapper) {
        return Redirect(module, "KERNEL32.dll", name, reinterpret_cast<void*>(wrapper));
    };
    realLocalAlloc = reinterpret_cast<LocalAllocProc>(redirect("LocalAlloc", WatchedLocalAlloc));
    realLocalFree = reinterpret_cast<LocalFreeProc>(redirect("LocalFree", WatchedLocalFree));
    realCreateFileA = reinterpret_cast<CreateFileAProc>(
        redirect("CreateFileA", WatchedCreateFileA));
    realCloseHandle = reinterpret_cast<CloseHandleProc>(
        redirect("CloseHandle", WatchedCloseHandle));
    realReadFile = reinterpret_cast<ReadFileProc>(redirect("ReadFile", WatchedReadFile));
    realWriteFile = reinterpret_cast<WriteFileProc>(redirect("WriteFile", WatchedWriteFile));
    // A null pointer means the module has no import of that name, and the matching wrapper would
    // have nothing to call.
    if (!realLocalAlloc || !realLocalFree || !realCreateFileA || !realCloseHandle ||
        !realReadFile || !realWriteFile) {
        snprintf(why, whySize, "cannot redirect pixlet's memory and file imports");
        return false;
    }
    return true;
}

// Returns a copy, so a caller can keep it as a snapshot to compare with later counts.
BlockCounts CurrentBlocks() { return counts; }

bool IsLiveBlock(const void* block) {
    const int listed = counts.live < kMaxLive ? counts.live : kMaxLive;
    for (int i = 0; i < listed; ++i)
        if (liveBlocks[i] == block) return true;
    return false;
}

void RefuseAllocation(int nth) { callsUntilRefusal = nth; }

void FillBlocks(int junk) { junkByte = junk; }

void ClearTransfers() {
    transfers.reads.clear();
    transfers.writes.clear();
}

// Returns a reference to the live record: later transfers and ClearTransfers change what the
// caller sees.
const Transfers& RecordedTransfers() { return transfers; }

HandleCounts CurrentHandles() { return handles; }
