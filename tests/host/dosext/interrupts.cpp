/*
 * Resets the extender around each test and puts each file service's arguments into the registers
 * it reads, then raises interrupt 21h through Dos and returns the registers unchecked, so that
 * tests can look at failures too.
 */
#include "interrupts.h"

namespace dosexttest {

void DosExtTest::SetUp() { extender().Reset(); }

void DosExtTest::TearDown() {
    extender().Reset();
    // Reset keeps the console descriptor, so it has to be put back separately.
    extender().SetConsoleFd(1);
}

Regs DosExtTest::Create(const std::string& name, uint16_t attribute) {
    keep_ = Path(name);
    // The ones above CX check that only 16 bits are read as the attribute.
    return Dos(0x3C, 0, 0, 0xFFFF0000u | attribute, Address(keep_.c_str()));
}

Regs DosExtTest::Open(const std::string& name, uint8_t access) {
    keep_ = Path(name);
    return Dos(0x3D, access, 0, 0, Address(keep_.c_str()));
}

Regs DosExtTest::Close(uint16_t handle) { return Dos(0x3E, 0, handle); }

Regs DosExtTest::Read(uint16_t handle, void* buffer, uint32_t count) {
    return Dos(0x3F, 0, handle, count, Address(buffer));
}

Regs DosExtTest::Write(uint16_t handle, const void* data, uint32_t count) {
    return Dos(0x40, 0, handle, count, Address(data));
}

Regs DosExtTest::Seek(uint16_t handle, int32_t offset, uint8_t origin) {
    const uint32_t bits = static_cast<uint32_t>(offset);
    return Dos(0x42, origin, handle, bits >> 16, bits & 0xFFFF);
}

}  // namespace dosexttest
