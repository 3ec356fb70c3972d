// The form of the three libraries, read from their files: module name, export directory,
// no import directory, base relocations, preferred base, and the entry routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "subst_harness.h"

namespace {

using namespace subst_test;

// Checks each library from two sides: the file as ReadPeFacts reads it, and the copy that
// LoadVariant loads, whose exports and entry routine can be called. The Form tests run once for
// each variant, with the DLL name taken from the test parameter; the system-call test loops over
// its two variants itself. Loads and file reads are asserted first, because the later steps
// dereference the module and trust the facts.
constexpr uint32_t kPreferredBase = 0x10000000;

class Form : public ::testing::TestWithParam<Variant> {};

TEST_P(Form, ExportDirectoryNamesOrdinalsAndCounts) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    PeFacts facts;
    std::string error;
    ASSERT_TRUE(ReadPeFacts(PeBinPath(DllName(GetParam())), facts, error)) << error;

    EXPECT_EQ(lib->ExportModuleName(), "kernel32.dll");
    EXPECT_EQ(lib->OrdinalBase(), 1u);
    const std::vector<ExpectedExport> expected = ExportsOf(GetParam());
    // A check of this test's own list (subst_harness.cpp): the counts each library promises.
    EXPECT_EQ(expected.size(), GetParam() == Variant::kNull ? 45u : 56u);
    const auto& exports = lib->Exports();
    // This must stop the test on a mismatch, because the loop indexes expected with positions
    // taken from exports.
    ASSERT_EQ(exports.size(), expected.size());
    for (std::size_t i = 0; i < exports.size(); ++i) {
        const pxhost::ExportEntry& e = exports[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.ordinal, i + 1) << "ordinal is the 1-based position in byte-value order";
        // strcmp compares bytes as unsigned values, so '_' (0x5F) sorts after the capitals:
        // "WriteFile" comes before "_lopen". Strictly less also rules out a name exported twice.
        if (i > 0) {
            EXPECT_LT(std::strcmp(exports[i - 1].name.c_str(), e.name.c_str()), 0);
        }
        // A forwarded entry's address leads to a string naming another module's export, so the
        // code check below would mean nothing for it.
        EXPECT_FALSE(e.forwarded);
        EXPECT_EQ(lib->ExportByOrdinal(i + 1), lib->Export(e.name));
        // Every export is code: its address lies in an executable section.
        bool inCode = false;
        for (const Section& s : facts.sections) {
            // The lower bound is tested first so that the unsigned subtraction cannot wrap. With
            // virtualAddress 0x1000 and virtualSize 0x200, addresses 0x1000 to 0x11FF pass.
            if ((s.characteristics & kSectionExecute) != 0 && e.rva >= s.virtualAddress &&
                e.rva - s.virtualAddress < s.virtualSize) {
                inCode = true;
            }
        }
        EXPECT_TRUE(inCode) << "rva " << std::hex << e.rva;
    }
}

TEST_P(Form, ImportsNothingCarriesRelocationsAndPrefersTheCodecsBase) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    PeFacts facts;
    std::string error;
    ASSERT_TRUE(ReadPeFacts(PeBinPath(DllName(GetParam())), facts, error)) << error;
    EXPECT_FALSE(lib->HasImportDirectory());
    EXPECT_EQ(facts.importRva, 0u) << "not even an empty import directory";
    EXPECT_EQ(facts.importSize, 0u);
    for (const Section& s : facts.sections) EXPECT_NE(s.name, ".idata");
    EXPECT_TRUE(lib->Imports().empty());
    EXPECT_TRUE(lib->HasRelocations());
    EXPECT_EQ(lib->PreferredBase(), kPreferredBase);
}

// A second copy cannot sit at the preferred base; relocated, its data block is its own and
// the copy's code reaches it.
TEST_P(Form, RelocatedCopyWorksOnItsOwnData) {
    // The first copy stays loaded for the whole test, so its address range is taken when the
    // second is placed.
    auto first = LoadVariant(GetParam());
    auto second = LoadVariant(GetParam());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->Relocated());
    const uint8_t* block = DataBlock(*second);
    const uint32_t address = Ptr(block);
    EXPECT_GE(address, second->Base());
    EXPECT_LT(address - second->Base(), second->ImageSize());
    // Fourteen bytes are the thirteen letters and the terminating zero; the length returned below
    // leaves the zero out.
    EXPECT_EQ(std::memcmp(block, "tumblewhistle", 14), 0);
    char name[16] = {};
    EXPECT_EQ(CallExport(*second, "GetModuleFileNameA", 0, Ptr(name), sizeof name).eax, 13u);
    EXPECT_STREQ(name, "tumblewhistle");
    EXPECT_NE(Ptr(DataBlock(*first)), address);
}

TEST_P(Form, EntryRoutineAcceptsOnlyProcessAttach) {
    auto lib = LoadVariant(GetParam());
    ASSERT_NE(lib, nullptr);
    PeFacts facts;
    std::string error;
    ASSERT_TRUE(ReadPeFacts(PeBinPath(DllName(GetParam())), facts, error)) << error;
    // An entry address of 0 means that there is no entry routine, and the call below would then
    // jump into the image's header.
    ASSERT_NE(facts.entryRva, 0u);
    const void* entry = reinterpret_cast<const void*>(lib->Base() + facts.entryRva);
    const std::size_t size = GetParam() == Variant::kNull ? kNullBlockSize : kFullBlockSize;
    // Four bytes past the block are captured too, so a write just beyond its end is caught as
    // well.
    const std::vector<uint8_t> before = BlockBytes(*lib, size + 4);
    // Reason 1 is process attach; 0, 2 and 3 are process detach, thread attach and thread detach.
    // 0x101 has 1 as its low byte, so a routine that compared only that byte would accept it and
    // fail here.
    const struct {
        uint32_t reason;
        uint32_t result;
    } cases[] = {{1, 1}, {0, 0}, {2, 0}, {3, 0}, {4, 0}, {0xFFFFFFFF, 0}, {0x101, 0}};
    for (const auto& c : cases) {
        const pxhost::CallResult r = pxhost::Call(entry, lib->Base(), c.reason, 0);
        EXPECT_TRUE(r.balanced) << "reason " << c.reason;
        // Three arguments of four bytes each, removed by the routine itself.
        EXPECT_EQ(r.bytesRemoved, 12);
        EXPECT_EQ(r.eax, c.result) << "reason " << c.reason;
    }
    EXPECT_EQ(BlockBytes(*lib, size + 4), before);
}

// subst-linux reaches the system only through int 0x80, once in each of the six primitives and
// in WriteConsoleA; subst-null has no system call at all. The code between one export's
// address and the next holds that export (and internal helpers, which make no call).
TEST(SystemCalls, OnlyThePrimitivesAndTheConsoleRaiseTheInterrupt) {
    for (Variant variant : {Variant::kLinux, Variant::kNull}) {
        SCOPED_TRACE(DllName(variant));
        auto lib = LoadVariant(variant);
        ASSERT_NE(lib, nullptr);
        PeFacts facts;
        std::string error;
        ASSERT_TRUE(ReadPeFacts(PeBinPath(DllName(variant)), facts, error)) << error;
        const Section* text = nullptr;
        for (const Section& s : facts.sections) {
            if ((s.characteristics & kSectionExecute) != 0) text = &s;
        }
        ASSERT_NE(text, nullptr);
        std::vector<std::pair<uint32_t, std::string>> starts;
        for (const pxhost::ExportEntry& e : lib->Exports()) starts.emplace_back(e.rva, e.name);
        // The export table is in name order; sorting by address makes each export's code end where
        // the next one starts.
        std::sort(starts.begin(), starts.end());
        const auto* image = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lib->Base()));
        const uint32_t textEnd = text->virtualAddress + text->virtualSize;
        int total = 0;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const uint32_t begin = starts[i].first;
            const uint32_t end = i + 1 < starts.size() ? starts[i + 1].first : textEnd;
            int interrupts = 0;
            for (uint32_t at = begin; at + 1 < end; ++at) {
                // CD 80 is the encoding of int 0x80. The scan looks at raw bytes and decodes no
                // instructions, so the same pair inside an operand would be counted too.
                if (image[at] == 0xCD && image[at + 1] == 0x80) ++interrupts;
            }
            total += interrupts;
            const std::string& name = starts[i].second;
            // The leading underscore picks out the six primitives, from _lopen to _llseek.
            const bool systemCall = variant == Variant::kLinux &&
                                    (name[0] == '_' || name == "WriteConsoleA");
            EXPECT_EQ(interrupts, systemCall ? 1 : 0) << name;
        }
        int everywhere = 0;
        // This scan covers the whole section, so it also sees a pair that lies before the first
        // export or straddles the border between two, which the ranges above leave out.
        for (uint32_t at = text->virtualAddress; at + 1 < textEnd; ++at) {
            if (image[at] == 0xCD && image[at + 1] == 0x80) ++everywhere;
        }
        EXPECT_EQ(everywhere, total) << "no interrupt before the first export";
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Form,
                         ::testing::Values(Variant::kLinux, Variant::kDos, Variant::kNull),
                         [](const auto& info) { return VariantLabel(info.param); });

}  // namespace
