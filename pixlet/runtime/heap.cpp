// The runtime's memory: a private heap for small blocks, the virtual-memory calls for large
// ones. Every block carries a header that says which it is; a header that says neither means
// the heap is corrupt, and the runtime stops the process rather than free through it.
#include "kernel.h"
#include "runtime.h"

namespace runtime {
namespace {

constexpr uint32_t kSmallMagic = 0x6C6D7352;  // "Rsml"
constexpr uint32_t kLargeMagic = 0x67726C52;  // "Rlrg"
constexpr uint32_t kPageSize = 4096;

struct BlockHeader {
    uint32_t magic;
    uint32_t size;      // bytes the caller asked for
    BlockHeader* prev;  // large blocks: the list of live large blocks
    BlockHeader* next;
};
static_assert(sizeof(BlockHeader) == 16, "block header is 16 bytes");

// The most a caller may ask for: header and page rounding must still fit in 32 bits.
constexpr uint32_t kMaxRequest = 0xFFFFFFFFu - sizeof(BlockHeader) - kPageSize;

void* heap;
BlockHeader* largeBlocks;
uint32_t largeCount;

BlockHeader* HeaderOf(const void* block) {
    BlockHeader* header = static_cast<BlockHeader*>(const_cast<void*>(block)) - 1;
    if (header->magic != kSmallMagic && header->magic != kLargeMagic) Abort(kFatalHeapCorrupt);
    return header;
}

void* AllocateLarge(uint32_t bytes) {
    const uint32_t total = (bytes + sizeof(BlockHeader) + kPageSize - 1) & ~(kPageSize - 1);
    auto* header = static_cast<BlockHeader*>(
        VirtualAlloc(nullptr, total, kMemCommit | kMemReserve, kPageReadWrite));
    if (!header) return nullptr;
    header->magic = kLargeMagic;
    header->size = bytes;
    header->prev = nullptr;
    Lock(kLockHeap);
    header->next = largeBlocks;
    if (largeBlocks) largeBlocks->prev = header;
    largeBlocks = header;
    ++largeCount;
    Unlock(kLockHeap);
    return header + 1;
}

void ReleaseLarge(BlockHeader* header) {
    Lock(kLockHeap);
    if (header->prev) header->prev->next = header->next;
    else largeBlocks = header->next;
    if (header->next) header->next->prev = header->prev;
    --largeCount;
    Unlock(kLockHeap);
    header->magic = 0;
    VirtualFree(header, 0, kMemRelease);
}

}  // namespace

// Plain byte loops: the runtime has no library to call, so the compiler must not turn these
// into calls of memcpy or memset.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void CopyBytes(void* target,
                                                                             const void* source,
                                                                             uint32_t bytes) {
    auto* t = static_cast<uint8_t*>(target);
    const auto* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < bytes; ++i) t[i] = s[i];
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void FillBytes(void* target,
                                                                             uint8_t value,
                                                                             uint32_t bytes) {
    auto* t = static_cast<uint8_t*>(target);
    for (uint32_t i = 0; i < bytes; ++i) t[i] = value;
}

bool HeapStartUp() {
    heap = HeapCreate(0, 4096, 0);
    largeBlocks = nullptr;
    largeCount = 0;
    return heap != nullptr;
}

void HeapShutDown() {
    while (largeBlocks) {
        BlockHeader* next = largeBlocks->next;
        largeBlocks->magic = 0;
        VirtualFree(largeBlocks, 0, kMemRelease);
        largeBlocks = next;
    }
    largeCount = 0;
    if (heap) HeapDestroy(heap);
    heap = nullptr;
}

bool HeapReady() { return heap != nullptr; }

void* AllocateUnrecorded(uint32_t bytes) {
    void* block = nullptr;
    if (heap && bytes <= kMaxRequest) {
        if (bytes >= kLargeBlock) {
            block = AllocateLarge(bytes);
        } else if (auto* header = static_cast<BlockHeader*>(
                       HeapAlloc(heap, 0, bytes + sizeof(BlockHeader)))) {
            header->magic = kSmallMagic;
            header->size = bytes;
            header->prev = header->next = nullptr;
            block = header + 1;
        }
    }
    return block;
}

void* Allocate(uint32_t bytes) {
    void* block = AllocateUnrecorded(bytes);
    if (!block) SetLastRuntimeError(kErrorNoMemory);
    return block;
}

void* Reallocate(void* block, uint32_t bytes) {
    if (!block) return Allocate(bytes);
    BlockHeader* header = HeaderOf(block);
    if (bytes > kMaxRequest) {
        SetLastRuntimeError(kErrorNoMemory);
        return nullptr;
    }
    if (header->magic == kSmallMagic && bytes < kLargeBlock) {
        auto* moved = static_cast<BlockHeader*>(
            HeapReAlloc(heap, 0, header, bytes + sizeof(BlockHeader)));
        if (!moved) {
            SetLastRuntimeError(kErrorNoMemory);
            return nullptr;
        }
        moved->size = bytes;
        return moved + 1;
    }
    // Crossing between the two kinds, or resizing a large block: move it.
    void* fresh = Allocate(bytes);
    if (!fresh) return nullptr;
    CopyBytes(fresh, block, header->size < bytes ? header->size : bytes);
    Release(block);
    return fresh;
}

void Release(void* block) {
    if (!block) return;
    BlockHeader* header = HeaderOf(block);
    if (header->magic == kLargeMagic) {
        ReleaseLarge(header);
        return;
    }
    header->magic = 0;
    HeapFree(heap, 0, header);
}

uint32_t BlockSize(const void* block) { return HeaderOf(block)->size; }
bool IsLargeBlock(const void* block) { return HeaderOf(block)->magic == kLargeMagic; }
uint32_t LiveLargeBlocks() { return largeCount; }

}  // namespace runtime
