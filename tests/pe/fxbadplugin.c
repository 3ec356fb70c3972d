/* Fixture plug-in with pixlet's four decorated exports, whose LoadBMP breaks the stdcall
 * convention: it sets the descriptor's status to 2 and removes 4 argument bytes, not 8. */
#include <stdint.h>

static int32_t saveResult = 1;
int32_t* saveResultPointer = &saveResult; /* a base relocation, so that the DLL can move */

int __stdcall BadEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason == 1;
}

int32_t __stdcall BadSave(const char* name, const void* image, const void* target) {
    (void)name;
    (void)image;
    (void)target;
    return *saveResultPointer;
}

void* __stdcall BadFree(void* image) {
    (void)image;
    return 0;
}

void __stdcall BadConfig(uint32_t option, int32_t value) {
    (void)option;
    (void)value;
}

__asm__(
    ".globl _BadLoad@8\n"
    "_BadLoad@8:\n"
    "    movl 8(%esp), %eax\n"
    "    movl $2, 16(%eax)\n"
    "    ret $4\n");
