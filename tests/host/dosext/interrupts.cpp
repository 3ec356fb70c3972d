#include "interrupts.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "files.h"

namespace dosexttest {

void DosExtTest::SetUp() {
    char pattern[] = "/tmp/pixlet-dosext-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    extender().Reset();
}

void DosExtTest::TearDown() {
    extender().Reset();
    extender().SetConsoleFd(1);
    const std::string remove = "chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'";
    if (!dir_.empty() && system(remove.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
}

std::string DosExtTest::ReadWholeFile(const std::string& name) const {
    std::string bytes;
    pixtest::ReadWholeFile(Path(name), &bytes);
    return bytes;
}

void DosExtTest::WriteWholeFile(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(pixtest::WriteWholeFile(Path(name), bytes)) << name;
}

Regs DosExtTest::Create(const std::string& name, uint16_t attribute) {
    keep_ = Path(name);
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
