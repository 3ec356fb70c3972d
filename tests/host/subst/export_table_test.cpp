// The form of the three libraries, read from their files: module name, export directory,
// no import directory, base relocations, preferred base, and the entry routine.
#include <gtest/gtest.h>

#include <cstring>

#include "subst_harness.h"

namespace {

using namespace subst_test;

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
    EXPECT_EQ(expected.size(), GetParam() == Variant::kNull ? 45u : 56u);
    const auto& exports = lib->Exports();
    ASSERT_EQ(exports.size(), expected.size());
    for (std::size_t i = 0; i < exports.size(); ++i) {
        const pxhost::ExportEntry& e = exports[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.ordinal, i + 1) << "ordinal is the 1-based position in byte-value order";
        if (i > 0) {
            EXPECT_LT(std::strcmp(exports[i - 1].name.c_str(), e.name.c_str()), 0);
        }
        EXPECT_FALSE(e.forwarded);
        EXPECT_EQ(lib->ExportByOrdinal(i + 1), lib->Export(e.name));
        // Every export is code: its address lies in an executable section.
        bool inCode = false;
        for (const Section& s : facts.sections) {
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
    auto first = LoadVariant(GetParam());
    auto second = LoadVariant(GetParam());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->Relocated());
    const uint8_t* block = DataBlock(*second);
    const uint32_t address = Ptr(block);
    EXPECT_GE(address, second->Base());
    EXPECT_LT(address - second->Base(), second->ImageSize());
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
    ASSERT_NE(facts.entryRva, 0u);
    const void* entry = reinterpret_cast<const void*>(lib->Base() + facts.entryRva);
    const std::size_t size = GetParam() == Variant::kNull ? kNullBlockSize : kFullBlockSize;
    const std::vector<uint8_t> before = BlockBytes(*lib, size + 4);
    const struct {
        uint32_t reason;
        uint32_t result;
    } cases[] = {{1, 1}, {0, 0}, {2, 0}, {3, 0}, {4, 0}, {0xFFFFFFFF, 0}, {0x101, 0}};
    for (const auto& c : cases) {
        const pxhost::CallResult r = pxhost::Call(entry, lib->Base(), c.reason, 0);
        EXPECT_TRUE(r.balanced) << "reason " << c.reason;
        EXPECT_EQ(r.bytesRemoved, 12);
        EXPECT_EQ(r.eax, c.result) << "reason " << c.reason;
    }
    EXPECT_EQ(BlockBytes(*lib, size + 4), before);
}

INSTANTIATE_TEST_SUITE_P(Variants, Form,
                         ::testing::Values(Variant::kLinux, Variant::kDos, Variant::kNull),
                         [](const auto& info) { return VariantLabel(info.param); });

}  // namespace
