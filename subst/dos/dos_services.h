/* The DOS extender's interrupt services, as tiny wrappers: the only interrupt code of
 * subst-dos. Every wrapper issues one software interrupt with the given registers, hands back
 * the registers the service may change, and returns the carry flag as the service left it
 * (true: the service failed).
 *
 * The extender gives a flat address space: DS already selects the whole linear address
 * space, so a pointer passed in EDX is the linear address of the data, and a linear address
 * returned in ESI is usable as a pointer. Registers are 32 bits wide throughout. */
#pragma once

#include <stdint.h>

namespace dos {

/* Interrupt 21h, the DOS services: function in AH, arguments in EBX, ECX and EDX. */
static inline bool Int21(uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
    bool carry;
    __asm__ volatile("int $0x21"
                     : "=@ccc"(carry), "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx)
                     :
                     : "memory");
    return carry;
}

/* Interrupt 10h, the video BIOS: function in AH, arguments in EBX and EDX. */
static inline void Int10(uint32_t eax, uint32_t ebx, uint32_t edx) {
    __asm__ volatile("int $0x10" : "+a"(eax), "+b"(ebx), "+d"(edx) : : "cc", "memory");
}

/* Interrupt 31h, the extender's own memory-block services: function in AX, a byte count in
 * ECX, a block's linear address in ESI. */
static inline bool Int31(uint32_t& eax, uint32_t& ecx, uint32_t& esi) {
    bool carry;
    __asm__ volatile("int $0x31" : "=@ccc"(carry), "+a"(eax), "+c"(ecx), "+S"(esi) : : "memory");
    return carry;
}

}  // namespace dos
