// Raising the stand-in's interrupts straight from test code: load the registers, execute
// `int $n`, and hand back the registers and the carry flag as the service left them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host_test.h"
#include "pxhost/dos_extender.h"

namespace dosexttest {

struct Regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0;
    bool carry = false;  // in: the carry flag before the interrupt; out: after it
};

template <int kVector>
Regs Raise(Regs r) {
    uint32_t carryIn = r.carry ? 1 : 0;
    bool carry;
    __asm__ volatile(
        "btl $0, %[carryIn]\n\t"  // carry flag = carryIn
        "int %[vector]"
        : "=@ccc"(carry), "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx), "+S"(r.esi)
        : [vector] "i"(kVector), [carryIn] "r"(carryIn)
        : "memory");
    r.carry = carry;
    return r;
}

inline uint32_t Address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Interrupt 21h with AH = function, AL = al.
inline Regs Dos(uint8_t function, uint8_t al = 0, uint32_t ebx = 0, uint32_t ecx = 0,
                uint32_t edx = 0, bool carryIn = false) {
    Regs r;
    r.eax = 0xABCD0000u | (uint32_t{function} << 8) | al;  // high half: must survive 16-bit results
    r.ebx = ebx;
    r.ecx = ecx;
    r.edx = edx;
    r.carry = carryIn;
    return Raise<0x21>(r);
}

// Every test starts with a fresh stand-in and a scratch folder of its own.
class DosExtTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    pxhost::DosExtender& extender() { return pxhost::DosExtender::Instance(); }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }
    std::string ReadWholeFile(const std::string& name) const {
        return hosttest::ReadWholeFile(Path(name));
    }
    void WriteWholeFile(const std::string& name, const std::string& bytes) const {
        scratch_.Write(name, bytes);
    }

    // Service wrappers: a handle in AX, or the DOS error code with carry.
    Regs Create(const std::string& name, uint16_t attribute);
    Regs Open(const std::string& name, uint8_t access);
    Regs Close(uint16_t handle);
    Regs Read(uint16_t handle, void* buffer, uint32_t count);
    Regs Write(uint16_t handle, const void* data, uint32_t count);
    Regs Seek(uint16_t handle, int32_t offset, uint8_t origin);
    // The new position of a successful seek, DX:AX joined.
    static uint32_t Position(const Regs& r) { return (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF); }

private:
    hosttest::Scratch scratch_{"pixlet-dosext"};
    std::string keep_;  // the name passed last, alive while the service reads it
};

}  // namespace dosexttest
