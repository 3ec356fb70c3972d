/* The six handle-level primitives over the DOS file services of interrupt 21h.
 *
 * A DOS handle is a 16-bit number: it is returned zero-extended, and the calls that take a
 * handle give DOS only its low 16 bits. Byte counts and the counts DOS returns are full
 * 32-bit values. Only _lopen writes the last-error word. */
#include "common/subst.h"
#include "dos_functions.h"
#include "dos_services.h"
#include "filecalls/primitives.h"

namespace {

const uint32_t kCountError = static_cast<uint32_t>(subst::kHfileError);  // _lread/_lwrite failure

uint32_t HandleBits(int32_t handle) { return static_cast<uint32_t>(handle) & 0xFFFFu; }

/* The open, create and close services: a handle (or nothing) in AX, HFILE_ERROR on carry. */
int32_t HandleService(uint32_t function, uint32_t al, uint32_t ebx, uint32_t ecx,
                      const void* name) {
    uint32_t eax = (function << 8) | al;
    uint32_t edx = reinterpret_cast<uint32_t>(name);
    if (dos::Int21(eax, ebx, ecx, edx)) return subst::kHfileError;
    return static_cast<int32_t>(eax & 0xFFFFu);
}

/* The read and write services: one call with the whole 32-bit count; the bytes moved come
 * back in all of EAX. */
uint32_t TransferService(uint32_t function, int32_t handle, const void* buffer, uint32_t count) {
    uint32_t eax = function << 8;
    uint32_t ebx = HandleBits(handle);
    uint32_t ecx = count;
    uint32_t edx = reinterpret_cast<uint32_t>(buffer);
    if (dos::Int21(eax, ebx, ecx, edx)) return kCountError;
    return eax;
}

}  // namespace

SUBST_API int32_t SUBST_CALL _lopen(const char* lpPathName, int32_t iReadWrite) {
    /* Only a bare mode is accepted; bits 3 to 7 stay clear (compatibility sharing mode). */
    if (static_cast<uint32_t>(iReadWrite) > dos::kOpenReadWrite) return subst::kHfileError;
    const int32_t handle = HandleService(dos::kOpenFile, static_cast<uint32_t>(iReadWrite), 0, 0,
                                         lpPathName);
    if (handle == subst::kHfileError) subst::StoreLastError(subst::kErrorFileNotFound);
    return handle;
}

SUBST_API int32_t SUBST_CALL _lcreat(const char* lpPathName, int32_t iAttribute) {
    return HandleService(dos::kCreateFile, 0, 0, static_cast<uint32_t>(iAttribute), lpPathName);
}

SUBST_API int32_t SUBST_CALL _llseek(int32_t hFile, int32_t lOffset, int32_t iOrigin) {
    if (static_cast<uint32_t>(iOrigin) > dos::kSeekFromEnd) return subst::kHfileError;
    const uint32_t offset = static_cast<uint32_t>(lOffset);
    uint32_t eax = (dos::kMoveFilePointer << 8) | static_cast<uint32_t>(iOrigin);
    uint32_t ebx = HandleBits(hFile);
    uint32_t ecx = offset >> 16;
    uint32_t edx = offset & 0xFFFFu;
    if (dos::Int21(eax, ebx, ecx, edx)) return subst::kHfileError;
    return static_cast<int32_t>(((edx & 0xFFFFu) << 16) | (eax & 0xFFFFu));
}

SUBST_API uint32_t SUBST_CALL _lread(int32_t hFile, void* lpBuffer, uint32_t uBytes) {
    return TransferService(dos::kReadFile, hFile, lpBuffer, uBytes);
}

SUBST_API uint32_t SUBST_CALL _lwrite(int32_t hFile, const void* lpBuffer, uint32_t uBytes) {
    /* DOS's write with a count of 0 cuts the file at the current position; writing nothing
     * must leave the file as it is. */
    if (uBytes == 0) return 0;
    return TransferService(dos::kWriteFile, hFile, lpBuffer, uBytes);
}

SUBST_API int32_t SUBST_CALL _lclose(int32_t hFile) {
    const int32_t status = HandleService(dos::kCloseFile, 0, HandleBits(hFile), 0, nullptr);
    return status == subst::kHfileError ? subst::kHfileError : 0;
}
