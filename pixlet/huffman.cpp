#include "huffman.h"

#include "bmp_layout.h"
#include "pixlet.h"

namespace pixlet {

namespace {

// The code words as the recommendation's tables print them, first bit first.
struct CodeText {
    const char* bits;
    uint16_t run;
};

// Terminating codes (runs 0 to 63) and make-up codes (multiples of 64 up to 1728), white.
constexpr CodeText kWhiteText[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

// The same for black.
constexpr CodeText kBlackText[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// The make-up codes from 1792 to 2560, the same for both colours.
constexpr CodeText kSharedText[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

constexpr int kTerminatingLimit = 64;  // runs below it end a run's codes
constexpr int kLongestCode = 13;
constexpr int kEndOfLineZeros = 11;  // an end of line: at least this many zeros, then a one

struct Code {
    uint16_t bits;  // the code word in its low `length` bits
    uint8_t length;
    uint16_t run;
};

constexpr int kWhiteCodes = sizeof(kWhiteText) / sizeof(kWhiteText[0]);
constexpr int kBlackCodes = sizeof(kBlackText) / sizeof(kBlackText[0]);
constexpr int kSharedCodes = sizeof(kSharedText) / sizeof(kSharedText[0]);
static_assert(kWhiteCodes == 91 && kBlackCodes == 91 && kSharedCodes == 13,
              "64 terminating and 27 make-up codes a colour, 13 shared");

// One colour's codes, shortest first, so that the common short runs are found first.
struct CodeTable {
    Code code[kWhiteCodes + kSharedCodes];
};

constexpr Code FromText(const CodeText& text) {
    Code c{0, 0, text.run};
    for (const char* p = text.bits; *p; ++p) {
        c.bits = (uint16_t)(c.bits << 1 | (*p == '1'));
        ++c.length;
    }
    return c;
}

constexpr CodeTable MakeTable(const CodeText (&own)[kWhiteCodes]) {
    CodeTable t{};
    int n = 0;
    for (const CodeText& text : own) t.code[n++] = FromText(text);
    for (const CodeText& text : kSharedText) t.code[n++] = FromText(text);
    for (int i = 1; i < n; ++i) {  // insertion sort by length, stable
        Code c = t.code[i];
        int j = i;
        for (; j > 0 && t.code[j - 1].length > c.length; --j) t.code[j] = t.code[j - 1];
        t.code[j] = c;
    }
    return t;
}

constexpr CodeTable kWhite = MakeTable(kWhiteText);
constexpr CodeTable kBlack = MakeTable(kBlackText);

// The stream's bits, first bit of each byte first. `window` holds the next `held` bits at its
// top; past the stream's end it fills with zeros, and `held` goes on counting only real bits.
struct BitReader {
    StreamReader bytes;
    uint32_t window;
    int32_t held;

    void Fill() {
        while (held <= 24 && bytes.Ensure(1) == 1) {
            window |= (uint32_t)bytes.buffer[bytes.at++] << (24 - held);
            held += 8;
        }
    }
    void Drop(int32_t n) {
        window <<= n;
        held -= n;
    }
};

enum class Next { kRun, kEndOfLine, kCut, kBad };

// Reads one code of the table; kRun with `*run` set, or what stands there instead: an end of
// line, the stream's end (kCut) or bits that are no code (kBad).
Next ReadCode(BitReader& r, const CodeTable& table, int32_t* run) {
    r.Fill();
    for (const Code& c : table.code) {
        if (r.window >> (32 - c.length) != c.bits) continue;
        if (c.length > r.held) return Next::kCut;  // matched in the zeros past the end
        r.Drop(c.length);
        *run = c.run;
        return Next::kRun;
    }
    if (r.window >> (32 - kEndOfLineZeros) == 0) {
        return r.held > kEndOfLineZeros ? Next::kEndOfLine : Next::kCut;
    }
    return r.held < kLongestCode ? Next::kCut : Next::kBad;
}

bool AtEndOfLine(BitReader& r) {
    r.Fill();
    return r.held > kEndOfLineZeros && r.window >> (32 - kEndOfLineZeros) == 0;
}

// Takes an end of line: the zeros (fill bits included) and the one. False when the stream
// ends first.
bool TakeEndOfLine(BitReader& r) {
    for (;;) {
        r.Fill();
        if (r.held <= 0) return false;
        if (r.window & 0x80000000u) break;
        r.Drop(1);
    }
    r.Drop(1);
    return true;
}

constexpr uint8_t kBlackIndex = kWhiteIndex ^ 1;

// Decodes one row's runs, white first, into `row`; the pixels they do not reach are cleared.
// kRun when the row was filled, else what stopped it.
Next DecodeRow(BitReader& r, uint8_t* row, int32_t width) {
    int32_t x = 0;
    bool white = true;
    Next next = Next::kRun;
    while (x < width && next == Next::kRun) {
        int32_t run = 0, total = 0;
        do {  // make-up codes, then one terminating code
            next = ReadCode(r, white ? kWhite : kBlack, &run);
            if (next != Next::kRun) break;
            total += run;
            if (total > width - x) total = width - x;
        } while (run >= kTerminatingLimit);
        __builtin_memset(row + x, white ? kWhiteIndex : kBlackIndex, (uint32_t)total);
        x += total;
        white = !white;
    }
    ClearBytes(row + x, (uint32_t)(width - x));
    return next;
}

}  // namespace

int32_t DecodeHuffman(FileReader& reader, const StreamTransfer& t) {
    BitReader r{{reader, t.staging, 0, 0, t.limit ? t.limit : 0xFFFFFFFFu, BMP_OK}, 0, 0};
    Next next = Next::kRun;
    int32_t y = 0;
    for (; y < t.height; ++y) {
        if (AtEndOfLine(r)) {
            if (!TakeEndOfLine(r)) {
                next = Next::kCut;
                break;
            }
            if (AtEndOfLine(r)) break;  // the return to control: the end of the bitmap
        }
        next = DecodeRow(r, t.image + y * t.imageStep, t.width);
        if (next == Next::kCut || next == Next::kBad) {
            ++y;
            break;
        }
    }
    for (; y < t.height; ++y) ClearBytes(t.image + y * t.imageStep, (uint32_t)t.width);
    if (r.bytes.status != BMP_OK) return r.bytes.status;
    if (next == Next::kBad) return BMP_ERR_FORMAT;
    return next == Next::kCut && t.checkLength ? BMP_ERR_READ : BMP_OK;
}

}  // namespace pixlet
