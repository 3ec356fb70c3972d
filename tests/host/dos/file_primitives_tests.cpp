// The six handle-level primitives of subst-dos over the stand-in's DOS file services:
// registers handed to interrupt 21h, carry handling, results and the last-error word.
#include <sys/stat.h>

#include "dos_harness.h"

namespace dostest {
namespace {

const uint32_t kError = 0xFFFFFFFFu;  // HFILE_ERROR
// Planted in the last-error word before a call; if it is still there afterwards, the call stored
// no error.
const uint32_t kUntouched = 0x5A5A1234u;

class DosFiles : public DosTest {
protected:
    // A file holding `size` bytes that count up (byte i is i * 7 + i / 256, mod 256).
    std::string MakeFile(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts the next block by one,
        // so byte 0 is 0 and byte 256 is 1, and data from a wrong 256-byte block shows up.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
        WriteWholeFile(Path(name), bytes);
        return bytes;
    }
    uint32_t Open(const std::string& path, uint32_t mode) {
        return Dos("_lopen", Arg(path.c_str()), mode);
    }
};

TEST_F(DosFiles, OpenGivesModeInAlAndAZeroExtendedHandle) {
    MakeFile("data", 10);
    // One string serves all the opens, so the address DOS received in EDX can still be compared
    // with it after the call.
    const std::string path = Path("data");
    for (uint32_t mode : {0u, 1u, 2u}) {
        extender().ClearCalls();
        const uint32_t handle = Open(path, mode);
        ASSERT_NE(handle, kError) << "mode " << mode;
        EXPECT_EQ(handle >> 16, 0u) << "mode " << mode;
        const auto opens = ServiceCalls(0x21, 0x3D);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].eax & 0xFFFF, 0x3D00 | mode);  // sharing bits 3-7 clear
        EXPECT_EQ(opens[0].edx, Arg(path.c_str()));
        // DOS returns the handle in AX, so the upper half of EAX is masked off before the
        // comparison.
        EXPECT_EQ(handle, opens[0].resultEax & 0xFFFF);
        EXPECT_EQ(Dos("_lclose", handle), 0u);
    }
}

TEST_F(DosFiles, OpenRefusesOtherModesWithoutCallingDos) {
    MakeFile("data", 10);
    *LastErrorWord() = kUntouched;
    // 3 is no mode; 0x10, 0x20, 0x40 are sharing flags added to a mode.
    for (uint32_t mode : {3u, 0x10u, 0x21u, 0x42u, 0x80000000u, kError}) {
        // 0x21 and 0x42 hold the valid modes 1 and 2 in their low bits and are refused all the
        // same, so the whole argument counts.
        EXPECT_EQ(Open(Path("data"), mode), kError) << "mode " << mode;
    }
    // MakeFile writes through the host and not through DOS, so the log is still empty from SetUp
    // unless an open got through.
    EXPECT_TRUE(extender().Calls().empty());
    EXPECT_EQ(*LastErrorWord(), kUntouched);
}

TEST_F(DosFiles, FailedOpenStoresFileNotFoundWhateverDosSaid) {
    // A read-only file opened for writing fails with DOS's access-denied code, and the
    // library still stores 2.
    const uint32_t readOnly = Dos("_lcreat", Arg(Path("locked").c_str()), 1u);
    ASSERT_NE(readOnly, kError);
    ASSERT_EQ(Dos("_lclose", readOnly), 0u);
    struct Case {
        std::string name;
        uint32_t mode;
    };
    // For "missing", 2 is also DOS's own code. The two "locked" rows are the ones that show 2
    // stored in place of a different code.
    for (const Case& c : {Case{"missing", 0}, Case{"locked", 1}, Case{"locked", 2}}) {
        *LastErrorWord() = kUntouched;
        extender().ClearCalls();
        EXPECT_EQ(Open(Path(c.name), c.mode), kError) << c.name << " mode " << c.mode;
        EXPECT_EQ(*LastErrorWord(), 2u) << c.name << " mode " << c.mode;
        ASSERT_EQ(extender().Calls().size(), 1u);
        EXPECT_TRUE(extender().Calls()[0].carry);
    }
}

TEST_F(DosFiles, CreateEmptiesAFileAndPassesTheAttributeInCx) {
    MakeFile("data", 100);
    const uint32_t handle = Dos("_lcreat", Arg(Path("data").c_str()), 0u);
    ASSERT_NE(handle, kError);
    EXPECT_EQ(handle >> 16, 0u);
    const auto creates = ServiceCalls(0x21, 0x3C);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].ecx & 0xFFFF, 0u);
    EXPECT_EQ(creates[0].edx, Arg(Path("data").c_str()));
    // Created for reading and writing.
    EXPECT_EQ(Dos("_lwrite", handle, Arg("abc"), 3u), 3u);
    // The write left the position at 3, so the read back needs a rewind first.
    EXPECT_EQ(Dos("_llseek", handle, 0u, 0u), 0u);
    char back[8] = {};
    // Asking for 8 bytes and getting 3 shows that the old 100 bytes are gone. The five zero bytes
    // left in the buffer end the string that is built from it.
    EXPECT_EQ(Dos("_lread", handle, Arg(back), 8u), 3u);
    EXPECT_EQ(std::string(back), "abc");
    EXPECT_EQ(Dos("_lclose", handle), 0u);
    EXPECT_EQ(ReadWholeFile(Path("data")), "abc");
}

TEST_F(DosFiles, FailedCreateLeavesTheLastErrorWord) {
    *LastErrorWord() = kUntouched;
    // The parent folders do not exist in the fresh scratch folder, so DOS refuses the create.
    // Unlike a failed open, this stores no error code.
    EXPECT_EQ(Dos("_lcreat", Arg(Path("no/such/folder").c_str()), 0u), kError);
    EXPECT_EQ(*LastErrorWord(), kUntouched);
}

TEST_F(DosFiles, SeekSplitsTheOffsetIntoCxDxAndJoinsDxAx) {
    MakeFile("data", 200000);
    const uint32_t handle = Open(Path("data"), 0);
    ASSERT_NE(handle, kError);
    struct Case {
        int32_t offset;
        uint32_t origin;
        uint32_t cx, dx;
        uint32_t position;
    };
    // The rows must run in this order, because origin 1 counts from where the row before stopped:
    // 70000 + 65536 = 135536, and 199999 - 131072 = 68927. The offset 70000 is 0x11170, hence CX 1
    // and DX 0x1170.
    const Case cases[] = {
        {0, 2, 0x0000, 0x0000, 200000},      // the file's length
        {70000, 0, 0x0001, 0x1170, 70000},   // above 65535: both halves used
        {65536, 1, 0x0001, 0x0000, 135536},  // from the current position
        {-1, 2, 0xFFFF, 0xFFFF, 199999},     // negative: sign bits in CX
        {-131072, 1, 0xFFFE, 0x0000, 68927},
    };
    for (const Case& c : cases) {
        extender().ClearCalls();
        // The new position comes back in two halves: 200000 is 0x30D40, so DX holds 3 and AX
        // 0x0D40. Dropping DX would give 3392.
        EXPECT_EQ(Dos("_llseek", handle, c.offset, c.origin), c.position)
            << c.offset << " from " << c.origin;
        const auto seeks = ServiceCalls(0x21, 0x42);
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].eax & 0xFF, c.origin);
        EXPECT_EQ(seeks[0].ebx & 0xFFFF, handle);
        EXPECT_EQ(seeks[0].ecx & 0xFFFF, c.cx);
        EXPECT_EQ(seeks[0].edx & 0xFFFF, c.dx);
    }
    extender().ClearCalls();
    // Origins run from 0 to 2; 3 is refused before DOS is asked.
    EXPECT_EQ(Dos("_llseek", handle, 0u, 3u), kError);
    EXPECT_TRUE(extender().Calls().empty());
    EXPECT_EQ(Dos("_lclose", handle), 0u);
}

TEST_F(DosFiles, SeekMovesOnlyTheHandleItIsGiven) {
    MakeFile("data", 1000);
    const uint32_t first = Open(Path("data"), 0);
    const uint32_t second = Open(Path("data"), 0);
    ASSERT_NE(first, kError);
    ASSERT_NE(second, kError);
    EXPECT_EQ(Dos("_llseek", first, 500, 0u), 500u);
    // A seek by 0 from the current position moves nothing and reports where the handle stands. Two
    // opens of one file keep separate positions.
    EXPECT_EQ(Dos("_llseek", second, 0, 1u), 0u);
    EXPECT_EQ(Dos("_llseek", first, 0, 1u), 500u);
    Dos("_lclose", first);
    Dos("_lclose", second);
}

TEST_F(DosFiles, ReadOfSeventyThousandBytesIsOneDosCall) {
    const std::string bytes = MakeFile("data", 70000);
    const uint32_t handle = Open(Path("data"), 0);
    ASSERT_NE(handle, kError);
    std::vector<char> buffer(80000, '\0');
    extender().ClearCalls();
    EXPECT_EQ(Dos("_lread", handle, Arg(buffer.data()), 70000u), 70000u);
    const auto reads = ServiceCalls(0x21, 0x3F);
    ASSERT_EQ(reads.size(), 1u);
    // The count must travel in all of ECX: cut to 16 bits, 70000 would become 4464.
    EXPECT_EQ(reads[0].ecx, 70000u);
    EXPECT_EQ(reads[0].edx, Arg(buffer.data()));
    EXPECT_EQ(std::string(buffer.data(), 70000), bytes);
    EXPECT_EQ(Dos("_lread", handle, Arg(buffer.data()), 10u), 0u);  // end of file
    EXPECT_EQ(Dos("_lclose", handle), 0u);
}

TEST_F(DosFiles, HandleArgumentsReachDosAsTheirLowSixteenBits) {
    MakeFile("data", 100);
    const uint32_t handle = Open(Path("data"), 2);
    ASSERT_NE(handle, kError);
    // The upper half is filled with bits that belong to no handle; handle 5, for example, becomes
    // 0xABCD0005.
    const uint32_t dressed = handle | 0xABCD0000u;
    char buffer[10];
    EXPECT_EQ(Dos("_lread", dressed, Arg(buffer), 10u), 10u);
    EXPECT_EQ(Dos("_lwrite", dressed, Arg("xy"), 2u), 2u);
    // 10 bytes read and 2 written put the position at 12, which shows that all these calls reached
    // the same open file.
    EXPECT_EQ(Dos("_llseek", dressed, 0, 1u), 12u);
    EXPECT_EQ(Dos("_lclose", dressed), 0u);
    for (const pxhost::DosServiceCall& call : extender().Calls()) {
        // The open is skipped because it takes a name and has no handle in EBX yet.
        if (((call.eax >> 8) & 0xFF) == 0x3D) continue;
        // All 32 bits of EBX are compared, so the library must have cleared the upper half and not
        // just left DOS to ignore it.
        EXPECT_EQ(call.ebx, handle) << "function " << std::hex << (call.eax >> 8);
    }
}

TEST_F(DosFiles, WriteOfNothingLeavesTheFileAsItIs) {
    MakeFile("data", 100);
    const uint32_t handle = Open(Path("data"), 1);
    ASSERT_NE(handle, kError);
    // Moving away from the end gives a cut something to remove: the file would shrink to 40 bytes,
    // and the size check at the end expects 100.
    ASSERT_EQ(Dos("_llseek", handle, 40, 0u), 40u);
    extender().ClearCalls();
    // DOS's write with a count of 0 would cut the file at position 40.
    EXPECT_EQ(Dos("_lwrite", handle, Arg("z"), 0u), 0u);
    EXPECT_TRUE(extender().Calls().empty());
    EXPECT_EQ(Dos("_lclose", handle), 0u);
    EXPECT_EQ(ReadWholeFile(Path("data")).size(), 100u);
}

TEST_F(DosFiles, CarryFromDosGivesMinusOne) {
    MakeFile("data", 100);
    const uint32_t handle = Open(Path("data"), 2);
    ASSERT_NE(handle, kError);
    char buffer[16];
    *LastErrorWord() = kUntouched;
    // An injected fault hits one call, so the read and the write below are armed separately.
    extender().FailNextRead();
    EXPECT_EQ(Dos("_lread", handle, Arg(buffer), 16u), kError);
    extender().FailNextWrite();
    EXPECT_EQ(Dos("_lwrite", handle, Arg(buffer), 16u), kError);
    extender().ShortNextRead(5);
    // With carry clear the library passes on the count DOS gives, here 5 of the 16 bytes asked
    // for.
    EXPECT_EQ(Dos("_lread", handle, Arg(buffer), 16u), 5u);  // short is a success
    EXPECT_EQ(Dos("_lclose", handle), 0u);
    EXPECT_EQ(Dos("_lclose", handle), kError);  // no longer open
    EXPECT_EQ(Dos("_llseek", handle, 0, 0u), kError);
    // One check covers the failed read, write, second close and seek above, since the word was
    // planted before the first of them.
    EXPECT_EQ(*LastErrorWord(), kUntouched);
}

}  // namespace
}  // namespace dostest
