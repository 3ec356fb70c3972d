/* Fixture whose entry routine refuses DLL_PROCESS_ATTACH, as a library that cannot start. */
#include <stdint.h>

int __stdcall RefuseEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 0;
}

int32_t __stdcall RefuseNothing(void) { return 0; }
