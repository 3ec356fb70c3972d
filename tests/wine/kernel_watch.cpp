#include "kernel_watch.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

using LocalAllocProc = HLOCAL(WINAPI*)(UINT, SIZE_T);
using LocalFreeProc = HLOCAL(WINAPI*)(HLOCAL);
using CreateFileAProc = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                        DWORD, HANDLE);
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
HANDLE openHandles[kMaxOpen];
BlockCounts counts;
constexpr int kMaxLive = 64;  // a load holds at most a few blocks at a time
HLOCAL liveBlocks[kMaxLive];
int callsUntilRefusal;  // 0: refuse none
int junkByte = -1;      // -1: blocks stay as the kernel library gives them

HLOCAL WINAPI WatchedLocalAlloc(UINT flags, SIZE_T bytes) {
    ++counts.allocations;
    if (flags != LMEM_ZEROINIT) ++counts.badFlags;
    if (callsUntilRefusal > 0 && --callsUntilRefusal == 0) {
        ++counts.refused;
        return nullptr;
    }
    HLOCAL block = realLocalAlloc(flags, bytes);
    if (block && junkByte >= 0) memset(block, junkByte, bytes);
    if (block) {
        if (counts.live < kMaxLive) liveBlocks[counts.live] = block;
        ++counts.live;
    }
    return block;
}

HLOCAL WINAPI WatchedLocalFree(HLOCAL block) {
    if (block) {
        int i = 0;
        const int listed = counts.live < kMaxLive ? counts.live : kMaxLive;
        while (i < listed && liveBlocks[i] != block) ++i;
        if (i < listed) {
            liveBlocks[i] = liveBlocks[listed - 1];
            --counts.live;
        } else {
            ++counts.strayFrees;
        }
    }
    return realLocalFree(block);
}

// A load opens with (GENERIC_READ, OPEN_EXISTING), a save with (GENERIC_WRITE,
// CREATE_ALWAYS); both without sharing, security attributes or template, and with the
// sequential-scan hint.
constexpr DWORD kOpenFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;

HANDLE WINAPI WatchedCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                 DWORD flags, HANDLE pattern) {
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
    const auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        if (d->OriginalFirstThunk == 0) return nullptr;  // no names to match against
        const auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
        auto* slots =
            reinterpret_cast<IMAGE_THUNK_DATA32*>(const_cast<uint8_t*>(base) + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD old;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &old))
                return nullptr;
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<uintptr_t>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return previous;
        }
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
    realCreateFileA =
        reinterpret_cast<CreateFileAProc>(redirect("CreateFileA", WatchedCreateFileA));
    realCloseHandle =
        reinterpret_cast<CloseHandleProc>(redirect("CloseHandle", WatchedCloseHandle));
    realReadFile = reinterpret_cast<ReadFileProc>(redirect("ReadFile", WatchedReadFile));
    realWriteFile = reinterpret_cast<WriteFileProc>(redirect("WriteFile", WatchedWriteFile));
    if (!realLocalAlloc || !realLocalFree || !realCreateFileA || !realCloseHandle ||
        !realReadFile || !realWriteFile) {
        snprintf(why, whySize, "cannot redirect pixlet's memory and file imports");
        return false;
    }
    return true;
}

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

const Transfers& RecordedTransfers() { return transfers; }

HandleCounts CurrentHandles() { return handles; }
