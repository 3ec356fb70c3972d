// What the headers and tables of a PE32 i386 file say, read without mapping or running it:
// its sections, exports and imports. The loader (pxhost/module.h) runs the same checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pxhost {

// One entry of the export directory, and of the import directory; the module (pxhost/module.h)
// reports the same entries with the imports' bindings.
struct ExportEntry {
    std::string name;      // empty for an export by ordinal only
    uint32_t ordinal = 0;  // biased by the export directory's ordinal base
    uint32_t rva = 0;
    bool forwarded = false;
};

struct ImportEntry {
    std::string module;    // as the import directory spells it
    std::string name;      // empty when imported by ordinal
    uint16_t ordinal = 0;  // the ordinal, or the hint for an import by name
    bool byOrdinal = false;
    bool bound = false;  // false: bound to a trap that stops the process naming the import
};

struct SectionInfo {
    std::string name;
    uint32_t virtualAddress = 0;  // RVA
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;  // bytes taken from the file; the rest reads as zero
    uint32_t characteristics = 0;
};

struct ImageInfo {
    uint32_t imageBase = 0;
    uint32_t imageSize = 0;
    uint32_t entryPoint = 0;  // RVA, 0 when the image has no entry routine
    bool isDll = false;
    bool hasRelocations = false;
    std::vector<SectionInfo> sections;
    std::string exportModuleName;
    uint32_t ordinalBase = 0;
    std::vector<ExportEntry> exports;  // by ordinal
    std::vector<ImportEntry> imports;  // in directory order; `bound` is always false
};

// Runs the checked steps of a load on the bytes of a file (headers, section layout into a
// private buffer, base relocation blocks, export and import directories) without mapping
// anything executable. Returns false with a message naming what is wrong; a file that passes
// fails Module::Load only for reasons of the process (address space, a taken base).
bool InspectImage(const uint8_t* data, std::size_t size, ImageInfo& out, std::string& error);
bool InspectFile(const std::string& path, ImageInfo& out, std::string& error);

}  // namespace pxhost
