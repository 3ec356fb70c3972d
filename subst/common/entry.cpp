/* The library entry routine: accepts the process-attach notification and needs nothing else. */
#include "common/subst.h"

namespace {
constexpr uint32_t kDllProcessAttach = 1;
}

SUBST_API int32_t SUBST_CALL SubstDllEntry(void* /*module*/, uint32_t fdwReason,
                                           void* /*reserved*/) {
    return fdwReason == kDllProcessAttach ? 1 : 0;
}
