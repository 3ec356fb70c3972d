// The extender's memory blocks: 0FF11h allocates, 0FF15h releases; blocks are filled, not
// cleared, and with guard pages an overrun faults at once.
#include <signal.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "interrupts.h"

namespace dosexttest {
namespace {

const uint32_t kPage = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
const uint32_t kHuge = 2u << 20;  // a huge page

// Raises interrupt 31h with the function number in EAX. The size goes in ECX and the address to
// release in ESI, which is also where an allocation returns its block.
Regs Extender(uint32_t eax, uint32_t ecx = 0, uint32_t esi = 0, bool carryIn = false) {
    Regs r;
    r.eax = eax;
    r.ecx = ecx;
    r.esi = esi;
    r.carry = carryIn;
    return Raise<0x31>(r);
}
Regs Allocate(uint32_t bytes, bool carryIn = false) { return Extender(0xFF11, bytes, 0, carryIn); }
Regs Release(uint32_t address) { return Extender(0xFF15, 0, address); }

class ExtenderMemory : public DosExtTest {};

TEST_F(ExtenderMemory, BlocksHoldTheFillByteAndAreWritableToTheirLastByte) {
    struct Case {
        uint32_t bytes;
        bool guard;
        int fill;
    };  // fill -1: the default
    // Sizes lie on both sides of a page and of a huge page. With 4096-byte pages and a guard, 4096
    // fills its page exactly, while 4097 needs two and starts 4095 bytes into the first.
    const Case cases[] = {{1, false, -1},
                          {100, false, 0x5C},
                          {4096, false, 0x00},
                          {70000, false, -1},
                          {1, true, 0xEE},
                          {100, true, -1},
                          {4096, true, 0x31},
                          {4097, true, -1},
                          {70001, true, 0x77},
                          // large blocks, made of huge pages where the kernel has them
                          {kHuge, false, -1},
                          {3 * kHuge + 5, false, 0x3C},
                          {3 * kHuge + 5, true, -1}};
    // 0 means that no default was seen yet. The first case with fill -1 sets it and the later ones
    // must match, so the default may not depend on size or guard pages.
    uint8_t defaultFill = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, guard " << c.guard);
        // Reset comes first, because it puts the fill byte and the guard setting back to their
        // defaults and would undo the two calls below.
        extender().Reset();
        extender().SetGuardPages(c.guard);
        if (c.fill >= 0) extender().SetFillByte(static_cast<uint8_t>(c.fill));
        const Regs r = Allocate(c.bytes, /*carryIn=*/true);
        ASSERT_FALSE(r.carry);
        ASSERT_NE(r.esi, 0u);
        EXPECT_EQ(extender().LiveBlocks(), 1u);
        uint8_t* block = reinterpret_cast<uint8_t*>(r.esi);
        // The default fill is not known here, so the first byte stands for it and the others are
        // compared with that.
        const uint8_t expected = c.fill >= 0 ? static_cast<uint8_t>(c.fill) : block[0];
        if (c.fill < 0) {
            EXPECT_NE(expected, 0) << "the default fill must not look cleared";
            if (defaultFill != 0) {
                EXPECT_EQ(expected, defaultFill);
            }
            defaultFill = expected;
        }
        // Mismatches are counted and checked once; a check per byte could print over six million
        // failures for the largest block.
        std::size_t wrong = 0;
        for (uint32_t i = 0; i < c.bytes; ++i) wrong += block[i] != expected;
        EXPECT_EQ(wrong, 0u);
        block[0] = 1;
        block[c.bytes - 1] = 2;
        if (c.guard) {
            // Only a block that ends on a page boundary faults at the first byte too many: 100
            // bytes start at offset 3996 of a 4096-byte page.
            EXPECT_EQ((r.esi + c.bytes) % kPage, 0u) << "the block ends at its guard";
        } else if (c.bytes >= kHuge) {
            EXPECT_EQ(r.esi % kHuge, 0u) << "a large block starts on a huge-page boundary";
        }
        const Regs freed = Release(r.esi);
        EXPECT_FALSE(freed.carry);
        EXPECT_EQ(extender().LiveBlocks(), 0u);
    }
}

TEST_F(ExtenderMemory, BlocksAreDistinctAndZeroBytesIsABlockToo) {
    for (bool guard : {false, true}) {
        SCOPED_TRACE(guard);
        extender().SetGuardPages(guard);
        std::set<uint32_t> addresses;
        // Equal sizes, and above all the two empty blocks, need different addresses, or a release
        // could not tell which block is meant.
        for (uint32_t bytes : {0u, 0u, 16u, 16u, 5000u}) {
            const Regs r = Allocate(bytes);
            ASSERT_FALSE(r.carry);
            EXPECT_TRUE(addresses.insert(r.esi).second) << "address handed out twice";
        }
        EXPECT_EQ(extender().LiveBlocks(), 5u);
        // The set gives the addresses in ascending order, which need not be the order of
        // allocation, so blocks must be releasable in any order.
        for (uint32_t address : addresses) EXPECT_FALSE(Release(address).carry);
        EXPECT_EQ(extender().LiveBlocks(), 0u);
    }
}

TEST_F(ExtenderMemory, ReleaseRefusesWhatIsNoLiveBlock) {
    const uint32_t block = Allocate(64).esi;
    int local = 0;
    // Only the exact start names a block: null, a byte to either side, the end of the block, a
    // variable on the stack and the highest address are all refused.
    const uint32_t refused[] = {0, block + 1, block - 1, block + 64, Address(&local), 0xFFFFFFFFu};
    for (uint32_t address : refused) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        const Regs r = Release(address);
        EXPECT_TRUE(r.carry);
        EXPECT_NE(r.eax & 0xFFFF, 0u) << "an error code in AX";
    }
    EXPECT_EQ(extender().LiveBlocks(), 1u);
    EXPECT_FALSE(Release(block).carry);
    EXPECT_TRUE(Release(block).carry) << "a block is released once";
}

TEST_F(ExtenderMemory, AllocationFailures) {
    extender().FailNextAllocation();
    Regs r = Allocate(16);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.eax & 0xFFFF, 8u);  // insufficient memory
    EXPECT_EQ(extender().LiveBlocks(), 0u);
    r = Allocate(16);  // only the next one fails
    EXPECT_FALSE(r.carry);
    EXPECT_FALSE(Release(r.esi).carry);
    for (bool guard : {false, true}) {
        extender().SetGuardPages(guard);
        // With 4096-byte pages the first two sizes wrap to 0 when rounded up to whole pages, which
        // must not pass for a small request. The third does not wrap but asks for 3.75 GB in one
        // piece.
        for (uint32_t bytes : {0xFFFFFFFFu, 0xFFFFF001u, 0xF0000000u}) {
            SCOPED_TRACE(testing::Message() << std::hex << bytes << " guard " << guard);
            r = Allocate(bytes);
            EXPECT_TRUE(r.carry);
            EXPECT_EQ(r.eax & 0xFFFF, 8u);
        }
    }
    EXPECT_EQ(extender().LiveBlocks(), 0u);
    extender().FailNextAllocation();
    extender().Reset();
    EXPECT_FALSE(Allocate(16).carry) << "Reset drops an unused injected failure";
}

TEST_F(ExtenderMemory, ResetReleasesEveryBlockAndRestoresTheDefaults) {
    // Read from a block and not written here as a number, so the test holds for whatever default
    // the extender has.
    const uint8_t defaultFill = reinterpret_cast<uint8_t*>(Allocate(8).esi)[0];
    // Adding 1 gives a different byte for every default, as 255 wraps to 0.
    extender().SetFillByte(static_cast<uint8_t>(defaultFill + 1));
    extender().SetGuardPages(true);
    // These two and the block above are left unreleased, so Reset has three blocks to give back.
    Allocate(8);
    Allocate(8);
    extender().Reset();
    EXPECT_EQ(extender().LiveBlocks(), 0u);
    const Regs r = Allocate(kPage);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r.esi)[0], defaultFill);
    EXPECT_EQ(r.esi % kPage, 0u) << "no guard page: the block starts its mapping";
}

TEST_F(ExtenderMemory, UnknownFunctionIsRefused) {
    // FF10h, FF12h and FF16h lie next to the two numbers served, and 0501h is the DPMI call that
    // allocates memory; none of them may create a block.
    for (uint32_t function : {0x0000u, 0x0501u, 0xFF10u, 0xFF12u, 0xFF16u}) {
        const Regs r = Extender(0x12340000u | function, 16);
        EXPECT_TRUE(r.carry) << std::hex << function;
        EXPECT_EQ(r.eax & 0xFFFF, 0x8001u) << std::hex << function;
    }
    EXPECT_EQ(extender().LiveBlocks(), 0u);
}

using ExtenderMemoryDeathTest = ExtenderMemory;

// The alias gives this suite a name ending in DeathTest, which GoogleTest runs before the other
// suites.
TEST_F(ExtenderMemoryDeathTest, OverrunOfAGuardedBlockFaultsAtOnce) {
    extender().SetGuardPages(true);
    for (uint32_t bytes : {100u, 4096u}) {
        SCOPED_TRACE(bytes);
        // Without volatile the compiler could drop the stray accesses, above all the read whose
        // value is thrown away.
        volatile uint8_t* block = reinterpret_cast<volatile uint8_t*>(Allocate(bytes).esi);
        block[bytes - 1] = 1;  // the last byte is fine
        // The statement runs in a child process, so the fault ends the child while this process
        // keeps the block and goes on. The text is looked for in what the child wrote to standard
        // error.
        EXPECT_EXIT(block[bytes] = 1, testing::KilledBySignal(SIGSEGV),
                    "past the end of the " + std::to_string(bytes) + "-byte block");
        EXPECT_EXIT((void)block[bytes + 7], testing::KilledBySignal(SIGSEGV), "past the end");
    }
}

TEST_F(ExtenderMemoryDeathTest, ReleasedBlockIsNoLongerMapped) {
    volatile uint8_t* block = reinterpret_cast<volatile uint8_t*>(Allocate(64).esi);
    ASSERT_FALSE(Release(Address(const_cast<uint8_t*>(block))).carry);
    // Guard pages are off here, so it is the release that has to unmap the block. The address now
    // lies behind no live block, hence the general message.
    EXPECT_EXIT(block[0] = 1, testing::KilledBySignal(SIGSEGV), "segmentation fault at EIP");
}

}  // namespace
}  // namespace dosexttest
