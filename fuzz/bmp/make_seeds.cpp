// Writes the fuzz target's seeds with the BMP model: small files, one per form the reader
// meets, RLE streams whose escapes land on the picture's last row and column or one past, and
// RLE24, Huffman and embedded PNG streams that end on a row's end, the picture's end or one
// byte short.
//   bmp_seeds <folder>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bmp_model.h"
#include "files.h"
#include "png_streams.h"

namespace {

namespace bm = bmpmodel;

struct Form {
    int32_t width;
    int32_t height;
    uint16_t bits;
    uint32_t header = bm::kInfoHeader;
    uint32_t compression = bm::kRgb;
    uint32_t clrUsed = 0;
    int entries = -1;  // palette entries in the file; -1: 256 at 8 bits, else none
    uint32_t gap = 0;
    int64_t offBits = -1;  // -1: where the rows begin
    int64_t cut = -1;      // the file's length after cutting; -1: uncut
    uint32_t seed = 1;
    bm::Masks masks = {0, 0, 0, 0};
};

// A file of `form`, its pixel data pseudo-random over whole strides, padding included. Only
// the bytes that survive the cut are made, so a huge header stays a small file.
bm::Bytes Build(const Form& form) {
    bm::Bmp bmp;
    bmp.headerSize = form.header;
    bmp.width = form.width;
    bmp.height = form.height;
    bmp.bitCount = form.bits;
    bmp.compression = form.compression;
    bmp.clrUsed = form.clrUsed;
    bmp.masks = form.masks;
    bmp.gap = form.gap;
    bmp.gapByte = 0;
    bmp.colourSpace = 0;
    bmp.reservedByte = 0;
    bmp.palette = bm::TestPalette(form.entries >= 0 ? (size_t)form.entries
                                  : form.bits == 8  ? 256
                                                    : 0);
    if (form.offBits >= 0) {
        bmp.autoOffBits = false;
        bmp.offBits = (uint32_t)form.offBits;
    }
    const uint64_t sizeImage = (uint64_t)bmp.Stride() * (uint64_t)bmp.AbsHeight();
    bmp.sizeImage = (uint32_t)sizeImage;
    const uint32_t rowsAt = bmp.PixelOffset();
    bmp.autoFileSize = false;
    bmp.fileSize = rowsAt + bmp.sizeImage;
    uint64_t made = sizeImage;
    if (form.cut >= 0) made = form.cut > rowsAt ? (uint64_t)form.cut - rowsAt : 0;
    if (made > sizeImage) made = sizeImage;
    bmp.stream = bm::Pattern((size_t)made, form.seed);
    bm::Bytes file = bmp.Build();
    if (form.cut >= 0 && (size_t)form.cut < file.size()) file.resize((size_t)form.cut);
    return file;
}

Form Plain(int32_t width, int32_t height, uint16_t bits) {
    Form form;
    form.width = width;
    form.height = height;
    form.bits = bits;
    return form;
}

bm::Bytes RleFile(int bits, int32_t width, int32_t height, const bm::Rle& stream) {
    return bm::RleFile(bits, width, height, stream.bytes);
}

// Where an embedded PNG stream ends: whole, or cut where the last chunk of a type ends (`after`
// bytes on).
struct PngEnd {
    const char* chunk = nullptr;  // null: the whole stream
    int after = 0;
};

// The offset just past the CRC of the last chunk of `type` in `png`; 0 when there is none.
size_t LastChunkEnd(const bm::Bytes& png, const char* type) {
    size_t last = 0;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t)png[at] << 24 | (size_t)png[at + 1] << 16 |
                              (size_t)png[at + 2] << 8 | png[at + 3];
        const size_t end = at + 12 + length;
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type) last = end;
        at = end;
    }
    return last;
}

// A BI_PNG file whose pixel data is the named picture of the PNG test streams, ended at `end`
// and declared as long as it is.
bm::Bytes EmbeddedPng(const char* name, PngEnd end = PngEnd()) {
    for (const pngstreams::Picture& p : pngstreams::kPictures) {
        if (std::string(p.name) != name) continue;
        bm::Bytes png(p.png, p.png + p.size);
        if (end.chunk != nullptr) {
            const size_t at = LastChunkEnd(png, end.chunk);
            if (at == 0) break;
            png.resize((size_t)((int64_t)at + end.after));
        }
        bm::Bmp bmp;
        bmp.headerSize = bm::kV5Header;
        bmp.width = p.width;
        bmp.height = p.height;
        bmp.bitCount = 0;
        bmp.compression = bm::kPng;
        bmp.sizeImage = (uint32_t)png.size();
        bmp.stream = png;
        return bmp.Build();
    }
    fprintf(stderr, "bmp_seeds: no PNG test picture \"%s\" with that chunk\n", name);
    exit(1);
}

// `stream` without its last `bytes` bytes.
bm::Bytes Short(bm::Bytes stream, size_t bytes) {
    stream.resize(stream.size() - bytes);
    return stream;
}

struct Seed {
    const char* name;
    bm::Bytes file;
};

using namespace bm::huffman;  // code words

const bm::Colour kRed{{0, 0, 255}}, kBlue{{255, 0, 0}};

std::vector<Seed> Seeds() {
    typedef bm::Rle R;
    typedef bm::BitStream S;
    auto with = [](Form form, void (*edit)(Form&)) {
        edit(form);
        return Build(form);
    };
    return {
        {"pal8-3x2", Build(Plain(3, 2, 8))},
        {"pal8-5x3-topdown", Build(Plain(5, -3, 8))},
        {"pal8-16colours", with(Plain(7, 4, 8), [](Form& f) { f.clrUsed = f.entries = 16; })},
        {"pal8-252-offbits", with(Plain(9, 3, 8), [](Form& f) { f.entries = 252; })},
        {"pal8-gap", with(Plain(4, 4, 8), [](Form& f) { f.gap = 37; })},
        {"pal8-offbits-low", with(Plain(4, 2, 8), [](Form& f) { f.offBits = 20; })},
        {"pal8-core", with(Plain(6, 3, 8), [](Form& f) { f.header = bm::kCoreHeader; })},
        {"pal8-core-100", with(Plain(6, 3, 8),
                               [](Form& f) {
                                   f.header = bm::kCoreHeader;
                                   f.entries = 100;
                               })},
        {"pal8-rle8", with(Plain(4, 4, 8), [](Form& f) { f.compression = bm::kRle8; })},
        {"pal8-short-rows", with(Plain(8, 8, 8), [](Form& f) { f.cut = 1078 + 20; })},
        {"pal8-short-palette", with(Plain(8, 8, 8), [](Form& f) { f.cut = 54 + 100; })},
        {"pal8-wide", with(Plain(51201, 1, 8), [](Form& f) { f.clrUsed = f.entries = 2; })},
        {"rgb24-5x3", Build(Plain(5, 3, 24))},
        {"rgb24-1x1", Build(Plain(1, 1, 24))},
        {"rgb24-topdown", Build(Plain(3, -4, 24))},
        {"rgb24-core", with(Plain(4, 2, 24), [](Form& f) { f.header = bm::kCoreHeader; })},
        {"rgb24-palette", with(Plain(3, 3, 24), [](Form& f) { f.entries = 16; })},
        {"rgb24-wide", Build(Plain(17067, 1, 24))},
        {"rgb24-cut-header", with(Plain(2, 2, 24), [](Form& f) { f.cut = 30; })},
        {"rgb16", Build(Plain(4, 4, 16))},
        {"rgb32", Build(Plain(2, 2, 32))},
        {"pal4", with(Plain(4, 4, 4), [](Form& f) { f.entries = 16; })},
        {"header108", with(Plain(2, 2, 24), [](Form& f) { f.header = bm::kV4Header; })},
        {"huge", with(Plain(60000, 60000, 24), [](Form& f) { f.cut = 54; })},
        {"rle24-os2", with(Plain(6, 3, 24),
                           [](Form& f) {
                               f.header = bm::kOs2Header;
                               f.compression = bm::kJpeg;  // RLE24 in a 64-byte header
                           })},
        {"huffman-os2", with(Plain(40, 3, 1),
                             [](Form& f) {
                                 f.header = bm::kOs2Header;
                                 f.compression = bm::kBitFields;  // Huffman 1D in a 64-byte header
                                 f.entries = 2;
                             })},
        {"rgba64", Build(Plain(3, 2, 64))},
        {"alpha32-v5", with(Plain(3, 2, 32),
                            [](Form& f) {
                                f.header = bm::kV5Header;
                                f.compression = bm::kBitFields;
                                f.masks = bm::kMasks8888;
                            })},
        {"alpha16-4444", with(Plain(5, 2, 16),
                              [](Form& f) {
                                  f.compression = bm::kAlphaBitFields;
                                  f.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
                              })},
        {"png-rgb24", EmbeddedPng("colour type 2, 8 bits")},
        {"png-pal4-trns", EmbeddedPng("colour type 3, 4 bits, tRNS")},
        // Escapes on each bound of a 2 x 2 or 3 x 2 picture and one past it.
        {"rle8-delta-to-last-row", RleFile(8, 2, 2, R(8).Run(1, 1).Delta(0, 1).Run(1, 2))},
        {"rle8-delta-past-last-row", RleFile(8, 2, 2, R(8).Run(1, 1).Delta(0, 2).Run(2, 2))},
        {"rle8-delta-to-last-column", RleFile(8, 3, 1, R(8).Delta(2, 0).Run(2, 9))},
        {"rle8-delta-past-last-column",
         RleFile(8, 3, 2, R(8).Delta(3, 0).Run(1, 9).EndOfLine().Run(1, 8))},
        {"rle8-end-of-line-to-last-row",
         RleFile(8, 3, 2, R(8).Run(3, 1).EndOfLine().Delta(2, 0).Run(1, 4).EndOfLine().Run(1, 5))},
        {"rle4-delta-past-last-row", RleFile(4, 2, 2, R(4).Run(1, 0x10).Delta(0, 2).Run(2, 0x22))},
        // RLE24 streams ending on a row's end, on the picture's end, and one byte short.
        {"rle24-end-of-line-closes-last-row",
         bm::Rle24File(3, 2, R(24).Run(3, kRed).EndOfLine().Run(3, kBlue).EndOfLine().bytes)},
        {"rle24-ends-at-picture-end", bm::Rle24File(3, 2, R(24).Run(3, kRed).Run(3, kBlue).bytes)},
        {"rle24-run-one-byte-short",
         bm::Rle24File(3, 2, Short(R(24).Run(3, kRed).EndOfLine().Run(3, kBlue).bytes, 1))},
        {"rle24-absolute-without-pad",
         bm::Rle24File(3, 1, Short(R(24).Absolute(bm::Pattern(9, 3)).bytes, 1))},
        {"rle24-absolute-one-byte-short",
         bm::Rle24File(3, 1, Short(R(24).Absolute(bm::Pattern(9, 3)).bytes, 2))},
        {"rle24-delta-to-last-row",
         bm::Rle24File(2, 2, R(24).Run(1, kRed).Delta(0, 1).Run(1, kBlue).bytes)},
        {"rle24-delta-past-last-row",
         bm::Rle24File(2, 2, R(24).Run(1, kRed).Delta(0, 2).Run(2, kBlue).bytes)},
        // Huffman 1D streams: a row filled exactly by make-up and terminating codes, the last
        // code ending on the stream's last bit, a make-up code without its terminating code, a
        // stream one byte short and an end of line after the last row.
        {"huffman-make-up-fills-row",
         bm::HuffmanFile(64, 2, S().Put(kW64).Put(kW0).Put(kW0).Put(kB64).Put(kB0).bytes)},
        {"huffman-ends-on-last-bit", bm::HuffmanFile(4, 1, S().Put(kW1).Put(kB3).bytes)},
        {"huffman-make-up-at-stream-end", bm::HuffmanFile(100, 1, S().Put(kW0).Put(kB64).bytes)},
        {"huffman-one-byte-short",
         bm::HuffmanFile(64, 2,
                         Short(S().Put(kW64).Put(kW0).Put(kW0).Put(kB64).Put(kB0).bytes, 1))},
        {"huffman-end-of-line-after-last-row",
         bm::HuffmanFile(4, 1, S().Put(kW1).Put(kB3).Put(kEol).bytes)},
        // Embedded PNG streams that end after the last image data, one byte short of the end,
        // and one byte short of the last image data's end.
        {"png-ends-after-idat", EmbeddedPng("colour type 2, 8 bits", {"IDAT", 0})},
        {"png-ends-one-byte-short", EmbeddedPng("colour type 2, 8 bits", {"IEND", -1})},
        {"png-idat-one-byte-short", EmbeddedPng("colour type 0, 1 bits", {"IDAT", -1})},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bmp_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    mkdir(folder.c_str(), 0777);
    for (const Seed& seed : Seeds()) {
        const std::string path = folder + "/" + seed.name + ".bmp";
        if (!pixtest::WriteWholeFile(path, seed.file)) {
            fprintf(stderr, "bmp_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
