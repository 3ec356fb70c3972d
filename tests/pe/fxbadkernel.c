/* Fixture kernel library ("kernel32.dll") with the codec's six calls, where CreateFileA
 * removes its 28 argument bytes but breaks a convention that every caller relies on, as the
 * file name chooses: a name ending in "df.bmp" comes back with the direction flag set, one
 * ending in "mxcsr.bmp" with every SSE exception unmasked, any other with EDI changed. The
 * other five give fixed results. */
#include <stdint.h>

int __stdcall BadKernelEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason == 1;
}

static int EndsWith(const char* text, const char* end) {
    const char* t = text;
    const char* e = end;
    while (*t != 0) ++t;
    while (*e != 0) ++e;
    while (e != end && t != text && *(t - 1) == *(e - 1)) --t, --e;
    return e == end;
}

/* cdecl, called by _CreateFileA@28: 1 for EDI, 2 for the direction flag, 3 for MXCSR. */
int BrokenBy(const char* name) {
    if (EndsWith(name, "df.bmp")) return 2;
    if (EndsWith(name, "mxcsr.bmp")) return 3;
    return 1;
}

__asm__(
    ".globl _CreateFileA@28\n"
    "_CreateFileA@28:\n"
    "    pushl 4(%esp)\n"
    "    call _BrokenBy\n"
    "    addl $4, %esp\n"
    "    cmpl $1, %eax\n"
    "    jne 1f\n"
    "    movl $0xBAD0, %edi\n"
    "1:  cmpl $2, %eax\n"
    "    jne 2f\n"
    "    std\n"
    "2:  cmpl $3, %eax\n"
    "    jne 3f\n"
    "    pushl $0x0000\n"
    "    ldmxcsr (%esp)\n"
    "    addl $4, %esp\n"
    "3:  movl $-1, %eax\n"
    "    ret $28\n");

int32_t __stdcall ReadFile(void* file, void* buffer, uint32_t bytes, uint32_t* done, void* o) {
    (void)file, (void)buffer, (void)bytes, (void)done, (void)o;
    return 0;
}

int32_t __stdcall WriteFile(void* file, const void* data, uint32_t bytes, uint32_t* done, void* o) {
    (void)file, (void)data, (void)bytes, (void)done, (void)o;
    return 0;
}

int32_t __stdcall CloseHandle(void* file) {
    (void)file;
    return 0;
}

void* __stdcall LocalAlloc(uint32_t flags, uint32_t bytes) {
    (void)flags, (void)bytes;
    return 0;
}

void* __stdcall LocalFree(void* block) { return block; }
