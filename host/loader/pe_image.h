// Reading and checking a PE32 i386 image: plain C++ with no mapping code, so that it also
// builds natively for the fuzz target. Every read goes through ByteView, which fails cleanly
// when a range lies outside the bytes it covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pe_format.h"

namespace pxhost {
namespace pe {

// The one checked accessor over a file or a laid-out image.
class ByteView {
public:
    ByteView(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Size() const { return size_; }
    bool Contains(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    template <typename T>
    bool Read(uint64_t offset, T& out) const {
        return ReadBytes(offset, &out, sizeof(T));
    }
    bool ReadBytes(uint64_t offset, void* out, std::size_t length) const {
        if (!Contains(offset, length)) return false;
        std::memcpy(out, data_ + offset, length);
        return true;
    }
    // A NUL-terminated string of at most maxLength bytes that starts at offset.
    bool ReadString(uint64_t offset, std::size_t maxLength, std::string& out) const;

private:
    const uint8_t* data_;
    std::size_t size_;
};

// Limits that keep a hostile header from asking for absurd work.
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxImageSize = 256u << 20;
constexpr uint32_t kMaxNameLength = 4096;
constexpr uint32_t kMaxExports = 65536;
constexpr uint32_t kMaxImportModules = 4096;
constexpr uint32_t kMaxImports = 65536;        // in the whole import directory
constexpr uint32_t kMaxNameBytes = 16u << 20;  // all names of one export or import table
// Tables may share entries and strings, so these limits keep a small file from asking for
// names and records far beyond its size.
constexpr uint32_t kPageSize = 4096;

struct Section {
    std::string name;         // up to 8 characters
    uint32_t virtualAddress;  // RVA
    uint32_t virtualSize;     // bytes it spans in the image (raw size when the header gives 0)
    uint32_t rawOffset;       // file offset of its data
    uint32_t rawSize;         // bytes copied from the file (never more than virtualSize)
    uint32_t characteristics;
};

struct Headers {
    IMAGE_FILE_HEADER file;
    IMAGE_OPTIONAL_HEADER32 optional;  // directories past NumberOfRvaAndSizes read as zero
    std::vector<Section> sections;
    uint32_t headerBytes;  // bytes of the file copied to the image's start

    const IMAGE_DATA_DIRECTORY& Directory(DirectoryIndex index) const {
        return optional.DataDirectory[index];
    }
    bool HasRelocations() const {
        return (file.Characteristics & kFileRelocsStripped) == 0 &&
               Directory(kDirBaseReloc).Size != 0;
    }
};

// Parse and check: the DOS and PE headers, the section table and the data directories.
// Returns false with a message naming what is wrong.
bool ParseHeaders(const ByteView& file, Headers& out, std::string& error);

// Copies the headers and every section's raw data to `image`, which holds
// optional.SizeOfImage zero bytes; what lies beyond a section's raw data stays zero.
void LayoutImage(const ByteView& file, const Headers& headers, uint8_t* image);

// Checks every base relocation block and entry against the image without changing it.
bool CheckBaseRelocations(const uint8_t* image, const Headers& headers, std::string& error);

// Adds `delta` to every 32-bit word the base relocations name. Checks every block and entry
// before changing anything.
bool ApplyBaseRelocations(uint8_t* image, const Headers& headers, uint32_t delta,
                          std::string& error);

struct ExportRecord {
    std::string name;  // empty for an export by ordinal only
    uint32_t ordinal;  // biased by the ordinal base
    uint32_t rva;
    bool forwarded;  // the RVA points at a forwarder string inside the export directory
};

struct ExportTable {
    std::string moduleName;
    uint32_t ordinalBase = 0;
    std::vector<ExportRecord> entries;  // by ordinal, names in directory order for each
};

// Reads the export directory of a laid-out image (none: an empty table).
bool ReadExports(const ByteView& image, const Headers& headers, ExportTable& out,
                 std::string& error);

struct ImportRecord {
    std::string module;
    std::string name;  // empty when imported by ordinal
    uint32_t ordinal;  // the ordinal, or the hint for an import by name
    bool byOrdinal;
    uint32_t slotRva;  // the import address table word that the binding writes
};

// Reads the import directory of a laid-out image (none: no records).
bool ReadImports(const ByteView& image, const Headers& headers, std::vector<ImportRecord>& out,
                 std::string& error);

// Reads a whole regular file of at most kMaxImageSize bytes.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace pe
}  // namespace pxhost
