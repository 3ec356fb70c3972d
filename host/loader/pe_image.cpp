/*
 * Turns the bytes of a PE32 file into checked headers, a laid-out image and plain lists of exports
 * and imports. ParseHeaders comes first and works on the file; it establishes the ranges that the
 * later steps rely on without testing them again. LayoutImage then copies headers and sections to
 * their addresses, and relocation, export and import reading work on that image, where an RVA is
 * simply an offset. Parsing steps report failure by returning false with a reason in the error
 * string, and their output is then not to be used.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstdio>

namespace pxhost {
namespace pe {

namespace {

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// True when [rva, rva + size) lies inside an image of imageSize bytes.
bool RangeInImage(uint32_t rva, uint32_t size, uint32_t imageSize) {
    // Subtracting avoids the wrap that adding would risk: rva 0xFFFFF000 plus size 0x2000 is
    // 0x1000 in 32 bits and would pass as a small value.
    return rva <= imageSize && size <= imageSize - rva;
}

// Indexed by directory number for error messages, so the order must follow the format's numbering,
// including the slots that DirectoryIndex leaves out.
const char* const kDirectoryNames[kDirectoryCount] = {"export",
                                                      "import",
                                                      "resource",
                                                      "exception",
                                                      "security",
                                                      "base relocation",
                                                      "debug",
                                                      "architecture",
                                                      "global pointer",
                                                      "TLS",
                                                      "load configuration",
                                                      "bound import",
                                                      "import address table",
                                                      "delay import",
                                                      "runtime descriptor",
                                                      "reserved"};

// Checks one section header against the image and the file, and reduces it to what LayoutImage and
// ProtectSections need. It relies on ParseOptionalHeader having accepted the alignment and image
// size.
bool ParseSection(const ByteView& file, const IMAGE_SECTION_HEADER& raw,
                  const IMAGE_OPTIONAL_HEADER32& opt, Section& out, std::string& error) {
    // A name of exactly eight characters fills the field and has no terminating zero, so the
    // length is bounded by the field as well.
    std::size_t length = 0;
    while (length < sizeof raw.Name && raw.Name[length] != 0) ++length;
    out.name.assign(reinterpret_cast<const char*>(raw.Name), length);
    const std::string what = "section " + (out.name.empty() ? std::string("(unnamed)") : out.name);

    out.virtualAddress = raw.VirtualAddress;
    // Some linkers leave the virtual size at zero; the raw size then stands for both.
    out.virtualSize = raw.VirtualSize != 0 ? raw.VirtualSize : raw.SizeOfRawData;
    out.characteristics = raw.Characteristics;
    // The alignment is a nonzero power of two by now, so the remainder is well defined.
    if (out.virtualAddress % opt.SectionAlignment != 0) {
        error = what + " is not aligned to the section alignment";
        return false;
    }
    // Also guarantees that address plus size cannot wrap, which ParseSectionTable needs when it
    // computes the section's end.
    if (!RangeInImage(out.virtualAddress, out.virtualSize, opt.SizeOfImage)) {
        error = what + " lies outside the image";
        return false;
    }
    out.rawOffset = raw.PointerToRawData;
    // Raw data is usually padded to the file alignment. With 0x1400 raw bytes and a virtual size
    // of 0x1234, 0x1234 are copied. When the raw size is the smaller one, the rest of the section
    // keeps the zeros of the fresh mapping.
    out.rawSize = std::min(raw.SizeOfRawData, out.virtualSize);
    if ((raw.Characteristics & kSectionUninitializedData) != 0 &&
        (raw.Characteristics & kSectionInitializedData) == 0 && raw.PointerToRawData == 0) {
        out.rawSize = 0;  // .bss: no data in the file
    }
    // The file offset is checked only when there is something to copy. LayoutImage skips sections
    // of raw size zero for the same reason.
    if (out.rawSize != 0 && !file.Contains(out.rawOffset, out.rawSize)) {
        error = what + " lies outside the file";
        return false;
    }
    return true;
}

}  // namespace

// Reads a zero-terminated string and fails, leaving out unchanged, if no terminator is found
// within maxLength characters or before the end of the view.
bool ByteView::ReadString(uint64_t offset, std::size_t maxLength, std::string& out) const {
    // Must come first: the subtraction below would wrap for an offset past the end.
    if (offset >= size_) return false;
    // One byte more than maxLength leaves room for the terminator, so a string of exactly
    // maxLength characters is accepted.
    const std::size_t available = std::min<std::size_t>(size_ - offset, maxLength + 1);
    const void* end = std::memchr(data_ + offset, 0, available);
    if (end == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(data_ + offset),
               static_cast<const uint8_t*>(end) - (data_ + offset));
    return true;
}

namespace {

// The DOS stub: its signature and where it says the PE header starts.
bool ParseDosStub(const ByteView& file, uint32_t& peOffset, std::string& error) {
    IMAGE_DOS_HEADER dos;
    if (!file.Read(0, dos)) {
        error = "file is too short for a DOS header (" + std::to_string(file.Size()) + " bytes)";
        return false;
    }
    if (dos.e_magic != kDosSignature) {
        error = "not a PE file: no MZ signature";
        return false;
    }
    // Taken as it stands. ParseFileHeader finds out whether it lies inside the file when it reads
    // the signature there.
    peOffset = dos.e_lfanew;
    return true;
}

// The PE signature and the COFF file header after it.
bool ParseFileHeader(const ByteView& file, uint32_t peOffset, IMAGE_FILE_HEADER& fh,
                     std::string& error) {
    uint32_t signature = 0;
    if (!file.Read(peOffset, signature)) {
        error = "PE header offset " + Hex(peOffset) + " lies outside the file";
        return false;
    }
    if (signature != kPeSignature) {
        error = "not a PE file: no PE signature at " + Hex(peOffset);
        return false;
    }
    // Widened to 64 bits so that an offset near 0xFFFFFFFF cannot wrap round to the start of the
    // file.
    if (!file.Read(uint64_t(peOffset) + sizeof kPeSignature, fh)) {
        error = "file is truncated inside the COFF file header";
        return false;
    }
    if (fh.Machine != kMachineI386) {
        error = "machine " + Hex(fh.Machine) + " is not i386 (0x14C)";
        return false;
    }
    if (fh.NumberOfSections == 0 || fh.NumberOfSections > kMaxSections) {
        error = "section count " + std::to_string(fh.NumberOfSections) + " is out of range (1-" +
                std::to_string(kMaxSections) + ")";
        return false;
    }
    if ((fh.Characteristics & kFileExecutableImage) == 0) {
        error = "not an executable image (an object file?)";
        return false;
    }
    // The directory count check in ParseOptionalHeader subtracts these 96 bytes from the size and
    // would wrap without this lower limit.
    if (fh.SizeOfOptionalHeader < kOptionalHeaderFixedPart) {
        error = "optional header size " + std::to_string(fh.SizeOfOptionalHeader) +
                " is below the 96 bytes of a PE32 optional header";
        return false;
    }
    return true;
}

// The optional header at `offset`: the fixed part, then as many directories as it declares
// (the others read as zero), and the layout values checked against each other.
bool ParseOptionalHeader(const ByteView& file, uint64_t offset, const IMAGE_FILE_HEADER& fh,
                         IMAGE_OPTIONAL_HEADER32& opt, std::string& error) {
    if (!file.Contains(offset, fh.SizeOfOptionalHeader)) {
        error = "file is truncated inside the optional header";
        return false;
    }
    // Directories that the header does not declare keep a size of zero, which the readers take as
    // absent.
    std::memset(&opt, 0, sizeof opt);
    file.ReadBytes(offset, &opt, kOptionalHeaderFixedPart);  // in range: checked above
    if (opt.Magic != kOptionalMagicPe32) {
        error = "optional header magic " + Hex(opt.Magic) + " is not PE32 (0x10B)";
        return false;
    }
    // Two limits: the array holds 16 directories, and the declared header must have room for them.
    // A header of 136 bytes has (136 - 96) / 8 = 5 at most.
    if (opt.NumberOfRvaAndSizes > kDirectoryCount ||
        opt.NumberOfRvaAndSizes >
            (fh.SizeOfOptionalHeader - kOptionalHeaderFixedPart) / sizeof(IMAGE_DATA_DIRECTORY)) {
        error = "directory count " + std::to_string(opt.NumberOfRvaAndSizes) +
                " does not fit the optional header";
        return false;
    }
    for (uint32_t i = 0; i < opt.NumberOfRvaAndSizes; ++i) {
        file.Read(offset + kOptionalHeaderFixedPart + uint64_t(i) * sizeof(IMAGE_DATA_DIRECTORY),
                  opt.DataDirectory[i]);  // in range: the count fits the header
    }
    const uint32_t sa = opt.SectionAlignment;
    const uint32_t fa = opt.FileAlignment;
    // A power of two shares no bit with its predecessor: 0x1000 & 0x0FFF is 0, while 0x1800 &
    // 0x17FF is 0x1000. Zero would pass that test, so it is refused separately.
    if (sa == 0 || (sa & (sa - 1)) != 0 || fa == 0 || (fa & (fa - 1)) != 0 || fa > sa) {
        error = "section alignment " + Hex(sa) + " or file alignment " + Hex(fa) + " is invalid";
        return false;
    }
    // The image is mapped at this address with a fixed-address mmap, which accepts page boundaries
    // only.
    if (opt.ImageBase % kPageSize != 0) {
        error = "image base " + Hex(opt.ImageBase) + " is not page aligned";
        return false;
    }
    // Bounds the memory that a header can make the loader map.
    if (opt.SizeOfImage == 0 || opt.SizeOfImage > kMaxImageSize) {
        error = "image size " + Hex(opt.SizeOfImage) + " is out of range";
        return false;
    }
    // Keeps base plus RVA within 32 bits for every RVA inside the image.
    if (opt.ImageBase > UINT32_MAX - opt.SizeOfImage) {
        error = "image at base " + Hex(opt.ImageBase) + " would pass the end of the address space";
        return false;
    }
    if (opt.SizeOfHeaders > opt.SizeOfImage) {
        error = "header size " + Hex(opt.SizeOfHeaders) + " exceeds the image size";
        return false;
    }
    // Zero passes here and means that there is no entry routine; CallEntry handles that case.
    if (opt.AddressOfEntryPoint >= opt.SizeOfImage) {
        error = "entry point " + Hex(opt.AddressOfEntryPoint) + " lies outside the image";
        return false;
    }
    return true;
}

// The section table at `offset`: each section checked, in order, none over the headers or the
// one before it.
bool ParseSectionTable(const ByteView& file, uint64_t offset, Headers& out, std::string& error) {
    const IMAGE_FILE_HEADER& fh = out.file;
    if (!file.Contains(offset, uint64_t(fh.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER))) {
        error = "section table lies outside the file";
        return false;
    }
    out.sections.clear();
    // End of the previous section. Sections must come in ascending order, and one may start
    // exactly where the last one ended. A section listed out of order is reported as an overlap.
    uint32_t previousEnd = 0;
    for (uint32_t i = 0; i < fh.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER raw;
        file.Read(offset + uint64_t(i) * sizeof raw, raw);  // in range: checked above
        Section section;
        if (!ParseSection(file, raw, out.optional, section, error)) return false;
        if (section.virtualAddress < previousEnd) {
            error = "section " + section.name + " overlaps the one before it";
            return false;
        }
        // Testing the first section is enough, because the later ones start at or after its end.
        if (i == 0 && section.virtualAddress < out.headerBytes) {
            error = "section " + section.name + " overlaps the headers";
            return false;
        }
        previousEnd = section.virtualAddress + section.virtualSize;
        out.sections.push_back(section);
    }
    return true;
}

// The data directories that matter to a loader must lie inside the image.
bool CheckDirectories(const IMAGE_OPTIONAL_HEADER32& opt, std::string& error) {
    for (uint32_t i = 0; i < kDirectoryCount; ++i) {
        const IMAGE_DATA_DIRECTORY& dir = opt.DataDirectory[i];
        // An empty directory is absent, so its address is not checked. Readers use the same test
        // on Size before they touch the address.
        if (i == kDirSecurity || dir.Size == 0) continue;  // a file offset, not an RVA
        if (!RangeInImage(dir.VirtualAddress, dir.Size, opt.SizeOfImage)) {
            error = std::string(kDirectoryNames[i]) + " directory lies outside the image";
            return false;
        }
    }
    return true;
}

}  // namespace

// Each step depends on values that the one before has checked: the PE offset, the optional header
// size, the image size and alignment, then the sections. On failure out may be partly filled.
bool ParseHeaders(const ByteView& file, Headers& out, std::string& error) {
    uint32_t peOffset = 0;
    if (!ParseDosStub(file, peOffset, error)) return false;
    if (!ParseFileHeader(file, peOffset, out.file, error)) return false;
    const uint64_t optionalOffset = uint64_t(peOffset) + sizeof kPeSignature +
                                    sizeof(IMAGE_FILE_HEADER);
    if (!ParseOptionalHeader(file, optionalOffset, out.file, out.optional, error)) return false;
    // The declared header size is limited to what the file holds. LayoutImage can then copy this
    // many bytes without reading past the input or, as SizeOfHeaders fits in the image, writing
    // past the output.
    out.headerBytes = static_cast<uint32_t>(
        std::min<uint64_t>(out.optional.SizeOfHeaders, file.Size()));
    // Uses the declared size of the optional header, not the size of the structure, since the
    // header may be shorter or longer than 224 bytes.
    const uint64_t tableOffset = optionalOffset + out.file.SizeOfOptionalHeader;
    if (!ParseSectionTable(file, tableOffset, out, error)) return false;
    return CheckDirectories(out.optional, error);
}

// Expects writable, zero-filled memory of at least SizeOfImage bytes. Whatever is not copied, such
// as gaps and uninitialised data, relies on those zeros.
void LayoutImage(const ByteView& file, const Headers& headers, uint8_t* image) {
    // Every range was checked against the file by ParseHeaders.
    file.ReadBytes(0, image, headers.headerBytes);
    for (const Section& section : headers.sections) {
        if (section.rawSize == 0) continue;
        file.ReadBytes(section.rawOffset, image + section.virtualAddress, section.rawSize);
    }
}

namespace {

// Checks every relocation block and entry, and collects the words they name (when `targets`
// is not null), without changing anything.
bool ReadRelocations(const ByteView& view, const Headers& headers, std::vector<uint32_t>* targets,
                     std::string& error) {
    const IMAGE_DATA_DIRECTORY& dir = headers.Directory(kDirBaseReloc);
    const uint32_t imageSize = headers.optional.SizeOfImage;
    uint32_t offset = 0;
    while (offset < dir.Size) {
        IMAGE_BASE_RELOCATION block;
        // The loop condition keeps offset below dir.Size, so the subtraction cannot wrap.
        if (dir.Size - offset < sizeof block || !view.Read(dir.VirtualAddress + offset, block)) {
            error = "base relocation block at " + Hex(dir.VirtualAddress + offset) +
                    " is truncated";
            return false;
        }
        // The lower limit also guarantees progress: a block of size zero would leave offset where
        // it is and loop for ever. An odd size would end in half an entry.
        if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > dir.Size - offset ||
            block.SizeOfBlock % 2 != 0) {
            error = "base relocation block at " + Hex(dir.VirtualAddress + offset) +
                    " has an invalid size " + Hex(block.SizeOfBlock);
            return false;
        }
        const uint32_t count = (block.SizeOfBlock - sizeof block) / 2;
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t entry = 0;
            // In range, because the block fits the directory and ParseHeaders placed the directory
            // inside the image.
            view.Read(uint64_t(dir.VirtualAddress) + offset + sizeof block + 2 * i, entry);
            // For entry 0x3004 the type is 3 and the offset 4, so a block at 0x1000 names the word
            // at 0x1004.
            const uint16_t type = entry >> 12;
            if (type == kRelocAbsolute) continue;
            if (type != kRelocHighLow) {
                error = "base relocation type " + std::to_string(type) + " is not supported";
                return false;
            }
            const uint64_t target = uint64_t(block.VirtualAddress) + (entry & 0x0FFF);
            // The whole four-byte word must fit. In an image of 0x5000 bytes 0x4FFC is the last
            // valid target and 0x4FFD is refused.
            if (target > imageSize || imageSize - target < 4) {
                error = "base relocation at " + Hex(static_cast<uint32_t>(target)) +
                        " lies outside the image";
                return false;
            }
            if (targets != nullptr) targets->push_back(static_cast<uint32_t>(target));
        }
        offset += block.SizeOfBlock;
    }
    return true;
}

}  // namespace

// Runs the same checks as ApplyBaseRelocations but collects no targets, for an image that already
// sits at its preferred base.
bool CheckBaseRelocations(const uint8_t* image, const Headers& headers, std::string& error) {
    const ByteView view(image, headers.optional.SizeOfImage);
    return ReadRelocations(view, headers, nullptr, error);
}

bool ApplyBaseRelocations(uint8_t* image, const Headers& headers, uint32_t delta,
                          std::string& error) {
    // Every block is read before any word is patched: an entry may name a word of a later
    // block, and the blocks must mean what they meant in the file.
    const ByteView view(image, headers.optional.SizeOfImage);
    std::vector<uint32_t> targets;
    // A damaged table is refused here before a word has changed, so the image is never left partly
    // relocated.
    if (!ReadRelocations(view, headers, &targets, error)) return false;
    for (const uint32_t target : targets) {
        uint32_t word;
        // Targets need not be aligned to four bytes, so the word is copied out and back instead of
        // being accessed through a pointer.
        std::memcpy(&word, image + target, 4);
        // Wraps modulo 2^32 on purpose: a move to a lower address arrives as a large unsigned
        // delta.
        word += delta;
        std::memcpy(image + target, &word, 4);
    }
    return true;
}

// Joins the three export tables into one list. Names are first grouped by the function they point
// to, then the functions are walked in order, which leaves the entries sorted by ordinal with
// aliases next to each other.
bool ReadExports(const ByteView& image, const Headers& headers, ExportTable& out,
                 std::string& error) {
    out = ExportTable{};
    const IMAGE_DATA_DIRECTORY& dir = headers.Directory(kDirExport);
    // A module without exports is valid and yields an empty table.
    if (dir.Size == 0) return true;
    IMAGE_EXPORT_DIRECTORY ed;
    if (dir.Size < sizeof ed || !image.Read(dir.VirtualAddress, ed)) {
        error = "export directory is truncated";
        return false;
    }
    if (ed.Name != 0 && !image.ReadString(ed.Name, kMaxNameLength, out.moduleName)) {
        error = "export directory's module name lies outside the image";
        return false;
    }
    // Comes before the vectors below are sized from these counts, so a damaged directory cannot
    // ask for huge allocations.
    if (ed.NumberOfFunctions > kMaxExports || ed.NumberOfNames > kMaxExports) {
        error = "export directory declares too many exports";
        return false;
    }
    // Lets the ordinals be computed as Base + i further down without wrapping.
    if (ed.Base > UINT32_MAX - ed.NumberOfFunctions) {
        error = "export ordinal base " + Hex(ed.Base) + " overflows";
        return false;
    }
    // The size is computed in 64 bits, so a large count cannot wrap to a small one. With the range
    // settled here, the reads in the loop below need no check of their own.
    if (!image.Contains(ed.AddressOfFunctions, uint64_t(ed.NumberOfFunctions) * 4)) {
        error = "export address table lies outside the image";
        return false;
    }
    if (!image.Contains(ed.AddressOfNames, uint64_t(ed.NumberOfNames) * 4) ||
        !image.Contains(ed.AddressOfNameOrdinals, uint64_t(ed.NumberOfNames) * 2)) {
        error = "export name table lies outside the image";
        return false;
    }
    out.ordinalBase = ed.Base;
    std::vector<uint32_t> functions(ed.NumberOfFunctions);
    for (uint32_t i = 0; i < ed.NumberOfFunctions; ++i) {
        image.Read(ed.AddressOfFunctions + uint64_t(i) * 4, functions[i]);
        // Zero gets through, as it marks an unused slot that is sorted out in the last loop.
        if (functions[i] >= image.Size()) {
            error = "export #" + std::to_string(ed.Base + i) + " points outside the image";
            return false;
        }
    }
    std::vector<std::vector<std::string>> names(ed.NumberOfFunctions);
    // Name entries may point at the same or overlapping text, so the image size does not bound the
    // total. This running sum limits how much is copied into strings.
    uint64_t nameBytes = 0;
    for (uint32_t i = 0; i < ed.NumberOfNames; ++i) {
        uint32_t nameRva = 0;
        uint16_t index = 0;
        image.Read(ed.AddressOfNames + uint64_t(i) * 4, nameRva);
        image.Read(ed.AddressOfNameOrdinals + uint64_t(i) * 2, index);
        std::string name;
        if (!image.ReadString(nameRva, kMaxNameLength, name)) {
            error = "export name #" + std::to_string(i) + " lies outside the image";
            return false;
        }
        nameBytes += name.size();
        if (nameBytes > kMaxNameBytes) {
            error = "export names take more than " + std::to_string(kMaxNameBytes >> 20) + " MiB";
            return false;
        }
        // The value indexes the address table directly. With ordinal base 5, index 2 belongs to
        // ordinal 7.
        if (index >= ed.NumberOfFunctions) {
            error = "export " + name + " has ordinal index " + std::to_string(index) +
                    " beyond the address table";
            return false;
        }
        // One function may have several names; each of them becomes a record of its own.
        names[index].push_back(name);
    }
    for (uint32_t i = 0; i < ed.NumberOfFunctions; ++i) {
        if (functions[i] == 0 && names[i].empty()) continue;  // unused ordinal
        // By the format's rule, an address inside the export directory itself is not code but the
        // text of a forwarder. The first comparison keeps the subtraction from wrapping.
        const bool forwarded = functions[i] >= dir.VirtualAddress &&
                               functions[i] - dir.VirtualAddress < dir.Size;
        // An export without a name gets one empty name, so the loop below still produces a record
        // for its ordinal.
        if (names[i].empty()) names[i].push_back(std::string());
        for (const std::string& name : names[i]) {
            out.entries.push_back(ExportRecord{name, ed.Base + i, functions[i], forwarded});
        }
    }
    return true;
}

// Walks the module descriptors and, for each one, its lookup table, and produces one record per
// import with the address of the slot to fill. Nothing is written to the image; BindImports does
// that afterwards.
bool ReadImports(const ByteView& image, const Headers& headers, std::vector<ImportRecord>& out,
                 std::string& error) {
    out.clear();
    const IMAGE_DATA_DIRECTORY& dir = headers.Directory(kDirImport);
    if (dir.Size == 0) return true;
    uint64_t nameBytes = 0;
    // The list ends at an empty descriptor, not at the directory's size, so the cap on modules and
    // the read against the image bound the walk.
    for (uint32_t m = 0;; ++m) {
        if (m == kMaxImportModules) {
            error = "import directory has no terminating entry within " +
                    std::to_string(kMaxImportModules) + " modules";
            return false;
        }
        IMAGE_IMPORT_DESCRIPTOR desc;
        if (!image.Read(uint64_t(dir.VirtualAddress) + uint64_t(m) * sizeof desc, desc)) {
            error = "import directory runs past the end of the image";
            return false;
        }
        if (desc.Name == 0 && desc.FirstThunk == 0 && desc.OriginalFirstThunk == 0) break;
        std::string module;
        if (!image.ReadString(desc.Name, kMaxNameLength, module)) {
            error = "import module name #" + std::to_string(m) + " lies outside the image";
            return false;
        }
        // Without an address table there would be no slots for BindImports to fill.
        if (desc.FirstThunk == 0) {
            error = "imports of " + module + " have no import address table";
            return false;
        }
        // The lookup table is optional. Without it the address table holds the same entries until
        // it is bound, so it must be read before it is patched.
        const uint32_t lookup = desc.OriginalFirstThunk != 0 ? desc.OriginalFirstThunk
                                                             : desc.FirstThunk;
        for (uint32_t i = 0;; ++i) {
            if (out.size() == kMaxImports) {
                error = "import directory lists more than " + std::to_string(kMaxImports) +
                        " imports (imports of " + module + " have no terminating entry?)";
                return false;
            }
            uint32_t entry = 0;
            // Entry i of the lookup table belongs to slot i of the address table. A FirstThunk of
            // 0x2000 puts the third import, i = 2, at 0x2008.
            const uint64_t slot = uint64_t(desc.FirstThunk) + uint64_t(i) * 4;
            // Both places are tested: the entry is read now, and the slot is written later by
            // BindImports without another check.
            if (!image.Read(uint64_t(lookup) + uint64_t(i) * 4, entry) ||
                !image.Contains(slot, 4)) {
                error = "import table of " + module + " runs past the end of the image";
                return false;
            }
            if (entry == 0) break;
            ImportRecord record{module, std::string(), 0, false, static_cast<uint32_t>(slot)};
            if ((entry & kOrdinalFlag) != 0) {
                record.byOrdinal = true;
                // The ordinal is the low 16 bits, so entry 0x80000007 imports ordinal 7.
                record.ordinal = entry & 0xFFFF;
            } else {
                // A named import points to a 16-bit hint with the name directly after it, hence
                // the offset of two below.
                uint16_t hint = 0;
                if (!image.Read(entry, hint) ||
                    !image.ReadString(uint64_t(entry) + 2, kMaxNameLength, record.name)) {
                    error = "import name #" + std::to_string(i) + " of " + module +
                            " lies outside the image";
                    return false;
                }
                // For a named import this field carries the hint. byOrdinal tells the two meanings
                // apart, and BindImports looks such an import up by name.
                record.ordinal = hint;
                nameBytes += record.name.size();
                // Limits the copied text across all modules, since many entries can name the same
                // string.
                if (nameBytes > kMaxNameBytes) {
                    error = "import names take more than " + std::to_string(kMaxNameBytes >> 20) +
                            " MiB";
                    return false;
                }
            }
            out.push_back(record);
        }
    }
    return true;
}

}  // namespace pe
}  // namespace pxhost
