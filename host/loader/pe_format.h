// PE32 (i386) records as the format lays them out: fixed-width little-endian fields, named as
// the format names them. They are filled only through ByteView::Read, never cast onto input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxhost {
namespace pe {

// The file holds the bytes 4D 5A, which a little-endian 16-bit read turns into 0x5A4D.
constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kOptionalMagicPe32 = 0x010B;
constexpr uint16_t kFileExecutableImage = 0x0002;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileDll = 0x2000;

// Section flags. The loader lets either the code or the execute flag make pages executable, and
// uses the two data flags to recognise sections without file contents.
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionInitializedData = 0x00000040;
constexpr uint32_t kSectionUninitializedData = 0x00000080;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

constexpr uint32_t kOrdinalFlag = 0x80000000;  // import lookup entry: import by ordinal

// Relocation types, found in the top four bits of a 16-bit entry. The low twelve bits are the
// offset within the block's page.
constexpr uint16_t kRelocAbsolute = 0;  // padding entry
constexpr uint16_t kRelocHighLow = 3;   // add the delta to a 32-bit word

// Positions in DataDirectory. The numbers are fixed by the format, and the gaps are slots that
// this code does not refer to by name. kDirectoryCount sizes the array, so it covers the unnamed
// slots too.
enum DirectoryIndex : uint32_t {
    kDirExport = 0,
    kDirImport = 1,
    kDirResource = 2,
    kDirException = 3,
    kDirSecurity = 4,
    kDirBaseReloc = 5,
    kDirDebug = 6,
    kDirTls = 9,
    kDirIat = 12,
    kDirectoryCount = 16,
};

struct IMAGE_DOS_HEADER {
    uint16_t e_magic;
    uint16_t e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip,
        e_cs, e_lfarlc, e_ovno;
    uint16_t e_res[4];
    uint16_t e_oemid, e_oeminfo;
    uint16_t e_res2[10];
    uint32_t e_lfanew;
};
// Records are filled by copying raw file bytes, so padding or a reordered field would shift the
// values that follow. The assertions stop the build if that happens.
static_assert(sizeof(IMAGE_DOS_HEADER) == 64, "DOS header is 64 bytes");
static_assert(offsetof(IMAGE_DOS_HEADER, e_lfanew) == 0x3C, "e_lfanew at 0x3C");

struct IMAGE_FILE_HEADER {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    // Tells where the section table starts, directly after this many bytes. It can be below the
    // 224 of the full structure when fewer directories are present.
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};
static_assert(sizeof(IMAGE_FILE_HEADER) == 20, "file header is 20 bytes");

struct IMAGE_DATA_DIRECTORY {
    uint32_t VirtualAddress;
    // Zero means the directory is absent, and the address is then not looked at.
    uint32_t Size;
};
static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8, "data directory is 8 bytes");

struct IMAGE_OPTIONAL_HEADER32 {
    uint16_t Magic;
    uint8_t MajorLinkerVersion, MinorLinkerVersion;
    uint32_t SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
    // The entry point is relative to the image base. Zero means the module has no entry routine.
    uint32_t AddressOfEntryPoint, BaseOfCode, BaseOfData;
    uint32_t ImageBase;
    uint32_t SectionAlignment, FileAlignment;
    uint16_t MajorOperatingSystemVersion, MinorOperatingSystemVersion;
    uint16_t MajorImageVersion, MinorImageVersion;
    uint16_t MajorSubsystemVersion, MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage, SizeOfHeaders, CheckSum;
    uint16_t Subsystem, DllCharacteristics;
    uint32_t SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[kDirectoryCount];
};
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224, "PE32 optional header is 224 bytes");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase) == 28, "ImageBase at 28");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56, "SizeOfImage at 56");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96, "directories at 96");
// Bytes ahead of the directories: 224 minus 16 directories of 8 bytes leaves 96. A header must
// have at least this much to be accepted.
constexpr uint32_t kOptionalHeaderFixedPart = 96;

struct IMAGE_SECTION_HEADER {
    uint8_t Name[8];
    // Size in memory. When it is zero, ParseSection takes SizeOfRawData instead.
    uint32_t VirtualSize;
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
    uint32_t PointerToRelocations;
    uint32_t PointerToLinenumbers;
    uint16_t NumberOfRelocations;
    uint16_t NumberOfLinenumbers;
    uint32_t Characteristics;
};
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40, "section header is 40 bytes");
static_assert(offsetof(IMAGE_SECTION_HEADER, Characteristics) == 36, "flags at 36");

struct IMAGE_EXPORT_DIRECTORY {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion, MinorVersion;
    uint32_t Name;
    // Added to an index into the address table to form the public ordinal.
    uint32_t Base;
    uint32_t NumberOfFunctions;
    uint32_t NumberOfNames;
    uint32_t AddressOfFunctions;
    uint32_t AddressOfNames;
    // Table of 16-bit indexes that runs parallel to the name table. Its values do not include
    // Base.
    uint32_t AddressOfNameOrdinals;
};
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40, "export directory is 40 bytes");
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals) == 36, "name ordinals at 36");

struct IMAGE_IMPORT_DESCRIPTOR {
    uint32_t OriginalFirstThunk;  // import lookup table
    uint32_t TimeDateStamp;
    uint32_t ForwarderChain;
    uint32_t Name;
    uint32_t FirstThunk;  // import address table
};
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20, "import descriptor is 20 bytes");

// Header of one block, followed directly by its 16-bit entries. SizeOfBlock counts these eight
// bytes as well, so a size of 12 means two entries.
struct IMAGE_BASE_RELOCATION {
    uint32_t VirtualAddress;
    uint32_t SizeOfBlock;
};
static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8, "relocation block header is 8 bytes");

}  // namespace pe
}  // namespace pxhost
