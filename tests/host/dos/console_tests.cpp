// WriteConsoleA over DOS function 09h and SetConsoleCursorPosition over video BIOS 02h.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "dos_harness.h"

namespace dostest {
namespace {

// Put in the count variable before a call, so finding it there afterwards shows that the call
// stored no count.
const uint32_t kUntouched = 0xDEADBEEFu;

class DosConsole : public DosTest {
protected:
    // Checks that every service call so far was DOS function 09h.
    void ExpectOnlyDisplayString() {
        // An empty log passes this loop without a check, which is why the count 0 row tests for
        // emptiness separately.
        for (const pxhost::DosServiceCall& call : extender().Calls()) {
            EXPECT_EQ(call.interrupt, 0x21);
            EXPECT_EQ((call.eax >> 8) & 0xFF, 0x09u);
        }
    }
};

// The alphabet starts again after 26 bytes, and the text holds no dollar sign, which would end the
// printing early.
std::string Letters(size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(DosConsole, PrintsTheCountedCharactersUpToADollarSign) {
    struct Case {
        const char* what;
        std::string text;
        uint32_t count;
        std::string printed;
    };
    const std::string longText = Letters(1000);
    const Case cases[] = {
        {"plain", "hello", 5, "hello"},
        {"count shorter than the text", "hello world", 5, "hello"},
        {"dollar third of five", "ab$de", 5, "ab"},
        {"dollar first", "$abc", 4, ""},
        {"dollar right after the count", "abc$", 3, "abc"},
        {"count 0", "hello", 0, ""},
        {"longer than one piece", longText, 1000, longText},
        {"dollar in a later piece", longText.substr(0, 600) + "$" + longText.substr(0, 50), 651,
         longText.substr(0, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearConsole();
        extender().ClearCalls();
        // A deep copy, because the call gets the address of c.text's own bytes; the comparison
        // after the call shows that printing left them as they were.
        const std::string before = c.text;
        uint32_t written = kUntouched;
        EXPECT_EQ(Dos("WriteConsoleA", 7u, Arg(c.text.data()), c.count, Arg(&written), 0u), 1u);
        // The count reported is the count asked for, not the number of characters printed: "ab$de"
        // prints two characters and still reports 5.
        EXPECT_EQ(written, c.count);
        EXPECT_EQ(ConsoleText(), c.printed);
        EXPECT_EQ(c.text, before);
        ExpectOnlyDisplayString();
        if (c.count == 0) {
            EXPECT_TRUE(extender().Calls().empty());
        }
    }
}

TEST_F(DosConsole, HandleIsNotLookedAtAndANullCountPointerIsNotWrittenThrough) {
    // Nothing clears the console between the two calls, so their texts must join up in the order
    // of the calls.
    EXPECT_EQ(Dos("WriteConsoleA", 0xFFFFFFFFu, Arg("one "), 4u, 0u, 0u), 1u);
    uint32_t written = kUntouched;
    EXPECT_EQ(Dos("WriteConsoleA", 0u, Arg("two"), 3u, Arg(&written), 0u), 1u);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(ConsoleText(), "one two");
}

TEST_F(DosConsole, ReservedArgumentRefusesTheCall) {
    uint32_t written = kUntouched;
    // The call gets this variable's address, so the reserved argument is non-zero although the
    // variable itself holds 0.
    uint32_t reserved = 0;
    EXPECT_EQ(Dos("WriteConsoleA", 7u, Arg("text"), 4u, Arg(&written), Arg(&reserved)), 0u);
    EXPECT_EQ(written, kUntouched);
    EXPECT_EQ(ConsoleText(), "");
    EXPECT_TRUE(extender().Calls().empty());
}

TEST_F(DosConsole, TextEndingAtTheLastAccessibleByteIsNeitherReadPastNorWritten) {
    // Two pages: the text fills the end of the first, which is read-only; the second is
    // inaccessible. A read past the text or a write into it faults.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* pages = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    for (size_t length : {size_t{1}, size_t{300}}) {
        SCOPED_TRACE(length);
        ClearConsole();
        // The pass before left the first page read-only and the second without access, so both are
        // opened again before the text is copied in.
        ASSERT_EQ(mprotect(pages, 2 * page, PROT_READ | PROT_WRITE), 0);
        const std::string text = Letters(length);
        // With pages of 4096 bytes and a length of 300, the text starts at offset 3796 and its
        // last letter sits at offset 4095, right against the second page.
        char* start = pages + page - length;
        memcpy(start, text.data(), length);
        ASSERT_EQ(mprotect(pages, page, PROT_READ), 0);
        ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
        uint32_t written = kUntouched;
        EXPECT_EQ(
            Dos("WriteConsoleA", 7u, Arg(start), static_cast<uint32_t>(length), Arg(&written), 0u),
            1u);
        EXPECT_EQ(written, length);
        EXPECT_EQ(ConsoleText(), text);
        EXPECT_EQ(std::string(start, length), text);
    }
    munmap(pages, 2 * page);
}

TEST_F(DosConsole, CursorTakesTheLowBytesOfXAndY) {
    struct Case {
        int16_t x, y;
        int column, row;
    };
    // 300 is 0x012C, whose low byte 0x2C is column 44; -1 is 0xFFFF and gives column 255; row
    // 0x0107 gives 7.
    const Case cases[] = {{3, 2, 3, 2}, {300, 2, 44, 2}, {-1, 0, 255, 0}, {5, 0x0107, 5, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "X=" << c.x << " Y=" << c.y);
        extender().ClearCalls();
        // X is in the low half and Y in the high half. Without the cast to uint16_t a negative X
        // would sign-extend over Y: X=-1 with Y=0 must give 0x0000FFFF.
        const uint32_t coord = static_cast<uint16_t>(c.x) |
                               (uint32_t{static_cast<uint16_t>(c.y)} << 16);
        EXPECT_EQ(Dos("SetConsoleCursorPosition", 0xFFFFFFFFu, coord), 1u);
        EXPECT_EQ(extender().CursorColumn(), c.column);
        EXPECT_EQ(extender().CursorRow(), c.row);
        const auto calls = ServiceCalls(0x10, 0x02);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ((calls[0].ebx >> 8) & 0xFF, 0u);  // display page 0
        // The row goes in DH and the column in DL, so X=300, Y=2 gives 0x022C.
        EXPECT_EQ(calls[0].edx & 0xFFFF, static_cast<uint32_t>(c.row << 8 | c.column));
    }
}

}  // namespace
}  // namespace dostest
