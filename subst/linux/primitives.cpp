/* The six handle-level primitives over Linux system calls: each is exactly one system call, or
 * none when its open mode or origin is refused. A handle is the Linux descriptor itself. */
#include "filecalls/primitives.h"

#include "linux/syscalls.h"

namespace {

constexpr uint32_t kPermissions = 0777;  // used by the system only when a file is created

/* iReadWrite 0, 1, 2 to O_RDONLY, O_WRONLY, O_RDWR; iOrigin 0, 1, 2 to SEEK_SET, SEEK_CUR,
 * SEEK_END. Any other value, share bits included, is refused. */
constexpr uint32_t kOpenFlags[] = {0, 1, 2};
constexpr uint32_t kWhence[] = {0, 1, 2};
constexpr int32_t kChoices = 3;

bool Choose(int32_t value, const uint32_t (&table)[kChoices], uint32_t& chosen) {
    if (value < 0 || value >= kChoices) return false;
    chosen = table[value];
    return true;
}

/* The one place where a raw result becomes the primitives' convention: a negated error
 * number is stored as a positive number in the last-error word and reported as -1. */
int32_t Finish(int32_t raw) {
    if (raw < 0) {
        subst::StoreLastError(static_cast<uint32_t>(-raw));
        return subst::kHfileError;
    }
    return raw;
}

}  // namespace

SUBST_API int32_t SUBST_CALL _lopen(const char* lpPathName, int32_t iReadWrite) {
    uint32_t flags;
    if (!Choose(iReadWrite, kOpenFlags, flags)) return subst::kHfileError;
    return Finish(sys::Open(lpPathName, flags, kPermissions));
}

/* creat() ignores iAttribute: the new or emptied file is an ordinary one, open for writing. */
SUBST_API int32_t SUBST_CALL _lcreat(const char* lpPathName, int32_t /*iAttribute*/) {
    return Finish(sys::Creat(lpPathName, kPermissions));
}

SUBST_API int32_t SUBST_CALL _llseek(int32_t hFile, int32_t lOffset, int32_t iOrigin) {
    uint32_t whence;
    if (!Choose(iOrigin, kWhence, whence)) return subst::kHfileError;
    return Finish(sys::Lseek(hFile, lOffset, whence));
}

SUBST_API uint32_t SUBST_CALL _lread(int32_t hFile, void* lpBuffer, uint32_t uBytes) {
    return static_cast<uint32_t>(Finish(sys::Read(hFile, lpBuffer, uBytes)));
}

SUBST_API uint32_t SUBST_CALL _lwrite(int32_t hFile, const void* lpBuffer, uint32_t uBytes) {
    return static_cast<uint32_t>(Finish(sys::Write(hFile, lpBuffer, uBytes)));
}

SUBST_API int32_t SUBST_CALL _lclose(int32_t hFile) { return Finish(sys::Close(hFile)); }
