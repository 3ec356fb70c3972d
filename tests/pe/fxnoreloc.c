/* Fixture without base relocations: it can sit only at its preferred base. */
#include <stdint.h>

static int32_t value = 1234;
int32_t* pointerToValue = &value;

int __stdcall NoRelocEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

int32_t __stdcall NoRelocValue(void) { return *pointerToValue; }
