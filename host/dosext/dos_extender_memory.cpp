// The extender's memory-block services of interrupt 31h: 0FF11h allocates ECX bytes and
// returns the block's linear address in ESI, 0FF15h releases the block at ESI.
//
// Every block has a mapping of its own, so a released block's memory faults when touched.
// Blocks are not cleared: they hold the fill byte. With guard pages on, the mapping ends in
// an inaccessible page and the block is placed so that its last byte is the one right before
// it: the first byte past the block faults.
//
// A large block (a huge page or more) starts on a huge-page boundary and asks the kernel for
// huge pages: touching it for the first time then costs a fault per 2 MiB instead of one per
// page, and releasing it clears a page table entry per 2 MiB. Where the kernel gives no huge
// pages the advice is ignored and the block behaves as any other.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "dos_extender_machine.h"

namespace pxhost {
namespace dosext {
namespace {

uint64_t PageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

const uint64_t kHugePageBytes = uint64_t{2} << 20;

// `bytes` of fresh memory, on a huge-page boundary when the block is large enough to use
// huge pages; nullptr when the address space has no room.
uint8_t* MapBlock(uint64_t bytes, uint64_t page) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (bytes < kHugePageBytes) {
        void* mapping = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                             flags, -1, 0);
        return mapping == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapping);
    }
    // Reserve enough to find the boundary inside, then hand back what lies outside.
    const uint64_t reserved = bytes + kHugePageBytes - page;
    if (reserved > SIZE_MAX) return nullptr;
    void* mapping = mmap(nullptr, static_cast<std::size_t>(reserved), PROT_READ | PROT_WRITE, flags,
                         -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    uint8_t* start = static_cast<uint8_t*>(mapping);
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    uint8_t* aligned = start + (kHugePageBytes - at % kHugePageBytes) % kHugePageBytes;
    const std::size_t head = static_cast<std::size_t>(aligned - start);
    if (head != 0) munmap(start, head);
    const std::size_t tail = static_cast<std::size_t>(reserved - head - bytes);
    if (tail != 0) munmap(aligned + bytes, tail);
    // Advice only: without huge pages the block is made of ordinary ones.
    madvise(aligned, static_cast<std::size_t>(bytes), MADV_HUGEPAGE);
    return aligned;
}

}  // namespace

BlockPool::~BlockPool() { Reset(); }

void BlockPool::Reset() {
    for (auto& entry : live_) munmap(entry.second.mapping, entry.second.mappingBytes);
    live_.clear();
    fill_ = kDefaultFillByte;
    filled_ = true;
    guard_ = false;
    failNext_ = false;
}

void BlockPool::Allocate(Registers& r) {
    if (failNext_) {
        failNext_ = false;
        return r.Fail(kErrorInsufficientMemory);
    }
    const uint64_t page = PageSize();
    const uint64_t bytes = r.ecx;
    const uint64_t dataBytes = (bytes + page - 1) / page * page;
    // Without a guard page a block of 0 bytes still needs an address of its own.
    const uint64_t mappingBytes = guard_ ? dataBytes + page : (dataBytes == 0 ? page : dataBytes);
    if (mappingBytes > SIZE_MAX) return r.Fail(kErrorInsufficientMemory);
    uint8_t* base = MapBlock(mappingBytes, page);
    if (base == nullptr) return r.Fail(kErrorInsufficientMemory);
    if (guard_ && mprotect(base + dataBytes, static_cast<std::size_t>(page), PROT_NONE) != 0) {
        munmap(base, static_cast<std::size_t>(mappingBytes));
        return r.Fail(kErrorInsufficientMemory);
    }
    uint8_t* block = guard_ ? base + (dataBytes - bytes) : base;
    if (filled_) memset(block, fill_, static_cast<std::size_t>(bytes));
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    live_[address] = Block{base, static_cast<std::size_t>(mappingBytes), r.ecx, guard_};
    r.esi = address;
    r.Succeed();
}

void BlockPool::Release(Registers& r) {
    auto found = live_.find(r.esi);
    if (found == live_.end()) return r.Fail(kErrorInvalidBlock);
    munmap(found->second.mapping, found->second.mappingBytes);
    live_.erase(found);
    r.Succeed();
}

bool BlockPool::FindGuarded(uint32_t address, uint32_t& block, uint32_t& bytes) const {
    const uint64_t page = PageSize();
    for (const auto& entry : live_) {
        if (!entry.second.guarded) continue;
        const uint64_t guardStart = uint64_t{entry.first} + entry.second.bytes;
        if (address >= guardStart && address < guardStart + page) {
            block = entry.first;
            bytes = entry.second.bytes;
            return true;
        }
    }
    return false;
}

}  // namespace dosext
}  // namespace pxhost
