// Hostile and truncated images, made from a good fixture: each must be refused with a message
// naming what is wrong, never a crash.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "pxhost/pe_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copying with memcpy allows any offset, aligned or not. The value is taken in the host's byte
// order, which on i386 is the little-endian order of PE files. The offset is not checked, so the
// caller must keep all four bytes inside the buffer.
uint32_t Get32(const Bytes& b, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Overwrites bytes in place and does not grow the buffer, so the field must already lie inside it.
void Put32(Bytes& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(Bytes& b, std::size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Offsets of the fields that the cases change, read from the good file.
struct Layout {
    // All four are offsets in the file, not RVAs: the PE signature, the COFF file header, the
    // optional header and the section table.
    std::size_t pe, file, optional, sections;
    uint16_t sectionCount;
    // Follows the chain of headers: the word at 0x3C gives the PE signature, 4 bytes long, then
    // come the 20-byte file header and the optional header, whose size stands at offset 16 of the
    // file header. With 0x80 at 0x3C and an optional header of 0xE0 bytes, file is 0x84, optional
    // 0x98 and sections 0x178. It needs an intact file.
    explicit Layout(const Bytes& b) {
        pe = Get32(b, 0x3C);
        file = pe + 4;
        optional = file + 20;
        uint16_t optionalSize;
        std::memcpy(&optionalSize, b.data() + file + 16, 2);
        std::memcpy(&sectionCount, b.data() + file + 2, 2);
        sections = optional + optionalSize;
    }
    // In PE32 the directories follow the 96 fixed bytes of the optional header, 8 bytes each: an
    // RVA, then a size. The cases use index 0 for exports, 1 for imports and 5 for base
    // relocations, so index 5 lies 136 bytes in.
    std::size_t Directory(int index) const { return optional + 96 + 8 * index; }
    // Section headers are 40 bytes each. The cases use the virtual size at offset 8, the RVA at
    // 12, the size of the file data at 16 and its file offset at 20.
    std::size_t Section(int index) const { return sections + 40 * index; }
    // File offset of an RVA, through the section that holds it.
    std::size_t FileOffset(const Bytes& b, uint32_t rva) const {
        for (int i = 0; i < sectionCount; ++i) {
            const uint32_t va = Get32(b, Section(i) + 12), raw = Get32(b, Section(i) + 16);
            // Testing rva >= va first keeps the unsigned subtraction from wrapping. For a section
            // at RVA 0x1000 with data at file offset 0x400, RVA 0x1010 gives 0x410. The part of a
            // section beyond its file data has no offset in the file.
            if (rva >= va && rva - va < raw) return Get32(b, Section(i) + 20) + (rva - va);
        }
        // Marks the test as failed without stopping it; the 0 returned then points at the start of
        // the file.
        ADD_FAILURE() << "RVA " << rva << " has no file data";
        return 0;
    }
};

// One way to damage a good file. The function gets the bytes to change and the offsets read from
// them while they were still intact.
struct Case {
    const char* what;
    std::function<void(Bytes&, const Layout&)> mutate;
    const char* message;  // a part of the expected error
};

// Damages a copy of the fixture, expects both the loader and the plain parse to refuse it, and
// returns the loader's message for the caller to match against the case.
std::string LoadMutated(const std::string& dll, const Case& c, const pxhost::Module* exporter) {
    Bytes bytes = fixtures::ReadFile(fixtures::Path(dll));
    EXPECT_GT(bytes.size(), 1024u);
    // Read before the mutation, because a damaged or shortened header could no longer be followed.
    const Layout layout(bytes);
    c.mutate(bytes, layout);
    const std::string path = fixtures::WriteScratch("mutated.dll", bytes);
    pxhost::LoadOptions options;
    options.exporter = exporter;
    std::string error;
    auto module = pxhost::Module::Load(path, options, error);
    EXPECT_EQ(module, nullptr) << c.what;
    // The parse without mapping refuses the same bytes for the same reason.
    pxhost::ImageInfo info;
    std::string inspectError;
    EXPECT_FALSE(pxhost::InspectImage(bytes.data(), bytes.size(), info, inspectError)) << c.what;
    // Both must stop at the same fault with the same words; the loader only puts the path in
    // front.
    EXPECT_EQ(error, path + ": " + inspectError) << c.what;
    return error;
}

// The minimum keeps resize from lengthening a file that is already shorter than the cut.
void Truncate(Bytes& b, std::size_t size) { b.resize(std::min(size, b.size())); }

// The cuts move from the front of the file to the back, each ending inside the next structure, so
// a different bounds check has to refuse each one. Offsets taken from the file are read before the
// resize, while the bytes are still there.
TEST(Malformed, TruncatedFilesAreRefused) {
    const Case cases[] = {
        {"empty", [](Bytes& b, const Layout&) { Truncate(b, 0); }, "too short for a DOS header"},
        {"inside the DOS header", [](Bytes& b, const Layout&) { Truncate(b, 40); },
         "too short for a DOS header"},
        {"before the PE signature", [](Bytes& b, const Layout& l) { Truncate(b, l.pe + 2); },
         "PE header offset"},
        {"inside the file header", [](Bytes& b, const Layout& l) { Truncate(b, l.file + 10); },
         "COFF file header"},
        {"inside the optional header",
         [](Bytes& b, const Layout& l) { Truncate(b, l.optional + 100); }, "optional header"},
        {"inside the section table",
         [](Bytes& b, const Layout& l) { Truncate(b, l.Section(2) + 5); }, "section table"},
        {"inside the section data",
         [](Bytes& b, const Layout& l) { Truncate(b, Get32(b, l.Section(0) + 20) + 16); },
         "lies outside the file"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(LoadMutated("fxlib.dll", c, nullptr).find(c.message), std::string::npos)
            << c.what;
    }
}

// Each case changes one header field or table entry and leaves the rest of the file valid, so the
// message must come from the check of that field. Many values lie close to 2^32, where an offset
// plus a size wraps around to a small number.
TEST(Malformed, HeaderFieldsOutOfRangeAreRefused) {
    const Case cases[] = {
        {"no MZ", [](Bytes& b, const Layout&) { b[0] = 'X'; }, "no MZ signature"},
        {"e_lfanew past the end", [](Bytes& b, const Layout&) { Put32(b, 0x3C, 0xFFFFFFF0u); },
         "PE header offset 0xFFFFFFF0 lies outside the file"},
        {"no PE signature", [](Bytes& b, const Layout& l) { b[l.pe] = 'Q'; }, "no PE signature"},
        {"x86-64 machine", [](Bytes& b, const Layout& l) { Put16(b, l.file, 0x8664); },
         "machine 0x8664 is not i386"},
        {"no sections", [](Bytes& b, const Layout& l) { Put16(b, l.file + 2, 0); },
         "section count 0"},
        {"too many sections", [](Bytes& b, const Layout& l) { Put16(b, l.file + 2, 0xFFFF); },
         "section count 65535"},
        {"optional header too small", [](Bytes& b, const Layout& l) { Put16(b, l.file + 16, 40); },
         "below the 96 bytes"},
        {"PE32+ magic", [](Bytes& b, const Layout& l) { Put16(b, l.optional, 0x20B); },
         "is not PE32"},
        {"17 directories", [](Bytes& b, const Layout& l) { Put32(b, l.optional + 92, 17); },
         "directory count 17"},
        {"zero section alignment", [](Bytes& b, const Layout& l) { Put32(b, l.optional + 32, 0); },
         "section alignment"},
        {"huge image", [](Bytes& b, const Layout& l) { Put32(b, l.optional + 56, 0xFFFFF000u); },
         "image size"},
        {"entry outside", [](Bytes& b, const Layout& l) { Put32(b, l.optional + 16, 0x7FFFFFFF); },
         "entry point"},
        {"section data outside the file",
         [](Bytes& b, const Layout& l) { Put32(b, l.Section(0) + 20, 0xFFFFFE00u); },
         "section .text lies outside the file"},
        {"section past the image end",
         [](Bytes& b, const Layout& l) { Put32(b, l.Section(1) + 8, 0xFFFFFFF0u); },
         "section .data lies outside the image"},
        {"sections overlap",
         [](Bytes& b, const Layout& l) {
             // Moves the second section to the RVA of the first, so that both claim the same
             // addresses.
             Put32(b, l.Section(1) + 12, Get32(b, l.Section(0) + 12));
         },
         "overlaps"},
        {"export directory outside the image",
         [](Bytes& b, const Layout& l) { Put32(b, l.Directory(0), 0xFFFFFF00u); },
         "export directory lies outside the image"},
        {"import directory wraps around",
         [](Bytes& b, const Layout& l) {
             // In 32 bits 0x1000 + 0xFFFFFFFF wraps to 0xFFF, an end that would seem to lie inside
             // the image. The check passes only if it is made without that wrap. Both fields are
             // set so that the case does not depend on what the directory held before.
             Put32(b, l.Directory(1), 0x1000);
             Put32(b, l.Directory(1) + 4, 0xFFFFFFFFu);
         },
         "import directory lies outside the image"},
        {"export address table outside",
         [](Bytes& b, const Layout& l) {
             // Offset 28 of the export directory holds the RVA of the address table. The directory
             // is found through its RVA first, since that is all the header gives.
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(0))) + 28, 0x7FFFFFF0u);
         },
         "export address table lies outside the image"},
        {"export names outside",
         [](Bytes& b, const Layout& l) {
             // Offset 32 holds the RVA of the name table. A single 4-byte entry at 0xFFFFFFFC
             // would end at 2^32, which is 0 in 32 bits.
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(0))) + 32, 0xFFFFFFFCu);
         },
         "export name table lies outside the image"},
        {"export count absurd",
         [](Bytes& b, const Layout& l) {
             // Offset 20 holds the number of exported addresses. At 4 bytes each, 0x40000000 of
             // them make 2^32 bytes, which is 0 in 32 bits, so a check of the table size alone
             // could be fooled; the count itself has to be limited.
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(0))) + 20, 0x40000000u);
         },
         "too many exports"},
    };
    for (const Case& c : cases) {
        const std::string error = LoadMutated("fxlib.dll", c, nullptr);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Refused whether or not the image has to move: at its preferred base and elsewhere.
TEST(Malformed, BadRelocationBlocksAreRefusedWhereverTheImageLands) {
    // A relocation block starts with a page RVA and its own size, 4 bytes each, followed by 2-byte
    // entries. The cases damage these parts of the first block in turn.
    const Case cases[] = {
        {"block size below its header",
         [](Bytes& b, const Layout& l) {
             // The size includes the 8-byte block header, so 4 cannot be right, and stepping on by
             // it would land inside the same header.
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(5))) + 4, 4);
         },
         "invalid size"},
        {"block larger than the directory",
         [](Bytes& b, const Layout& l) {
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(5))) + 4, 0x10000);
         },
         "invalid size"},
        {"target outside the image",
         [](Bytes& b, const Layout& l) {
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(5))), 0x7FFFF000u);
         },
         "base relocation at"},
        {"unknown type",
         [](Bytes& b, const Layout& l) {
             // The first entry follows the 8-byte header. Its top four bits are the type and the
             // rest the offset in the page: 0x9010 is type 9 at offset 0x010.
             Put16(b, l.FileOffset(b, Get32(b, l.Directory(5))) + 8, 0x9010);
         },
         "type 9 is not supported"},
    };
    for (bool baseTaken : {false, true}) {
        // On the second pass this copy holds the preferred base until the inner loop is done, so
        // each damaged image would have to move. On the first pass the blocks are not needed for
        // moving, yet must be checked all the same.
        auto holder = baseTaken ? fixtures::Load("fxlib.dll") : nullptr;
        for (const Case& c : cases) {
            const std::string error = LoadMutated("fxlib.dll", c, nullptr);
            EXPECT_NE(error.find(c.message), std::string::npos)
                << c.what << (baseTaken ? " (relocated): " : ": ") << error;
        }
    }
}

// The image cut down to one base relocation, for the word at RVA `target`.
void OneRelocation(Bytes& b, const Layout& l, uint32_t target) {
    // The directory shrinks to 12 bytes: the 8-byte block header and two 2-byte entries. Its RVA
    // stays, so the new block overwrites the start of the old one.
    Put32(b, l.Directory(5) + 4, 12);
    const std::size_t block = l.FileOffset(b, Get32(b, l.Directory(5)));
    // The target is split into its page and the offset in that page. For 0x8FFC the page is 0x8000
    // and the entry below becomes 0x3FFC, with type 3 in the top four bits.
    Put32(b, block, target & ~0xFFFu);
    Put32(b, block + 4, 12);
    Put16(b, block + 8, static_cast<uint16_t>(0x3000 | (target & 0xFFF)));  // HIGHLOW
    Put16(b, block + 10, 0);                                                // ABSOLUTE: padding
}

// Reads from the mapped image, not from the file, so the module must still be loaded. The caller
// passes the image size taken from the header.
uint32_t LastWord(const pxhost::Module& module, uint32_t imageSize) {
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const void*>(uintptr_t{module.Base()} + imageSize - 4), 4);
    return word;
}

// The relocated word is the image's last four bytes: applied. One byte later it would cross
// the image's end: refused, wherever the image lands.
TEST(Malformed, ARelocationEndingAtTheImageEndIsAppliedAndOneCrossingItRefused) {
    Bytes bytes = fixtures::ReadFile(fixtures::Path("fxlib.dll"));
    const Layout layout(bytes);
    const uint32_t imageSize = Get32(bytes, layout.optional + 56);
    // All other relocations are dropped, so a moved copy of this file has unadjusted addresses in
    // its code. That does no harm here, because the test only reads one word and calls nothing in
    // the module.
    OneRelocation(bytes, layout, imageSize - 4);
    const std::string atEnd = fixtures::WriteScratch("reloc-at-end.dll", bytes);
    pxhost::ImageInfo info;
    std::string error;
    EXPECT_TRUE(pxhost::InspectImage(bytes.data(), bytes.size(), info, error)) << error;

    uint32_t unmoved = 0;
    {
        auto module = pxhost::Module::Load(atEnd, {}, error);
        ASSERT_NE(module, nullptr) << error;
        ASSERT_FALSE(module->Relocated());
        // Read at the preferred base, where nothing is added, this is the value to compare with.
        // The scope then ends and frees the base for the holder.
        unmoved = LastWord(*module, imageSize);
    }
    {
        auto holder = fixtures::Load("fxlib.dll");  // takes the preferred base
        auto module = pxhost::Module::Load(atEnd, {}, error);
        ASSERT_NE(module, nullptr) << error;
        ASSERT_TRUE(module->Relocated());
        // Relocation adds the distance moved to the word. Unsigned arithmetic wraps in the same
        // way on both sides, so this also holds when the image lands below its preferred base.
        EXPECT_EQ(LastWord(*module, imageSize),
                  unmoved + (module->Base() - module->PreferredBase()));
    }

    // A word starting 3 bytes before the end has its fourth byte just outside, the smallest
    // overrun possible.
    const Case past = {
        "a word crossing the image end",
        [imageSize](Bytes& b, const Layout& l) { OneRelocation(b, l, imageSize - 3); },
        "lies outside the image"};
    // With the base free the word would not need changing, yet the entry must be refused on that
    // pass too.
    for (bool baseTaken : {false, true}) {
        auto holder = baseTaken ? fixtures::Load("fxlib.dll") : nullptr;
        error = LoadMutated("fxlib.dll", past, nullptr);
        EXPECT_NE(error.find("base relocation at"), std::string::npos) << error;
        EXPECT_NE(error.find(past.message), std::string::npos) << error;
    }
}

TEST(Malformed, BadImportTablesAreRefused) {
    const Case cases[] = {
        {"module name outside",
         [](Bytes& b, const Layout& l) {
             // An import descriptor holds the RVA of the lookup table at offset 0, of the module
             // name at 12 and of the import address table at 16. This changes the first
             // descriptor's name.
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(1))) + 12, 0xFFFFFFF0u);
         },
         "import module name #0 lies outside the image"},
        {"no import address table",
         [](Bytes& b, const Layout& l) {
             // The module name stays in place, so the descriptor does not read as the empty one
             // that ends the list.
             Put32(b, l.FileOffset(b, Get32(b, l.Directory(1))) + 16, 0);
         },
         "no import address table"},
        {"import name outside",
         [](Bytes& b, const Layout& l) {
             // Two steps lead to the entry: the directory gives the first descriptor, whose first
             // word gives the lookup table.
             const uint32_t lookup = Get32(b, l.FileOffset(b, Get32(b, l.Directory(1))));
             // The top bit of a lookup entry marks an import by ordinal. It is clear in
             // 0x7FFFFFF0, so the value is taken as the RVA of a name and has to be checked as
             // one.
             Put32(b, l.FileOffset(b, lookup), 0x7FFFFFF0u);
         },
         "import name #0 of fxlib.dll lies outside the image"},
    };
    for (const Case& c : cases) {
        const std::string error = LoadMutated("fxuser.dll", c, nullptr);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST(Malformed, NonPeFileAndMissingFile) {
    std::string error;
    // 200 bytes are more than the 64 of a DOS header, so the file gets past the length check and
    // is refused for its signature.
    EXPECT_EQ(pxhost::Module::Load(fixtures::WriteScratch("text.dll", Bytes(200, 'a')), {}, error),
              nullptr);
    EXPECT_NE(error.find("no MZ signature"), std::string::npos) << error;
    EXPECT_EQ(pxhost::Module::Load("/nonexistent/x.dll", {}, error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
