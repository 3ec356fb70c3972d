// LocalAlloc, LocalFree, VirtualAlloc and VirtualFree over the extender's services 0FF11h
// and 0FF15h.
#include "dos_harness.h"

namespace dostest {
namespace {

const uint32_t kZeroInit = 0x40;  // LMEM_ZEROINIT

class DosMemory : public DosTest {};

TEST_F(DosMemory, AllocationsAskTheExtenderAndAreNotCleared) {
    // A non-zero fill makes uncleared memory visible: had the zero-init flag been honoured, the
    // bytes checked below would be 0.
    extender().SetFillByte(0xC3);
    struct Case {
        const char* name;
        std::vector<uint32_t> args;
        uint32_t bytes;
    };
    const Case cases[] = {
        {"LocalAlloc", {kZeroInit, 100}, 100},
        {"LocalAlloc", {0x42 /* moveable, zero-init */, 70000}, 70000},
        {"VirtualAlloc", {0x12340000, 5000, 0x3000, 0x04}, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.bytes);
        extender().ClearCalls();
        const uint32_t block = CallExport(c.name, c.args);
        ASSERT_NE(block, 0u);
        const auto calls = ServiceCalls(0x31, 0xFF11);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].ecx, c.bytes);
        // The address asked for in the VirtualAlloc row, 0x12340000, has no say: the block lies
        // where the extender put it, as returned in ESI.
        EXPECT_EQ(block, calls[0].resultEsi);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
        EXPECT_EQ(bytes[0], 0xC3);
        // The last byte is read as well, so the block must be usable to its full size; for 70000
        // bytes that is offset 69999.
        EXPECT_EQ(bytes[c.bytes - 1], 0xC3);
        bytes = nullptr;
        EXPECT_EQ(Dos("LocalFree", block), 0u);
    }
    EXPECT_EQ(extender().LiveBlocks(), 0u);
}

TEST_F(DosMemory, FailedAllocationGivesNull) {
    extender().FailNextAllocation();
    EXPECT_EQ(Dos("LocalAlloc", kZeroInit, 16u), 0u);
    // The first failure used up the injected fault, so it is armed again for the second call.
    extender().FailNextAllocation();
    EXPECT_EQ(Dos("VirtualAlloc", 0u, 16u, 0x1000u, 4u), 0u);
    EXPECT_EQ(extender().LiveBlocks(), 0u);
}

TEST_F(DosMemory, ReleaseResultsForLiveRefusedAndNullAddresses) {
    const uint32_t local = Dos("LocalAlloc", kZeroInit, 64u);
    const uint32_t virt = Dos("VirtualAlloc", 0u, 64u, 0x1000u, 4u);
    const uint32_t again = Dos("LocalAlloc", 0u, 64u);
    ASSERT_NE(local, 0u);
    ASSERT_NE(virt, 0u);
    ASSERT_NE(again, 0u);
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t result;
        bool extenderCalled;
    };
    // The rows share three blocks and must run in this order: the first releases `local`, so the
    // third finds it gone. The results have opposite senses: LocalFree gives 0 for success and
    // VirtualFree gives 1. `again` stays live until the last row, so that again + 4 points inside
    // a live block.
    const Case cases[] = {
        {"VirtualFree", local, 1, true},  // either release call releases either kind
        {"LocalFree", virt, 0, true},
        {"LocalFree", local, 1, true},  // refused: no longer a live block
        {"VirtualFree", virt, 0, true},
        {"LocalFree", again + 4, 1, true},  // not the start of a block
        {"LocalFree", 0, 0, false},         // NULL: the extender is not asked
        {"VirtualFree", 0, 0, true},        // NULL is passed on and refused
        {"LocalFree", again, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << c.address);
        extender().ClearCalls();
        // The name is a plain pointer, so one side is made a std::string to compare characters and
        // not addresses.
        const uint32_t result = c.name == std::string("LocalFree")
                                    ? Dos("LocalFree", c.address)
                                    : Dos("VirtualFree", c.address, 64u, 0x8000u);
        EXPECT_EQ(result, c.result);
        const auto calls = ServiceCalls(0x31, 0xFF15);
        ASSERT_EQ(calls.size(), c.extenderCalled ? 1u : 0u);
        if (c.extenderCalled) {
            EXPECT_EQ(calls[0].esi, c.address);
        }
    }
    // The refused releases took nothing away, and the three successful ones account for all three
    // blocks.
    EXPECT_EQ(extender().LiveBlocks(), 0u);
}

}  // namespace
}  // namespace dostest
