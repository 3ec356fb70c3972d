/* Fixture kernel library ("kernel32.dll") with the codec's six calls, where CreateFileA
 * removes its 28 argument bytes but returns with EDI changed, breaking the convention that
 * every caller relies on. The other five give fixed results. */
#include <stdint.h>

int __stdcall BadKernelEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason == 1;
}

__asm__(
    ".globl _CreateFileA@28\n"
    "_CreateFileA@28:\n"
    "    movl $0xBAD0, %edi\n"
    "    movl $-1, %eax\n"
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
