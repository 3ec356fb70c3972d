// The two memory routines that compiled code may call in the DLL, which links no C runtime.
// Written with string instructions so that the compiler cannot turn them back into calls to
// themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    void* result = destination;
    size_t words = count >> 2;
    size_t rest = count & 3;
    __asm__ volatile(
        "rep movsl\n\t"
        "movl %3, %%ecx\n\t"
        "rep movsb"
        : "+D"(destination), "+S"(source), "+c"(words)
        : "r"(rest)
        : "memory");
    return result;
}

extern "C" void* memset(void* destination, int value, size_t count) {
    void* result = destination;
    uint32_t pattern = (uint8_t)value * 0x01010101u;
    size_t words = count >> 2;
    size_t rest = count & 3;
    __asm__ volatile(
        "rep stosl\n\t"
        "movl %3, %%ecx\n\t"
        "rep stosb"
        : "+D"(destination), "+c"(words)
        : "a"(pattern), "r"(rest)
        : "memory");
    return result;
}
