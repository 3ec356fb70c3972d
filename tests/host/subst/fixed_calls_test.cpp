// The fixed-result calls of every variant, each called with its argument count, and the data
// block as a caller sees it: command line, 8-bit and 16-bit environment block.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "subst_harness.h"

namespace {

using namespace subst_test;

// Calls the exports that give a fixed result and checks what the caller gets back: the value in
// EAX, the argument bytes taken off the stack and the memory changed. The table kFixedCalls drives
// the broad test, and smaller tests probe single calls with chosen sizes and values. The Fixed
// tests run on three variants, the FullBlock tests on the two with the longer data block. Command
// line and environment strings are one address in that block, so the last tests walk the same
// bytes as 8-bit strings and as 16-bit units.
enum class Result { kValue, kIdentity, kFirstArgument };
// The two writing kinds also fix which argument is the target: the module name goes through the
// second argument, the startup record through the first.
enum class Writes { kNothing, kModuleName, kStartupInfo };

// One row of expectations. The argument count is not stored here; the test derives it from
// ArgumentBytes.
struct FixedCall {
    const char* name;
    Result kind;
    // Compared only when kind is kValue; the other kinds take their expected value at run time and
    // leave 0 here.
    uint32_t value;
    Writes writes;
    bool nullOnly;  // subst-null's own results for calls the other two perform
};

// Minus one as the unsigned 32-bit value that EAX holds, so that comparisons with r.eax need no
// cast.
constexpr uint32_t kMinusOne = 0xFFFFFFFF;

// Rows must be distinct and must cover subst-null completely, because the number of calls made is
// compared with its number of exports. GetModuleFileNameA is listed with 13 because the broad test
// passes an address as its size, which is large enough for the whole name.
const FixedCall kFixedCalls[] = {
    {"GetVersion", Result::kValue, 0x104, Writes::kNothing, false},
    {"GetACP", Result::kValue, 1252, Writes::kNothing, false},
    {"GetOEMCP", Result::kValue, 437, Writes::kNothing, false},
    {"GetCPInfo", Result::kValue, 0, Writes::kNothing, false},
    {"GetCommandLineA", Result::kIdentity, 0, Writes::kNothing, false},
    {"GetEnvironmentStrings", Result::kIdentity, 0, Writes::kNothing, false},
    {"GetEnvironmentStringsW", Result::kIdentity, 0, Writes::kNothing, false},
    {"FreeEnvironmentStringsA", Result::kValue, 0, Writes::kNothing, false},
    {"FreeEnvironmentStringsW", Result::kValue, 0, Writes::kNothing, false},
    {"GetModuleFileNameA", Result::kValue, 13, Writes::kModuleName, false},
    {"GetStartupInfoA", Result::kValue, 0, Writes::kStartupInfo, false},
    {"GetStdHandle", Result::kValue, kMinusOne, Writes::kNothing, false},
    {"GetFileType", Result::kValue, 0, Writes::kNothing, false},
    {"SetHandleCount", Result::kFirstArgument, 0, Writes::kNothing, false},
    {"GetCurrentProcess", Result::kValue, 0, Writes::kNothing, false},
    {"GetCurrentThreadId", Result::kValue, 0, Writes::kNothing, false},
    {"TerminateProcess", Result::kValue, 0, Writes::kNothing, false},
    {"GetProcAddress", Result::kValue, 0, Writes::kNothing, false},
    {"LoadLibraryA", Result::kValue, 0, Writes::kNothing, false},
    {"LoadLibraryEx", Result::kValue, 0, Writes::kNothing, false},
    {"TlsAlloc", Result::kValue, kMinusOne, Writes::kNothing, false},
    {"TlsFree", Result::kValue, 0, Writes::kNothing, false},
    {"TlsSetValue", Result::kValue, 0, Writes::kNothing, false},
    {"TlsGetValue", Result::kValue, 0, Writes::kNothing, false},
    {"InitializeCriticalSection", Result::kValue, 0, Writes::kNothing, false},
    {"EnterCriticalSection", Result::kValue, 0, Writes::kNothing, false},
    {"LeaveCriticalSection", Result::kValue, 0, Writes::kNothing, false},
    {"DeleteCriticalSection", Result::kValue, 0, Writes::kNothing, false},
    {"HeapCreate", Result::kValue, 0, Writes::kNothing, false},
    {"HeapAlloc", Result::kValue, 0, Writes::kNothing, false},
    {"HeapReAlloc", Result::kValue, 0, Writes::kNothing, false},
    {"HeapDestroy", Result::kValue, 0, Writes::kNothing, false},
    {"HeapFree", Result::kValue, 0, Writes::kNothing, false},
    {"LCMapStringA", Result::kValue, 0, Writes::kNothing, false},
    {"LCMapStringW", Result::kValue, 0, Writes::kNothing, false},
    {"MultiByteToWideChar", Result::kValue, 0, Writes::kNothing, false},
    {"WideCharToMultiByte", Result::kValue, 0, Writes::kNothing, false},
    {"GetStringTypeA", Result::kValue, 0, Writes::kNothing, false},
    {"GetStringTypeW", Result::kValue, 0, Writes::kNothing, false},
    {"RtlUnwind", Result::kValue, 0, Writes::kNothing, false},
    {"CreateFileA", Result::kValue, 0, Writes::kNothing, true},
    {"CloseHandle", Result::kValue, 0, Writes::kNothing, true},
    {"WriteFile", Result::kValue, 0, Writes::kNothing, true},
    {"VirtualAlloc", Result::kValue, 0, Writes::kNothing, true},
    {"VirtualFree", Result::kValue, 0, Writes::kNothing, true},
};

// Results that do not return a value leave EAX as they please.
bool HasResult(const std::string& name) {
    // These names have no meaningful EAX, so their value in the table is a filler. Their stack
    // handling and their writes are still checked.
    for (const char* none : {"GetStartupInfoA", "InitializeCriticalSection", "EnterCriticalSection",
                             "LeaveCriticalSection", "DeleteCriticalSection", "RtlUnwind"}) {
        if (name == none) return false;
    }
    return true;
}

// Well above the 14 and 16 bytes that the two writing calls may store, so an overrun lands in
// patterned bytes and shows up as a difference.
constexpr std::size_t kBufferSize = 96;
// Upper bound for the argument loop, which indexes the buffers without a check of its own.
// WideCharToMultiByte takes eight arguments in Win32, so the bound cannot be lowered.
constexpr int kMaxArguments = 8;
using Buffers = std::array<std::array<uint8_t, kBufferSize>, kMaxArguments>;

// Gives each buffer its own fill byte, 0xA0 for argument 0 up to 0xA7 for argument 7. Two calls
// return equal sets, so one can be handed to the library and the other kept as the expectation.
Buffers Patterned() {
    Buffers buffers;
    for (int i = 0; i < kMaxArguments; ++i) buffers[i].fill(static_cast<uint8_t>(0xA0 + i));
    return buffers;
}

std::size_t BlockSpan(Variant variant) {
    // The block and 8 bytes of what follows it, which must read as zero.
    return (variant == Variant::kNull ? kNullBlockSize : kFullBlockSize) + 8;
}

// The parameter is the variant to load; each TEST_P below runs once for each variant named in the
// instantiation.
class Fixed : public ::testing::TestWithParam<Variant> {};

// Every argument points to a buffer of its own, so a call that wrote through any argument
// would show; numbers passed are those addresses, which count as large.
TEST_P(Fixed, EveryFixedCallRemovesItsBytesGivesItsResultAndWritesOnlyWhatItShould) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    const uint8_t* identity = DataBlock(*lib);
    ASSERT_NE(identity, nullptr);
    // Snapshot taken before the first call. It is the reference for the comparison at the end of
    // each round.
    const std::vector<uint8_t> block = BlockBytes(*lib, BlockSpan(GetParam()));
    // BlockSpan less 8 is the block's own size, so this looks at the bytes just after the block. A
    // 16-bit reader depends on them: the block of subst-null has 17 bytes, and its closing zero
    // unit covers bytes 16 and 17.
    for (std::size_t i = BlockSpan(GetParam()) - 8; i < block.size(); ++i) EXPECT_EQ(block[i], 0);
    int called = 0;
    for (const FixedCall& c : kFixedCalls) {
        // The other two variants do real work for these names, so the fixed results do not hold
        // there.
        if (c.nullOnly && GetParam() != Variant::kNull) continue;
        SCOPED_TRACE(c.name);
        // Each argument takes a 4-byte stack slot, so 12 bytes for LoadLibraryEx become three
        // arguments. A negative size must stop the test before the division below.
        const int bytes = ArgumentBytes(c.name);
        ASSERT_GE(bytes, 0);
        Buffers buffers = Patterned();
        std::vector<uint32_t> args;
        for (int i = 0; i < bytes / 4; ++i) args.push_back(Ptr(buffers[i].data()));
        const pxhost::CallResult r = CallExportArgs(*lib, c.name, args);
        ++called;
        EXPECT_TRUE(r.balanced);
        // The callee removes its own arguments. A wrong count would shift the caller's stack even
        // when the result is right.
        EXPECT_EQ(r.bytesRemoved, bytes);
        if (HasResult(c.name)) {
            const uint32_t expected = c.kind == Result::kIdentity        ? Ptr(identity)
                                      : c.kind == Result::kFirstArgument ? args.at(0)
                                                                         : c.value;
            EXPECT_EQ(r.eax, expected);
        }
        // Starts from the same pattern and then lays the permitted write over it, so one
        // comparison covers both the bytes that must change and those that must not.
        Buffers expected = Patterned();
        if (c.writes == Writes::kModuleName) {
            // Thirteen letters and the terminating zero.
            std::memcpy(expected[1].data(), "tumblewhistle", 14);
        } else if (c.writes == Writes::kStartupInfo) {
            std::memset(expected[0].data(), 0, 16);
        }
        // Goes through all eight buffers, including those that were not passed to this call.
        for (int i = 0; i < kMaxArguments; ++i) {
            EXPECT_EQ(buffers[i], expected[i]) << "argument " << i;
        }
        // Repeated after each call, while the trace still names the call that changed the block.
        EXPECT_EQ(BlockBytes(*lib, block.size()), block);
    }
    // subst-null gives fixed results only: every name it exports is one of these calls.
    if (GetParam() == Variant::kNull) {
        // No row is skipped for this variant, so called equals the number of rows. A new export
        // without a row makes the two numbers differ.
        EXPECT_EQ(called, static_cast<int>(ExportsOf(Variant::kNull).size()));
    }
}

// The expected rule is min(size, 14) bytes copied and min(size, 13) returned. Size 5 stores
// "tumbl" without a terminator and returns 5; size 13 stores all the letters, still without one;
// size 14 is the first to include the zero and still returns 13.
TEST_P(Fixed, ModuleFileNameCopiesAtMostFourteenBytes) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    const struct {
        // The sizes from 0x80000000 up are negative when read as signed. They must act as large
        // sizes, which fails if the library compares them as signed numbers.
        uint32_t size;
        uint32_t copied;  // bytes written
        uint32_t result;
    } cases[] = {{0, 0, 0},
                 {1, 1, 1},
                 {5, 5, 5},
                 {13, 13, 13},
                 {14, 14, 13},
                 {15, 14, 13},
                 {260, 14, 13},
                 {0x7FFFFFFF, 14, 13},
                 {0x80000000, 14, 13},
                 {0xFFFFFFFF, 14, 13}};
    const char identity[] = "tumblewhistle";
    for (const auto& c : cases) {
        // The module handle must make no difference: zero, the library's own base and a
        // meaningless value give the same outcome.
        for (uint32_t module : {0u, lib->Base(), 0xFFFFFFFFu}) {
            std::array<uint8_t, 64> buffer;
            buffer.fill(0xCC);
            const pxhost::CallResult r = CallExport(*lib, "GetModuleFileNameA", module,
                                                    Ptr(buffer.data()), c.size);
            EXPECT_TRUE(r.balanced);
            EXPECT_EQ(r.eax, c.result) << "nSize " << c.size;
            for (uint32_t i = 0; i < buffer.size(); ++i) {
                // The test on copied comes first and copied is at most 14, so identity is not read
                // past its terminator.
                const uint8_t want = i < c.copied ? static_cast<uint8_t>(identity[i]) : 0xCC;
                ASSERT_EQ(buffer[i], want) << "nSize " << c.size << " byte " << i;
            }
        }
    }
}

// In the 32-bit record the first four fields take 4 bytes each, 16 in all. The first one is the
// size field, so a caller finds 0 there and not 68.
TEST_P(Fixed, StartupInfoClearsOnlyTheFirstFourFields) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    // The 16 extra bytes lie behind the record and catch a write past its end.
    std::array<uint8_t, 68 + 16> record;  // STARTUPINFOA is 68 bytes
    record.fill(0xFF);
    EXPECT_TRUE(CallExport(*lib, "GetStartupInfoA", Ptr(record.data())).balanced);
    for (std::size_t i = 0; i < record.size(); ++i) {
        EXPECT_EQ(record[i], i < 16 ? 0 : 0xFF) << "byte " << i;
    }
}

// The broad test passes addresses for all arguments; this one passes small numbers, special
// handles and null pointers. GetCPInfo, for example, gets 0 as its output pointer and must still
// return 0.
TEST_P(Fixed, ChosenArgumentValues) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    const struct {
        const char* name;
        std::vector<uint32_t> args;
        uint32_t result;
    } cases[] = {
        {"SetHandleCount", {20}, 20},
        {"SetHandleCount", {0}, 0},
        {"GetStdHandle", {0xFFFFFFF5}, kMinusOne},  // STD_OUTPUT_HANDLE
        {"GetStdHandle", {0xFFFFFFF6}, kMinusOne},  // STD_INPUT_HANDLE
        {"GetStdHandle", {0}, kMinusOne},
        {"GetFileType", {kMinusOne}, 0},
        {"GetFileType", {1}, 0},
        {"TlsGetValue", {0}, 0},
        {"GetProcAddress", {0, 0}, 0},
        {"LoadLibraryEx", {0, 0, 0}, 0},
        {"HeapCreate", {0, 4096, 0}, 0},
        {"GetCPInfo", {1252, 0}, 0},
    };
    for (const auto& c : cases) {
        const pxhost::CallResult r = CallExportArgs(*lib, c.name, c.args);
        EXPECT_TRUE(r.balanced) << c.name;
        EXPECT_EQ(r.eax, c.result) << c.name;
    }
}

// The order matters: the address is read, given to both free calls, then read again. The free
// calls return 0 and must leave both address and text usable.
TEST_P(Fixed, AllThreeViewsAreOneAddressEvenAfterTheyAreFreed) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    const uint32_t address = CallExport(*lib, "GetCommandLineA").eax;
    ASSERT_NE(address, 0u);
    EXPECT_EQ(CallExport(*lib, "GetEnvironmentStrings").eax, address);
    EXPECT_EQ(CallExport(*lib, "GetEnvironmentStringsW").eax, address);
    EXPECT_EQ(CallExport(*lib, "FreeEnvironmentStringsA", address).eax, 0u);
    EXPECT_EQ(CallExport(*lib, "FreeEnvironmentStringsW", address).eax, 0u);
    EXPECT_EQ(CallExport(*lib, "GetCommandLineA").eax, address);
    EXPECT_EQ(CallExport(*lib, "GetEnvironmentStrings").eax, address);
    EXPECT_EQ(CallExport(*lib, "GetEnvironmentStringsW").eax, address);
    // Reads the text directly through the returned 32-bit address, after the free calls, so it
    // also shows that the bytes survived.
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)), "tumblewhistle");
}

INSTANTIATE_TEST_SUITE_P(Variants, Fixed,
                         ::testing::Values(Variant::kLinux, Variant::kDos, Variant::kNull),
                         [](const auto& info) { return VariantLabel(info.param); });

// The environment-block walks a caller makes.
std::vector<std::string> Walk8(const uint8_t* block) {
    std::vector<std::string> entries;
    const char* p = reinterpret_cast<const char*>(block);
    // An empty string ends the block. The guard stops after eight entries if that end is absent.
    for (int guard = 0; *p != 0 && guard < 8; ++guard) {
        entries.emplace_back(p);
        // Steps over the text and its zero: 13 + 1 leads to byte 14, which is zero, so the walk
        // ends with one entry.
        p += entries.back().size() + 1;
    }
    return entries;
}

std::vector<std::vector<uint16_t>> Walk16(const uint8_t* block) {
    std::vector<std::vector<uint16_t>> entries;
    std::size_t at = 0;
    // Joins two bytes with the lower address as the low half, so 't' (0x74) and 'u' (0x75) give
    // 0x7574. Going byte by byte needs no alignment of the block.
    auto unit = [&] {
        const uint16_t u = static_cast<uint16_t>(block[at] | block[at + 1] << 8);
        at += 2;
        return u;
    };
    for (int guard = 0; guard < 8; ++guard) {
        std::vector<uint16_t> entry;
        // A zero unit ends the entry. With the limit of 32 stored units and eight entries, the
        // walk reads at most 8 * 33 units.
        for (uint16_t u = unit(); u != 0 && entry.size() < 32; u = unit()) entry.push_back(u);
        // A zero unit straight after the end of an entry closes the list.
        if (entry.empty()) break;
        entries.push_back(entry);
    }
    return entries;
}

// The name has an odd number of letters, so the last 'e' pairs with the terminating zero to make
// 0x0065. The zero unit that ends the entry therefore has to come from the bytes after that
// terminator.
const std::vector<uint16_t> kIdentityUnits = {0x7574, 0x626D, 0x656C, 0x6877,
                                              0x7369, 0x6C74, 0x0065};

TEST(DataBlock, NullBlockIsTheIdentityAndFourZeros) {
    auto lib = LoadVariant(Variant::kNull);
    ASSERT_NE(lib, nullptr);
    // Four bytes more than the block: 13 letters and 4 zeros make its 17 bytes, and the last four
    // of the 21 compared lie behind it.
    const std::vector<uint8_t> bytes = BlockBytes(*lib, kNullBlockSize + 4);
    const std::vector<uint8_t> want = {'t', 'u', 'm', 'b', 'l', 'e', 'w', 'h', 'i', 's', 't',
                                       'l', 'e', 0,   0,   0,   0,   0,   0,   0,   0};
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(Walk8(DataBlock(*lib)), std::vector<std::string>{"tumblewhistle"});
    EXPECT_EQ(Walk16(DataBlock(*lib)), std::vector<std::vector<uint16_t>>{kIdentityUnits});
}

// Leaves out subst-null, whose shorter block has no second entry and no stored code.
class FullBlock : public ::testing::TestWithParam<Variant> {};

TEST_P(FullBlock, BytesAndViewsAtLoad) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    // The text ends at byte 13, bytes 14 to 16 are zero, and 0x0D, 0x0A and 0x24 stand at 17, 18
    // and 19. These positions decide how the 16-bit walk pairs the bytes, so moving one changes
    // what a caller sees.
    const std::vector<uint8_t> want = {'t', 'u', 'm', 'b', 'l', 'e', 'w',  'h',  'i',  's', 't',
                                       'l', 'e', 0,   0,   0,   0,   0x0D, 0x0A, 0x24, 0,   0,
                                       0,   0,   0,   0,   0,   0,   0,    0,    0,    0};
    EXPECT_EQ(BlockBytes(*lib, want.size()), want);
    EXPECT_STREQ(reinterpret_cast<const char*>(DataBlock(*lib)), "tumblewhistle");
    EXPECT_EQ(Walk8(DataBlock(*lib)), std::vector<std::string>{"tumblewhistle"});
    // The unit at byte 14 is zero and ends the name. The next pairs are bytes 16 and 17, giving
    // 0x0D00, and 18 and 19, giving 0x240A; the zero at 20 ends the entry. The 8-bit walk stops at
    // byte 14 and sees none of this.
    const std::vector<std::vector<uint16_t>> units = {kIdentityUnits, {0x0D00, 0x240A}};
    EXPECT_EQ(Walk16(DataBlock(*lib)), units);
}

// A failing call stores a code: the 16-bit view is the only way a caller sees it. An
// unsupported disposition stores 50 without reaching the platform.
TEST_P(FullBlock, StoredCodeShowsAsThirdUnitOfSecondEntry) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    const char name[] = "/nonexistent/never-opened";
    const pxhost::CallResult r = CallExport(*lib, "CreateFileA", Ptr(name), 0x80000000u, 0, 0,
                                            5 /* TRUNCATE_EXISTING */, 0x80, 0);
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, kMinusOne);
    // The code takes the place of the zero unit at byte 20, and the zero after it now ends the
    // entry.
    const std::vector<std::vector<uint16_t>> units = {kIdentityUnits, {0x0D00, 0x240A, 50}};
    EXPECT_EQ(Walk16(DataBlock(*lib)), units);
    EXPECT_EQ(Walk8(DataBlock(*lib)), std::vector<std::string>{"tumblewhistle"});
    EXPECT_EQ(CallExport(*lib, "GetCommandLineA").eax, Ptr(DataBlock(*lib)));
    // Limited to this variant because the number expected below is a Linux one.
    if (GetParam() == Variant::kLinux) {
        // A missing file leaves the system's error number 2.
        EXPECT_EQ(CallExport(*lib, "_lopen", Ptr(name), 0).eax, kMinusOne);
        // The new code replaces the 50 and is not added after it.
        const std::vector<std::vector<uint16_t>> missing = {kIdentityUnits, {0x0D00, 0x240A, 2}};
        EXPECT_EQ(Walk16(DataBlock(*lib)), missing);
    }
}

// The same two variants for which BlockSpan uses kFullBlockSize.
INSTANTIATE_TEST_SUITE_P(Variants, FullBlock, ::testing::Values(Variant::kLinux, Variant::kDos),
                         [](const auto& info) { return VariantLabel(info.param); });

}  // namespace
