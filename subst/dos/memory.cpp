/* Memory blocks from the extender's services 0FF11h (allocate) and 0FF15h (release).
 *
 * A block is known only by the linear address the extender returns: that address is both
 * the pointer and the handle. Blocks are handed out as the extender leaves them, uncleared;
 * blocks from LocalAlloc and VirtualAlloc are of one kind. */
#include "common/backend_calls.h"
#include "dos_functions.h"
#include "dos_services.h"

namespace {

void* AllocateBlock(uint32_t bytes) {
    uint32_t eax = dos::kAllocateBlock;
    uint32_t ecx = bytes;
    uint32_t esi = 0;
    if (dos::Int31(eax, ecx, esi)) return nullptr;
    return reinterpret_cast<void*>(esi);
}

/* True when the extender released the block. */
bool ReleaseBlock(const void* block) {
    uint32_t eax = dos::kReleaseBlock;
    uint32_t ecx = 0;
    uint32_t esi = reinterpret_cast<uint32_t>(block);
    return !dos::Int31(eax, ecx, esi);
}

}  // namespace

SUBST_API void* SUBST_CALL LocalAlloc(uint32_t uFlags, uint32_t uBytes) {
    (void)uFlags;  // LMEM_ZEROINIT does not clear; LMEM_MOVEABLE still gives a pointer
    return AllocateBlock(uBytes);
}

SUBST_API void* SUBST_CALL LocalFree(void* hMem) {
    if (hMem == nullptr) return nullptr;
    return ReleaseBlock(hMem) ? nullptr : reinterpret_cast<void*>(1);
}

SUBST_API void* SUBST_CALL VirtualAlloc(void* lpAddress, uint32_t dwSize, uint32_t flAllocationType,
                                        uint32_t flProtect) {
    (void)lpAddress;  // a requested address is not honoured
    (void)flAllocationType;
    (void)flProtect;
    return AllocateBlock(dwSize);
}

SUBST_API int32_t SUBST_CALL VirtualFree(void* lpAddress, uint32_t dwSize, uint32_t dwFreeType) {
    (void)dwSize;  // every release frees the whole block
    (void)dwFreeType;
    return ReleaseBlock(lpAddress) ? 1 : 0;
}
