/* subst-null's fixed results for the calls that the other two libraries perform. Nothing is
 * opened, written or allocated, and no argument is read. */
#include "common/subst.h"

/* 0, not INVALID_HANDLE_VALUE: the caller gets a handle that no call here can use. */
SUBST_API uint32_t SUBST_CALL CreateFileA(const char*, uint32_t, uint32_t, void*, uint32_t,
                                          uint32_t, uint32_t) {
    return 0;
}
SUBST_API int32_t SUBST_CALL CloseHandle(uint32_t) { return 0; }
/* The caller's count word is not written. */
SUBST_API int32_t SUBST_CALL WriteFile(uint32_t, const void*, uint32_t, uint32_t*, void*) {
    return 0;
}
SUBST_API void* SUBST_CALL VirtualAlloc(void*, uint32_t, uint32_t, uint32_t) { return 0; }
SUBST_API int32_t SUBST_CALL VirtualFree(void*, uint32_t, uint32_t) { return 0; }
