// DOS 09h and video BIOS 02h, the call log, and what the fault handler leaves alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "interrupts.h"

namespace dosexttest {
namespace {

class ConsoleAndDispatch : public DosExtTest {
protected:
    void SetUp() override {
        DosExtTest::SetUp();
        consoleFd_ = open(Path("console").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ASSERT_GE(consoleFd_, 0);
        extender().SetConsoleFd(consoleFd_);
    }
    void TearDown() override {
        DosExtTest::TearDown();
        close(consoleFd_);
    }
    std::string Console() const { return ReadWholeFile("console"); }
    void ClearConsole() { ASSERT_EQ(ftruncate(consoleFd_, 0), 0); }

private:
    int consoleFd_ = -1;
};

TEST_F(ConsoleAndDispatch, DisplayStringPrintsUpToTheFirstDollar) {
    struct Case {
        std::string text;
        std::string printed;
    };
    const std::string longText = std::string(100000, 'q') + "$";
    const Case cases[] = {{"hello$", "hello"},
                          {"$", ""},
                          {"a$b$", "a"},
                          {"two\r\nlines$tail", "two\r\nlines"},
                          {longText, longText.substr(0, 100000)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed.substr(0, 20));
        ClearConsole();
        for (bool carryIn : {false, true}) {
            ClearConsole();
            const Regs r = Dos(0x09, 0, 0, 0, Address(c.text.data()), carryIn);
            EXPECT_EQ(Console(), c.printed);
            EXPECT_EQ(r.eax, 0xABCD0924u) << "AL = '$', the rest as it was";
            EXPECT_EQ(r.carry, carryIn) << "function 09h leaves the flags";
        }
    }
}

TEST_F(ConsoleAndDispatch, CursorPositionIsKeptForTests) {
    struct Case {
        uint32_t ebx, edx;
        int page, row, column;
    };
    const Case cases[] = {{0x0000, 0x0000, 0, 0, 0},
                          {0x0000, 0x0203, 0, 2, 3},
                          {0xFFFF01FFu, 0xFFFF182Cu, 1, 24, 44},
                          {0x0700, 0xFFFF, 7, 255, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ebx << " " << c.edx);
        Regs in;
        in.eax = 0x0200;
        in.ebx = c.ebx;
        in.edx = c.edx;
        in.carry = true;
        const Regs r = Raise<0x10>(in);
        EXPECT_EQ(extender().CursorPage(), c.page);
        EXPECT_EQ(extender().CursorRow(), c.row);
        EXPECT_EQ(extender().CursorColumn(), c.column);
        EXPECT_EQ(r.eax, in.eax);
        EXPECT_EQ(r.edx, in.edx);
        EXPECT_TRUE(r.carry);
    }
    extender().Reset();
    EXPECT_EQ(extender().CursorRow(), 0);
    EXPECT_EQ(extender().CursorColumn(), 0);
    EXPECT_EQ(extender().CursorPage(), 0);
}

TEST_F(ConsoleAndDispatch, CallLogHoldsRegistersInAndOut) {
    const std::string name = Path("made");
    const Regs create = Dos(0x3C, 0, 0x11111111u, 0x22220000u, Address(name.c_str()));
    ASSERT_FALSE(create.carry);
    Regs alloc;
    alloc.eax = 0xFF11;
    alloc.ecx = 40;
    alloc = Raise<0x31>(alloc);
    Regs cursor;
    cursor.eax = 0x0200;
    cursor.edx = 0x0102;
    Raise<0x10>(cursor);
    const Regs bad = Dos(0x3E, 0, 0x77);
    ASSERT_TRUE(bad.carry);

    const auto& calls = extender().Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].interrupt, 0x21);
    EXPECT_EQ(calls[0].eax, 0xABCD3C00u);
    EXPECT_EQ(calls[0].ebx, 0x11111111u);
    EXPECT_EQ(calls[0].ecx, 0x22220000u);
    EXPECT_EQ(calls[0].edx, Address(name.c_str()));
    EXPECT_EQ(calls[0].resultEax, create.eax);
    EXPECT_FALSE(calls[0].carry);
    EXPECT_EQ(calls[1].interrupt, 0x31);
    EXPECT_EQ(calls[1].ecx, 40u);
    EXPECT_EQ(calls[1].resultEsi, alloc.esi);
    EXPECT_EQ(calls[2].interrupt, 0x10);
    EXPECT_EQ(calls[2].edx, 0x0102u);
    EXPECT_EQ(calls[3].ebx, 0x77u);
    EXPECT_TRUE(calls[3].carry);
    EXPECT_EQ(calls[3].resultEax & 0xFFFF, 6u);
    extender().ClearCalls();
    EXPECT_TRUE(extender().Calls().empty());
    Dos(0x3E, 0, 0x77);
    EXPECT_EQ(extender().Calls().size(), 1u);
    extender().Reset();
    EXPECT_TRUE(extender().Calls().empty());
}

// A service changes only what it returns: the code that raised it finds its other registers,
// its flags, the x87 and SSE control words and their registers as it left them.
TEST_F(ConsoleAndDispatch, AServiceLeavesWhatItDoesNotReturnAsItWas) {
    const uint32_t kFlags = 0xCD7;        // OF DF SF ZF AF PF CF and the bit that is always set
    const uint16_t controlWord = 0x0F7F;  // round toward zero, 64-bit precision
    const uint32_t mxcsr = 0xDF80;        // flush to zero, round up, every exception masked
    const double value = 1.0 / 3.0;
    const uint32_t vector[4] = {0x01234567u, 0x89ABCDEFu, 0xDEADBEEFu, 0x0BADF00Du};
    uint16_t controlWordAfter = 0, defaultControlWord = 0;
    uint32_t mxcsrAfter = 0, defaultMxcsr = 0, flagsAfter = 0, vectorAfter[4] = {};
    double valueAfter = 0;
    uint32_t eax = 0x0200, ebx = 0, ecx = 0x5A5A1234u, edx = 0x0102, edi = 0x13572468u;
    __asm__ volatile(
        "fnstcw %[defaultControlWord]\n\t"
        "stmxcsr %[defaultMxcsr]\n\t"
        "fldcw %[controlWord]\n\t"
        "ldmxcsr %[mxcsr]\n\t"
        "movdqu %[vector], %%xmm3\n\t"
        "fldl %[value]\n\t"
        "pushl %[flags]\n\t"
        "popfl\n\t"
        "int $0x10\n\t"
        "pushfl\n\t"
        "popl %[flagsAfter]\n\t"
        "cld\n\t"
        "fstpl %[valueAfter]\n\t"
        "fnstcw %[controlWordAfter]\n\t"
        "stmxcsr %[mxcsrAfter]\n\t"
        "movdqu %%xmm3, %[vectorAfter]\n\t"
        "fldcw %[defaultControlWord]\n\t"
        "ldmxcsr %[defaultMxcsr]"
        : [flagsAfter] "=m"(flagsAfter), [valueAfter] "=m"(valueAfter),
          [controlWordAfter] "=m"(controlWordAfter), [mxcsrAfter] "=m"(mxcsrAfter),
          [vectorAfter] "=m"(vectorAfter), [defaultControlWord] "+m"(defaultControlWord),
          [defaultMxcsr] "+m"(defaultMxcsr), "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx), "+D"(edi)
        : [flags] "r"(kFlags), [controlWord] "m"(controlWord), [mxcsr] "m"(mxcsr),
          [vector] "m"(vector), [value] "m"(value)
        : "memory", "cc");  // xmm3 is not the compiler's: this code is built without SSE
    EXPECT_EQ(extender().CursorRow(), 1) << "the service ran";
    EXPECT_EQ(flagsAfter & kFlags, kFlags);
    EXPECT_EQ(ecx, 0x5A5A1234u);
    EXPECT_EQ(edi, 0x13572468u);
    EXPECT_EQ(controlWordAfter, controlWord);
    EXPECT_EQ(mxcsrAfter, mxcsr);
    EXPECT_EQ(valueAfter, value);
    EXPECT_EQ(std::memcmp(vectorAfter, vector, sizeof vector), 0);
}

// The log keeps the first 4096 services and counts the rest, however many a DLL raises.
TEST_F(ConsoleAndDispatch, CallLogIsBounded) {
    for (int i = 0; i < 5000; ++i) Dos(0x3E, 0, 0x77);
    EXPECT_EQ(extender().Calls().size(), 4096u);
    EXPECT_EQ(extender().DroppedCalls(), 904u);
    EXPECT_EQ(extender().Calls().back().ebx, 0x77u);
    extender().ClearCalls();
    EXPECT_EQ(extender().DroppedCalls(), 0u);
}

// The first thread that raises a service after a Reset is the one served, whichever it is.
TEST_F(ConsoleAndDispatch, AnyOneThreadIsServed) {
    Regs closed;
    std::thread worker([&] { closed = Dos(0x3E, 0, 0x77); });
    worker.join();
    EXPECT_TRUE(closed.carry);
    EXPECT_EQ(closed.eax & 0xFFFF, 6u);
}

using ConsoleAndDispatchDeathTest = ConsoleAndDispatch;

void WriteToNullPage() {
    volatile uintptr_t address = 16;  // hidden from the compiler, which would see a null page
    *reinterpret_cast<volatile int*>(address) = 1;
}
// Runs off the end of the stack: only a handler on a stack of its own can still report it.
int Overflow(volatile char* previous) {
    if (previous == nullptr) return 0;  // never: every call passes its own frame
    volatile char frame[4096];
    frame[0] = previous[0];
    return Overflow(frame) + frame[1];
}
void OverflowTheStack() {
    volatile char start[1] = {0};
    Overflow(start);
}
void RaiseInterrupt22() { __asm__ volatile("int $0x22" ::: "memory"); }
void RaiseVideoFunction0() {
    Regs r;
    r.eax = 0x0003;  // set video mode: not served
    Raise<0x10>(r);
}

TEST_F(ConsoleAndDispatchDeathTest, OtherFaultsStillKillTheProcessNamingTheAddress) {
    extender();  // the handler is installed
    EXPECT_EXIT(WriteToNullPage(), testing::KilledBySignal(SIGSEGV),
                "segmentation fault at EIP 0x[0-9a-f]{8}, address 0x00000010");
    EXPECT_EXIT(OverflowTheStack(), testing::KilledBySignal(SIGSEGV),
                "segmentation fault at EIP 0x[0-9a-f]{8}, address");
    EXPECT_EXIT(RaiseInterrupt22(), testing::KilledBySignal(SIGSEGV), "not a DOS-extender service");
    EXPECT_EXIT(RaiseVideoFunction0(), testing::KilledBySignal(SIGABRT),
                "int 10h function 00h is not served");
}

TEST_F(ConsoleAndDispatchDeathTest, TextWithoutADollarBeforeInaccessibleMemoryStopsTheProcess) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* pages = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    memset(pages, 'x', page);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    const uint32_t text = Address(pages + page - 10);
    // Stopped as a bad pointer of the file functions is, not by a fault inside the stand-in.
    EXPECT_EXIT(Dos(0x09, 0, 0, 0, text), testing::KilledBySignal(SIGABRT),
                "int 21h function 09h: text not readable \\(EIP 0x[0-9a-f]{8}\\)");
    pages[page - 1] = '$';  // the same text ended at the last byte prints
    Dos(0x09, 0, 0, 0, text);
    EXPECT_EQ(Console(), std::string(9, 'x'));
    munmap(pages, 2 * page);
}

// Two threads raising services at once: the first one is served, the other is refused with a
// message, never served against the first one's tables or left to crash.
void RaiseManyServices() {
    for (int i = 0; i < 10000; ++i) Dos(0x3E, 0, 0x77);
}
void RaiseFromTwoThreadsAtOnce() {
    std::thread first(RaiseManyServices);
    std::thread second(RaiseManyServices);
    first.join();
    second.join();
}

TEST_F(ConsoleAndDispatchDeathTest, SecondThreadIsRefusedWithAMessage) {
    EXPECT_EXIT(RaiseFromTwoThreadsAtOnce(), testing::KilledBySignal(SIGABRT),
                "int 21h raised at EIP 0x[0-9a-f]{8} by thread [0-9]+, but the stand-in serves one "
                "thread, thread [0-9]+; a second thread is refused");
}

TEST_F(ConsoleAndDispatchDeathTest, BadBufferOfAReadStopsTheProcess) {
    const std::string name = Path("data");
    const Regs r = Dos(0x3C, 0, 0, 0, Address(name.c_str()));
    ASSERT_FALSE(r.carry);
    Dos(0x40, 0, r.eax & 0xFFFF, 4, Address("abcd"));
    Dos(0x42, 0, r.eax & 0xFFFF, 0, 0);
    const uint32_t handle = r.eax & 0xFFFF;
    EXPECT_EXIT(Dos(0x3F, 0, handle, 4, 16), testing::KilledBySignal(SIGABRT),
                "function 3Fh: buffer not writable");
    EXPECT_EXIT(Dos(0x3D, 0, 0, 0, 16), testing::KilledBySignal(SIGABRT), "file name not readable");
}

}  // namespace
}  // namespace dosexttest
