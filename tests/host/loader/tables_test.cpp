// Export and import directories of DLLs made in memory, where the test places every table:
// the export ordinal table, forwarders, imports by name and ordinal from several modules,
// and tables that share entries so that a small file would ask for huge work.
#include <cstring>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "pxhost/pe_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBodyRva = 0x1000;
constexpr uint32_t kHeaderBytes = 0x200;
constexpr int kDirExport = 0;
constexpr int kDirImport = 1;
constexpr int kDirBaseReloc = 5;

void Set16(Bytes& b, std::size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Set32(Bytes& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t RoundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

// A PE32 i386 DLL with one read-write data section at RVA 0x1000 that holds `body`.
struct SyntheticDll {
    Bytes body;
    uint32_t directories[16][2] = {};
    uint32_t imageBase = 0x10000000;  // no relocations: it loads only there
    uint32_t rawSize = 0;             // SizeOfRawData; 0: the body rounded up to 512 bytes
    uint32_t virtualExtra = 0;        // bytes the section spans beyond the body

    // Appends bytes to the body and returns their RVA.
    uint32_t Add(const Bytes& bytes) {
        const uint32_t rva = kBodyRva + static_cast<uint32_t>(body.size());
        body.insert(body.end(), bytes.begin(), bytes.end());
        while (body.size() % 4 != 0) body.push_back(0);
        return rva;
    }
    uint32_t AddString(const std::string& s) {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return Add(b);
    }
    uint32_t AddWords(const std::vector<uint32_t>& words) {
        Bytes b(words.size() * 4);
        std::memcpy(b.data(), words.data(), b.size());
        return Add(b);
    }
    void Put32(uint32_t rva, uint32_t value) { Set32(body, rva - kBodyRva, value); }

    Bytes Build() const {
        const uint32_t raw = rawSize != 0 ? rawSize
                                          : RoundUp(static_cast<uint32_t>(body.size()), 0x200);
        const uint32_t span = static_cast<uint32_t>(body.size()) + virtualExtra;
        Bytes file(kHeaderBytes + RoundUp(static_cast<uint32_t>(body.size()), 0x200), 0);
        file[0] = 'M';
        file[1] = 'Z';
        Set32(file, 0x3C, 0x40);
        std::memcpy(file.data() + 0x40, "PE\0\0", 4);
        const std::size_t fh = 0x44, opt = fh + 20, section = opt + 224;
        Set16(file, fh, 0x14C);
        Set16(file, fh + 2, 1);
        Set16(file, fh + 16, 224);
        Set16(file, fh + 18, 0x2102);  // executable image, 32-bit, DLL
        Set16(file, opt, 0x10B);
        Set32(file, opt + 28, imageBase);
        Set32(file, opt + 32, 0x1000);
        Set32(file, opt + 36, 0x200);
        Set32(file, opt + 56, kBodyRva + RoundUp(span, 0x1000));
        Set32(file, opt + 60, kHeaderBytes);
        Set32(file, opt + 92, 16);
        for (int i = 0; i < 16; ++i) {
            Set32(file, opt + 96 + 8 * i, directories[i][0]);
            Set32(file, opt + 100 + 8 * i, directories[i][1]);
        }
        std::memcpy(file.data() + section, ".data", 5);
        Set32(file, section + 8, span);
        Set32(file, section + 12, kBodyRva);
        Set32(file, section + 16, raw);
        Set32(file, section + 20, kHeaderBytes);
        Set32(file, section + 36, 0xC0000040);  // initialised data, read, write
        std::memcpy(file.data() + kHeaderBytes, body.data(), body.size());
        return file;
    }
};

// An export directory: `functions` RVAs from ordinal `base`, and (name, index) pairs.
struct ExportTables {
    uint32_t directory, functions;
};
ExportTables AddExports(SyntheticDll& dll, uint32_t base, const std::vector<uint32_t>& functions,
                        const std::vector<std::pair<std::string, uint16_t>>& names) {
    const uint32_t dir = dll.Add(Bytes(40, 0));
    const uint32_t moduleName = dll.AddString("synthetic.dll");
    const uint32_t table = dll.AddWords(functions);
    std::vector<uint32_t> nameRvas;
    Bytes ordinals;
    for (const auto& n : names) {
        nameRvas.push_back(dll.AddString(n.first));
        ordinals.push_back(static_cast<uint8_t>(n.second));
        ordinals.push_back(static_cast<uint8_t>(n.second >> 8));
    }
    const uint32_t nameTable = dll.AddWords(nameRvas);
    const uint32_t ordinalTable = dll.Add(ordinals);
    dll.Put32(dir + 12, moduleName);
    dll.Put32(dir + 16, base);
    dll.Put32(dir + 20, static_cast<uint32_t>(functions.size()));
    dll.Put32(dir + 24, static_cast<uint32_t>(names.size()));
    dll.Put32(dir + 28, table);
    dll.Put32(dir + 32, nameTable);
    dll.Put32(dir + 36, ordinalTable);
    dll.directories[kDirExport][0] = dir;
    dll.directories[kDirExport][1] = dll.Add({}) - dir;
    return ExportTables{dir, table};
}

bool Inspect(const SyntheticDll& dll, pxhost::ImageInfo& info, std::string& error) {
    const Bytes file = dll.Build();
    return pxhost::InspectImage(file.data(), file.size(), info, error);
}

TEST(Tables, ExportNamesFollowTheOrdinalTable) {
    SyntheticDll dll;
    const uint32_t code = dll.Add(Bytes(64, 0xC3));
    // Index 0 is "Beta", index 2 "Alpha" and "AlsoAlpha", index 1 has no name, index 3 is an
    // unused slot that "Zero" names, and index 4 forwards into the export directory.
    const ExportTables tables = AddExports(
        dll, 5, {code, code + 16, code + 32, 0, 0},
        {{"Alpha", 2}, {"AlsoAlpha", 2}, {"Beta", 0}, {"Fwd", 4}, {"Zero", 3}});
    // Index 4 points at a forwarder string inside the export directory's range.
    const uint32_t forwarder = dll.AddString("other.Function");
    dll.Put32(tables.functions + 16, forwarder);
    dll.directories[kDirExport][1] = dll.Add({}) - tables.directory;

    pxhost::ImageInfo info;
    std::string error;
    ASSERT_TRUE(Inspect(dll, info, error)) << error;
    EXPECT_EQ(info.exportModuleName, "synthetic.dll");
    EXPECT_EQ(info.ordinalBase, 5u);
    struct Want {
        const char* name;
        uint32_t ordinal, rva;
        bool forwarded;
    } const want[] = {{"Beta", 5, code, false},       {"", 6, code + 16, false},
                      {"Alpha", 7, code + 32, false}, {"AlsoAlpha", 7, code + 32, false},
                      {"Zero", 8, 0, false},          {"Fwd", 9, forwarder, true}};
    ASSERT_EQ(info.exports.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(info.exports[i].name, want[i].name) << i;
        EXPECT_EQ(info.exports[i].ordinal, want[i].ordinal) << i;
        EXPECT_EQ(info.exports[i].rva, want[i].rva) << i;
        EXPECT_EQ(info.exports[i].forwarded, want[i].forwarded) << i;
    }

    // The loader answers lookups from the same table; a forwarder is not an address.
    const std::string path = fixtures::WriteScratch("synthetic.dll", dll.Build());
    auto module = pxhost::Module::Load(path, {}, error);
    ASSERT_NE(module, nullptr) << error;
    uint8_t* base = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(module->Base()));
    EXPECT_EQ(module->Export("Alpha"), base + code + 32);
    EXPECT_EQ(module->Export("AlsoAlpha"), base + code + 32);
    EXPECT_EQ(module->ExportByOrdinal(7), base + code + 32);
    EXPECT_EQ(module->ExportByOrdinal(5), base + code);
    EXPECT_EQ(module->ExportByOrdinal(6), base + code + 16);
    EXPECT_EQ(module->ExportByOrdinal(8), nullptr) << "unused ordinal";
    EXPECT_EQ(module->Export("Zero"), nullptr) << "a name of an unused ordinal";
    EXPECT_EQ(module->ExportByOrdinal(4), nullptr) << "below the base";
    EXPECT_EQ(module->Export("Fwd"), nullptr);
    EXPECT_EQ(module->ExportByOrdinal(9), nullptr);
}

// One import descriptor per module; `entries` are lookup words (names are added as needed).
uint32_t AddImports(SyntheticDll& dll,
                    const std::vector<std::pair<std::string, std::vector<std::string>>>& modules) {
    std::vector<uint32_t> descriptors;
    for (const auto& m : modules) {
        std::vector<uint32_t> lookup;
        for (const std::string& entry : m.second) {
            if (entry[0] == '#') {
                lookup.push_back(0x80000000u | static_cast<uint32_t>(std::stoul(entry.substr(1))));
            } else {
                Bytes hintName{0x11, 0x00};
                hintName.insert(hintName.end(), entry.begin(), entry.end());
                hintName.push_back(0);
                lookup.push_back(dll.Add(hintName));
            }
        }
        lookup.push_back(0);
        const uint32_t ilt = dll.AddWords(lookup);
        const uint32_t iat = dll.AddWords(lookup);
        const uint32_t name = dll.AddString(m.first);
        descriptors.insert(descriptors.end(), {ilt, 0, 0, name, iat});
    }
    descriptors.insert(descriptors.end(), {0, 0, 0, 0, 0});
    const uint32_t dir = dll.AddWords(descriptors);
    dll.directories[kDirImport][0] = dir;
    dll.directories[kDirImport][1] = static_cast<uint32_t>(descriptors.size() * 4);
    return dir;
}

TEST(Tables, ImportsByNameAndOrdinalFromSeveralModules) {
    SyntheticDll dll;
    AddImports(dll, {{"KERNEL32.dll", {"CreateFileA", "#12", "ReadFile"}}, {"other.dll", {"#1"}}});
    pxhost::ImageInfo info;
    std::string error;
    ASSERT_TRUE(Inspect(dll, info, error)) << error;
    struct Want {
        const char* module;
        const char* name;
        uint16_t ordinal;
        bool byOrdinal;
    } const want[] = {{"KERNEL32.dll", "CreateFileA", 0x11, false},
                      {"KERNEL32.dll", "", 12, true},
                      {"KERNEL32.dll", "ReadFile", 0x11, false},
                      {"other.dll", "", 1, true}};
    ASSERT_EQ(info.imports.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(info.imports[i].module, want[i].module) << i;
        EXPECT_EQ(info.imports[i].name, want[i].name) << i;
        EXPECT_EQ(info.imports[i].ordinal, want[i].ordinal) << i;
        EXPECT_EQ(info.imports[i].byOrdinal, want[i].byOrdinal) << i;
    }

    // Bound to a "kernel32.dll" that lacks these names: each is a trap, and listed.
    dll.imageBase = 0x30000000;
    const std::string path = fixtures::WriteScratch("importer.dll", dll.Build());
    auto kernel = fixtures::Load("testkernel.dll");
    ASSERT_NE(kernel, nullptr);
    pxhost::LoadOptions options;
    options.exporter = kernel.get();
    auto module = pxhost::Module::Load(path, options, error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_EQ(module->UnboundImports(),
              (std::vector<std::string>{"KERNEL32.dll!#12", "other.dll!#1"}));
    EXPECT_EQ(module->Base(), 0x30000000u);
}

TEST(Tables, WhatLiesBeyondASectionsRawDataReadsAsZero) {
    SyntheticDll dll;
    dll.Add(Bytes(64, 0x11));
    dll.rawSize = 16;           // the file holds 64 such bytes, the section takes only 16
    dll.virtualExtra = 0x2000;  // and spans two pages more
    std::string error;
    const std::string path = fixtures::WriteScratch("rawsize.dll", dll.Build());
    auto module = pxhost::Module::Load(path, {}, error);
    ASSERT_NE(module, nullptr) << error;
    const uint8_t* section =
        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(module->Base())) + kBodyRva;
    EXPECT_EQ(Bytes(section, section + 16), Bytes(16, 0x11));
    EXPECT_EQ(Bytes(section + 16, section + 64 + 0x2000), Bytes(48 + 0x2000, 0));
}

TEST(Tables, SharedTablesCannotMultiplyTheWork) {
    {  // 2000 descriptors share one lookup table of 40 names: 80,000 imports from a few KiB.
        SyntheticDll dll;
        std::vector<uint32_t> lookup;
        const uint32_t hintName = dll.Add(Bytes{0, 0, 'F', 0});
        for (int i = 0; i < 40; ++i) lookup.push_back(hintName);
        lookup.push_back(0);
        const uint32_t ilt = dll.AddWords(lookup);
        const uint32_t name = dll.AddString("m.dll");
        std::vector<uint32_t> descriptors;
        for (int m = 0; m < 2000; ++m)
            descriptors.insert(descriptors.end(), {ilt, 0, 0, name, ilt});
        descriptors.insert(descriptors.end(), {0, 0, 0, 0, 0});
        dll.directories[kDirImport][0] = dll.AddWords(descriptors);
        dll.directories[kDirImport][1] = static_cast<uint32_t>(descriptors.size() * 4);
        pxhost::ImageInfo info;
        std::string error;
        EXPECT_FALSE(Inspect(dll, info, error));
        EXPECT_NE(error.find("more than 65536 imports"), std::string::npos) << error;
    }
    {  // 60,000 export names all point at one 4000-byte name: 240 MB of names.
        SyntheticDll dll;
        const uint32_t code = dll.Add(Bytes(16, 0xC3));
        const uint32_t dir = AddExports(dll, 1, {code}, {{"x", 0}}).directory;
        const uint32_t longName = dll.AddString(std::string(4000, 'n'));
        const uint32_t names = dll.AddWords(std::vector<uint32_t>(60000, longName));
        const uint32_t ordinals = dll.Add(Bytes(120000, 0));
        dll.Put32(dir + 24, 60000);
        dll.Put32(dir + 32, names);
        dll.Put32(dir + 36, ordinals);
        pxhost::ImageInfo info;
        std::string error;
        EXPECT_FALSE(Inspect(dll, info, error));
        EXPECT_NE(error.find("export names take more than 16 MiB"), std::string::npos) << error;
    }
}

// The first relocation block patches the size field of the second. Every block is read before
// any word is patched, so the table means the same wherever the image lands: it loads at its
// base and moved, and moved both named words get the delta once.
TEST(Tables, RelocationThatPatchesALaterBlockMeansTheSameWhereverTheImageLands) {
    SyntheticDll dll;
    const uint32_t data = dll.AddWords({0x10001000});
    const uint32_t relocations = dll.Add(Bytes(24, 0));
    const uint32_t secondSize = relocations + 12 + 4;
    const uint16_t highLow = 3 << 12;
    dll.Put32(relocations, kBodyRva);
    dll.Put32(relocations + 4, 12);
    Set16(dll.body, relocations + 8 - kBodyRva, highLow | (secondSize - kBodyRva));
    dll.Put32(relocations + 12, kBodyRva);
    dll.Put32(relocations + 16, 12);
    Set16(dll.body, relocations + 20 - kBodyRva, highLow | (data - kBodyRva));
    dll.directories[kDirBaseReloc][0] = relocations;
    dll.directories[kDirBaseReloc][1] = 24;
    const std::string path = fixtures::WriteScratch("relocations.dll", dll.Build());
    std::string error;
    auto atBase = pxhost::Module::Load(path, {}, error);
    ASSERT_NE(atBase, nullptr) << error;
    EXPECT_FALSE(atBase->Relocated());
    auto moved = pxhost::Module::Load(path, {}, error);
    ASSERT_NE(moved, nullptr) << error;
    ASSERT_TRUE(moved->Relocated());
    const uint32_t delta = moved->Base() - moved->PreferredBase();
    auto word = [](const pxhost::Module& m, uint32_t rva) {
        uint32_t value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(m.Base()) + rva, 4);
        return value;
    };
    EXPECT_EQ(word(*atBase, data), 0x10001000u);
    EXPECT_EQ(word(*atBase, secondSize), 12u);
    EXPECT_EQ(word(*moved, data), 0x10001000u + delta);
    EXPECT_EQ(word(*moved, secondSize), 12u + delta);
}

}  // namespace
