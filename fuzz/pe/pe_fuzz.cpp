// Fuzz target for the reference host's PE32 parse: the checked steps of a load (headers,
// section layout, base relocation blocks, export and import directories) and the relocation
// pass itself, all on private buffers; nothing is mapped or run. Beyond "no crash and no
// sanitizer report", it checks what a successful parse promises the mapping code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pe_image.h"
#include "pxhost/pe_loader.h"

namespace {

// Images above this are parsed but not laid out: the layout of a large image is only more
// zero bytes, and allocating it would slow every run.
constexpr uint32_t kLayoutLimit = 4u << 20;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void CheckInfo(const pxhost::ImageInfo& info) {
    for (const pxhost::SectionInfo& s : info.sections) {
        Require(s.virtualAddress <= info.imageSize);
        Require(s.virtualSize <= info.imageSize - s.virtualAddress);
        Require(s.rawSize <= s.virtualSize);
    }
    for (const pxhost::ExportEntry& e : info.exports) Require(e.rva < info.imageSize);
    Require(info.entryPoint < info.imageSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const pxhost::pe::ByteView file(data, size);
    pxhost::pe::Headers headers;
    std::string error;
    if (!pxhost::pe::ParseHeaders(file, headers, error)) {
        Require(!error.empty());
        return 0;
    }
    if (headers.optional.SizeOfImage > kLayoutLimit) return 0;

    pxhost::ImageInfo info;
    if (pxhost::InspectImage(data, size, info, error)) {
        CheckInfo(info);
    } else {
        Require(!error.empty());
    }

    // The relocation pass that a load at another base performs.
    if (headers.HasRelocations()) {
        std::vector<uint8_t> image(headers.optional.SizeOfImage);
        pxhost::pe::LayoutImage(file, headers, image.data());
        const std::vector<uint8_t> before = image;
        std::string why;
        if (!pxhost::pe::ApplyBaseRelocations(image.data(), headers, 0x00340000u, why)) {
            Require(!why.empty());
            Require(image == before);  // a refused table changes nothing
        }
    }
    return 0;
}
