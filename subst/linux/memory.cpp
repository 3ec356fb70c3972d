/* Memory calls: this library holds no allocator. Every allocation fails with NULL and every
 * release reports the Windows failure value; nothing is written, not the last-error word. */
#include "common/backend_calls.h"

SUBST_API void* SUBST_CALL LocalAlloc(uint32_t, uint32_t) { return 0; }
/* A non-NULL result is LocalFree's failure value. */
SUBST_API void* SUBST_CALL LocalFree(void*) { return reinterpret_cast<void*>(1); }
SUBST_API void* SUBST_CALL VirtualAlloc(void*, uint32_t, uint32_t, uint32_t) { return 0; }
SUBST_API int32_t SUBST_CALL VirtualFree(void*, uint32_t, uint32_t) { return 0; }
