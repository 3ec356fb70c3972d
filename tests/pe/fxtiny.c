/* Fixture linked with a section alignment of 512 bytes: its code and data share the first
 * page with the headers, so that page needs the protections of every section in it. */
#include <stdint.h>

static int32_t counter;           /* .bss */
static int32_t start = 100;       /* .data */
int32_t* pointerToStart = &start; /* a base relocation */

int __stdcall TinyEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason == 1;
}

int32_t __stdcall TinyBump(int32_t by) {
    counter += by;
    return *pointerToStart + counter;
}
