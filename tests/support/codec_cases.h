// Case tables that every flavour runs against its own build of the codec: the files LoadBMP
// must refuse, the pictures it must deliver, the reads a load makes, the files SaveBMP must
// write, the saves it must refuse, the writes a save makes, and what ConfigBMP calls leave in
// force. Expected results are written by hand (for a large image: a stated row pattern and
// the bytes that matter written out); the files are built with the BMP model.
#ifndef PIXLET_TESTS_SUPPORT_CODEC_CASES_H
#define PIXLET_TESTS_SUPPORT_CODEC_CASES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bmp_model.h"
#include "option_record.h"

namespace pixtest {

// A file LoadBMP must refuse, and the status it must give.
struct RefusedFile {
    std::string name;
    bmpmodel::Bytes file;
    int32_t status;
};
std::vector<RefusedFile> RefusedFiles();

// A file and the byte counts of every ReadFile call its load makes, with every option off:
// the file header, the size word, the rest of the header, the palette entries the file
// defines, then one read per chunk of whole rows of at most 51200 bytes (rows longer than
// that in pieces).
struct ReadSeries {
    std::string name;
    bmpmodel::Bmp bmp;
    std::vector<uint32_t> reads;
};
std::vector<ReadSeries> ReadSeriesCases();

// Rows of `rowBytes` each whose byte i of row r (the r-th row stored) is 0x10 * (r + 1) + i,
// modulo 256: every row starts differently and its bytes count up. The rows of every file of
// LoadLayouts() and of the 8-bit and small 24-bit sources of SaveLayouts().
bmpmodel::Bytes Ramp(size_t rowBytes, size_t rows);

// A byte the table writes out: where it lies and what it holds.
struct Spot {
    size_t at;
    uint8_t value;
};

// A file LoadBMP must read, with the options `flip` and `invertPalette` as given (every other
// option off), and what it must deliver: the pixel buffer (`spots` writes out its first and
// last rows when it is large), and the descriptor's palette, or none for a 24-bit image,
// which leaves the palette as it was.
struct LoadLayout {
    std::string name;
    bmpmodel::Bytes file;
    Options options;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    bmpmodel::Bytes pixels;
    bmpmodel::Bytes palette;  // 768 bytes, or empty
    std::vector<Spot> spots;
};
std::vector<LoadLayout> LoadLayouts();

// The first difference between what a load delivered and the layout: "" when there is none.
std::string LoadMismatch(const LoadLayout& layout, const uint8_t* pixels, const uint8_t* palette);

// The source palette of every save: entry i is red i, green 255 - i, blue 7 * i + 3.
bmpmodel::Bytes SourcePalette();

// The file header and info header SaveBMP writes with these fields: 72 pixels per metre both
// ways, no colour counts.
bmpmodel::Bytes SavedHeaders(uint32_t fileSize, uint32_t offBits, int32_t width, int32_t height,
                             uint16_t bits, uint32_t compression, uint32_t sizeImage);

// A save of a width x height source of `sourceBits` (8 for an 8-bit target, else 24) at the
// target depth `depth`, with `options`, and the exact file it must write (`spots` writes out
// the bytes that matter of a large one). The source holds SaveSource(): `source` when given,
// else Ramp() rows, except for a 24-bit source of more than 40 pixels, whose pixel x of row r
// is colour (r + x) % 3 of these three (first, second, third byte), which pack to the words
// beside them.
constexpr uint8_t kColourBytes[3][3] = {{0xFF, 0x80, 0x08}, {0x00, 0x00, 0xF8}, {0x07, 0xF8, 0x80}};
constexpr uint16_t kWords555[3] = {0x7E01, 0x001F, 0x03F0};
constexpr uint16_t kWords565[3] = {0xFC01, 0x001F, 0x07D0};
struct SaveLayout {
    std::string name;
    int32_t depth;
    int32_t width;
    int32_t height;
    Options options;
    bmpmodel::Bytes file;
    std::vector<Spot> spots;
    int32_t target = 0;           // the target's bitsPerPixel when it is not `depth` itself
    bmpmodel::Bytes source = {};  // the source's pixels when they are not SaveSource()'s rule
    int32_t SourceBits() const { return depth == 8 ? 8 : 24; }
    int32_t TargetBits() const { return target ? target : depth; }
};
std::vector<SaveLayout> SaveLayouts();
bmpmodel::Bytes SaveSource(const SaveLayout& layout);
// The first difference between a written file and the layout: "" when there is none.
std::string SaveMismatch(const SaveLayout& layout, const bmpmodel::Bytes& file);

// A save SaveBMP must refuse before it creates its file (it returns 1, an existing file keeps
// its bytes): a source of `sourceBits` bits per pixel (no pixel buffer with `nullPixels`) and a
// target of width x height at `depth`, or one that gets no memory.
struct SaveRefusal {
    std::string name;
    int32_t sourceBits;
    int32_t width;
    int32_t height;
    int32_t depth;
    bool nullPixels;
    bool noMemory;
};
std::vector<SaveRefusal> SaveRefusals();

// The byte counts of every WriteFile call a save of SaveSource()'s picture makes: each header
// piece in one write, then one write per chunk of whole rows of at most 51200 bytes.
struct WriteSeries {
    std::string name;
    SaveLayout save;  // its `file` and `spots` unused
    std::vector<uint32_t> writes;
};
std::vector<WriteSeries> WriteSeriesCases();

// ConfigBMP calls made from every option off, and their effect on the 8-bit 3 x 2 file of
// rows {1, 2, 3} and {4, 5, 6} (OptionProbe): `on` tells which options are then in force;
// `saveSize` is the length of the file SaveBMP writes of that image at 8 bits (6 with no
// headers, palette or padding; 1086 with all three).
struct ConfigStep {
    uint32_t code;
    int32_t value;
};
struct OptionCase {
    std::string name;
    std::vector<ConfigStep> steps;
    Options on;
    size_t saveSize;
};
std::vector<OptionCase> OptionCases();

// The file the option cases load: 8 bits, 3 x 2, a full palette.
bmpmodel::Bmp OptionProbe();

}  // namespace pixtest

#endif  // PIXLET_TESTS_SUPPORT_CODEC_CASES_H
