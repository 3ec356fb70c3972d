#include "png.h"

#include "bmp_layout.h"
#include "geometry.h"
#include "inflate.h"
#include "palette.h"
#include "pixlet.h"

namespace pixlet {

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr uint32_t ChunkType(char a, char b, char c, char d) {
    return (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | (uint32_t)d;
}
constexpr uint32_t kIHDR = ChunkType('I', 'H', 'D', 'R');
constexpr uint32_t kPLTE = ChunkType('P', 'L', 'T', 'E');
constexpr uint32_t kIDAT = ChunkType('I', 'D', 'A', 'T');
constexpr uint32_t kIEND = ChunkType('I', 'E', 'N', 'D');
constexpr uint32_t kTRNS = ChunkType('t', 'R', 'N', 'S');
constexpr uint32_t kAncillaryBit = 0x20000000;  // lower case first letter

constexpr uint32_t kHeaderLength = 13;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

enum ColourType : uint8_t {
    kGrey = 0,
    kRgb = 2,
    kIndexed = 3,
    kGreyAlpha = 4,
    kRgba = 6,
};

// CRC-32 of ISO 3309 as PNG uses it, four bytes a step.
struct CrcTables {
    uint32_t t[4][256];
    constexpr CrcTables() : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n) {
            for (int k = 1; k < 4; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
        }
    }
};
constexpr CrcTables kCrc;

// `crc` is the running value, complemented: start with 0xFFFFFFFF and complement the end.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* p, uint32_t n) {
    for (; n >= 4; n -= 4, p += 4) {
        crc ^= (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        crc = kCrc.t[3][crc & 0xFF] ^ kCrc.t[2][(crc >> 8) & 0xFF] ^ kCrc.t[1][(crc >> 16) & 0xFF] ^
              kCrc.t[0][crc >> 24];
    }
    for (; n > 0; --n) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline uint32_t Be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }

struct Decoder;
// Converts one unfiltered row of samples into `width` pixels of the buffer's depth.
typedef void (*ConvertRow)(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder& d);
// Undoes one filter of a row from `raw` into `row`, given the row above.
typedef void (*UnfilterRow)(const uint8_t* raw, const uint8_t* prior, uint8_t* row, uint32_t n);

struct Decoder {
    FileReader& reader;
    const PngTransfer& t;
    PngPicture* picture;
    bool fileEnded = false;  // the file ended inside the stream

    // The chunk in progress.
    uint32_t type = 0;
    uint32_t left = 0;  // data bytes not yet read
    uint32_t crc = 0;
    bool inIdat = false;      // the image data chunks are being read
    bool headerRead = false;  // the chunk header after the last image data chunk is waiting

    // IHDR
    uint32_t depth = 0;
    uint8_t colourType = 0;
    // PLTE and tRNS
    uint32_t paletteEntries = 0;
    uint8_t plte[768]{};
    bool hasTransparency = false;
    uint32_t alphaEntries = 0;
    uint8_t alpha[256]{};
    uint32_t key[3]{};  // the transparent grey or colour, as stored

    // Rows.
    uint32_t channels = 0;
    uint32_t rowBytes = 0;       // sample bytes of one row (of this pass), after its filter byte
    uint32_t pixelBytes = 0;     // the filters' distance: bytes per pixel, at least 1
    uint8_t* work = nullptr;     // the inflate's memory, then the two rows
    uint8_t* current = nullptr;  // filter byte, then samples
    uint8_t* previous = nullptr;
    uint32_t filled = 0;  // bytes of the current row gathered
    int32_t rows = 0;     // rows delivered (of this pass, when interlaced)
    bool done = false;    // every row is in
    // Adam7: the pass in progress (7 once all are in), its size, and a row of its pixels at
    // the buffer's depth before they go to their places.
    bool interlaced = false;
    uint32_t pass = 0;
    uint32_t passWidth = 0;
    uint32_t passHeight = 0;
    uint32_t bitsPerPixel = 0;  // of the stream's samples
    uint8_t* passPixels = nullptr;
    int32_t outBytes = 0;
    uint8_t* image = nullptr;  // the image row of the stream's first row
    ptrdiff_t imageStep = 0;
    ConvertRow convert = nullptr;
    UnfilterRow average = nullptr;  // for the row's pixel size
    UnfilterRow paeth = nullptr;
};

// ---- Chunks ----

int32_t ReadExactly(Decoder& d, uint8_t* buffer, uint32_t count) {
    uint32_t got = 0;
    int32_t ret = ReadBytes(d.reader, buffer, count, &got);
    if (ret) return ret;
    if (got < count) {
        d.fileEnded = true;
        return kErrStreamEnded;
    }
    return BMP_OK;
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int32_t ReadChunkHeader(Decoder& d) {
    uint8_t header[8];
    int32_t ret = ReadExactly(d, header, sizeof header);
    if (ret) return ret;
    d.left = Be32(header);
    d.type = Be32(header + 4);
    if (d.left > kMaxChunkLength) return BMP_ERR_FORMAT;
    for (int i = 4; i < 8; ++i) {
        if (!IsLetter(header[i])) return BMP_ERR_FORMAT;
    }
    d.crc = UpdateCrc(0xFFFFFFFFu, header + 4, 4);
    return BMP_OK;
}

// Reads `count` bytes of the chunk's data into the CRC.
int32_t ReadChunkData(Decoder& d, uint8_t* buffer, uint32_t count) {
    int32_t ret = ReadExactly(d, buffer, count);
    if (ret) return ret;
    d.crc = UpdateCrc(d.crc, buffer, count);
    d.left -= count;
    return BMP_OK;
}

// Reads what is left of the chunk's data, then its CRC, which must match.
int32_t FinishChunk(Decoder& d) {
    while (d.left > 0) {
        uint32_t piece = d.left < (uint32_t)kStagingSize ? d.left : (uint32_t)kStagingSize;
        int32_t ret = ReadChunkData(d, d.t.staging, piece);
        if (ret) return ret;
    }
    uint8_t stored[4];
    int32_t ret = ReadExactly(d, stored, sizeof stored);
    if (ret) return ret;
    return Be32(stored) == (d.crc ^ 0xFFFFFFFFu) ? BMP_OK : BMP_ERR_FORMAT;
}

// The inflate's source: the data of consecutive IDAT chunks, each chunk's CRC checked as it
// ends. The chunk header after the last one stays in the decoder.
int32_t NextIdatPiece(void* context, const uint8_t** data, uint32_t* count) {
    Decoder& d = *static_cast<Decoder*>(context);
    *count = 0;
    while (d.inIdat) {
        if (d.left > 0) {
            uint32_t piece = d.left < (uint32_t)kStagingSize ? d.left : (uint32_t)kStagingSize;
            uint32_t got = 0;
            int32_t ret = ReadBytes(d.reader, d.t.staging, piece, &got);
            if (ret) return ret;
            if (got < piece) d.fileEnded = true;
            if (got == 0) return kErrStreamEnded;
            d.crc = UpdateCrc(d.crc, d.t.staging, got);
            d.left -= got;
            *data = d.t.staging;
            *count = got;
            return BMP_OK;
        }
        int32_t ret = FinishChunk(d);
        if (!ret) ret = ReadChunkHeader(d);
        if (ret) return ret;
        if (d.type != kIDAT) {
            d.inIdat = false;
            d.headerRead = true;
        }
    }
    return BMP_OK;
}

// ---- The header chunks ----

bool DepthFits(uint8_t colourType, uint32_t depth) {
    switch (colourType) {
        case kGrey:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case kIndexed:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case kRgb:
        case kGreyAlpha:
        case kRgba:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

uint32_t ChannelsOf(uint8_t colourType) {
    switch (colourType) {
        case kRgb:
            return 3;
        case kGreyAlpha:
            return 2;
        case kRgba:
            return 4;
        default:
            return 1;
    }
}

int32_t ReadImageHeader(Decoder& d) {
    uint8_t signature[8];
    int32_t ret = ReadExactly(d, signature, sizeof signature);
    if (ret) return ret;
    for (int i = 0; i < 8; ++i) {
        if (signature[i] != kSignature[i]) return BMP_ERR_FORMAT;
    }
    ret = ReadChunkHeader(d);
    if (ret) return ret;
    if (d.type != kIHDR || d.left != kHeaderLength) return BMP_ERR_FORMAT;
    uint8_t h[kHeaderLength];
    ret = ReadChunkData(d, h, kHeaderLength);
    if (!ret) ret = FinishChunk(d);
    if (ret) return ret;

    uint32_t width = Be32(h), height = Be32(h + 4);
    d.depth = h[8];
    d.colourType = h[9];
    if (width != (uint32_t)d.t.width || height != (uint32_t)d.t.height) return BMP_ERR_FORMAT;
    if (!DepthFits(d.colourType, d.depth)) return BMP_ERR_FORMAT;
    if (h[10] != 0 || h[11] != 0) return BMP_ERR_FORMAT;  // compression and filter method
    if (h[12] > 1) return BMP_ERR_FORMAT;                 // 0: none, 1: Adam7
    d.interlaced = h[12] == 1;
    d.channels = ChannelsOf(d.colourType);
    return BMP_OK;
}

int32_t ReadPaletteChunk(Decoder& d) {
    if (d.colourType == kGrey || d.colourType == kGreyAlpha) return BMP_ERR_FORMAT;
    if (d.paletteEntries > 0 || d.hasTransparency) return BMP_ERR_FORMAT;  // twice, or late
    if (d.left == 0 || d.left > sizeof d.plte || d.left % 3 != 0) return BMP_ERR_FORMAT;
    d.paletteEntries = d.left / 3;
    return ReadChunkData(d, d.plte, d.left);
}

int32_t ReadTransparencyChunk(Decoder& d) {
    if (d.hasTransparency) return BMP_ERR_FORMAT;
    d.hasTransparency = true;
    uint8_t key[6];
    switch (d.colourType) {
        case kIndexed:
            if (d.paletteEntries == 0 || d.left > d.paletteEntries) return BMP_ERR_FORMAT;
            d.alphaEntries = d.left;
            return ReadChunkData(d, d.alpha, d.left);
        case kGrey:
        case kRgb: {
            uint32_t length = d.colourType == kGrey ? 2 : 6;
            if (d.left != length) return BMP_ERR_FORMAT;
            int32_t ret = ReadChunkData(d, key, length);
            if (ret) return ret;
            for (uint32_t i = 0; i < length / 2; ++i) d.key[i] = Be16(key + 2 * i);
            return BMP_OK;
        }
        default:
            return BMP_ERR_FORMAT;  // the picture has an alpha channel already
    }
}

// The chunks between the header and the image data.
int32_t ReadChunksBeforeImage(Decoder& d) {
    for (;;) {
        int32_t ret = ReadChunkHeader(d);
        if (ret) return ret;
        if (d.type == kIDAT) {
            if (d.colourType == kIndexed && d.paletteEntries == 0) return BMP_ERR_FORMAT;
            return BMP_OK;
        }
        if (d.type == kPLTE) {
            ret = ReadPaletteChunk(d);
        } else if (d.type == kTRNS) {
            ret = ReadTransparencyChunk(d);
        } else if (d.type == kIHDR || !(d.type & kAncillaryBit)) {
            return BMP_ERR_FORMAT;  // IEND before the data, a second IHDR, an unknown critical
        }
        if (!ret) ret = FinishChunk(d);
        if (ret) return ret;
    }
}

// The chunks after the image data, up to IEND.
int32_t ReadChunksAfterImage(Decoder& d) {
    for (;;) {
        if (!d.headerRead) {
            int32_t ret = ReadChunkHeader(d);
            if (ret) return ret;
        }
        d.headerRead = false;
        if (d.type == kIEND) {
            if (d.left != 0) return BMP_ERR_FORMAT;
            return FinishChunk(d);
        }
        if (d.type == kIDAT || d.type == kPLTE || d.type == kTRNS || d.type == kIHDR ||
            !(d.type & kAncillaryBit)) {
            return BMP_ERR_FORMAT;
        }
        int32_t ret = FinishChunk(d);
        if (ret) return ret;
    }
}

// ---- Samples into pixels ----

inline uint32_t SampleAt(const uint8_t* row, uint32_t index, uint32_t depth) {
    if (depth == 8) return row[index];
    if (depth == 16) return Be16(row + 2 * index);
    uint32_t bit = index * depth;
    return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

// A sample brought to 8 bits: 16-bit ones rounded, v / 257 with halves up; the small grey
// depths scaled to the full range (255 is a multiple of 1, 3 and 15).
inline uint32_t To8(uint32_t v, uint32_t depth) {
    if (depth == 16) return (v + 128) / 257;
    if (depth == 8) return v;
    return v * (255 / ((1u << depth) - 1));
}

void CopyIndices(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder&) {
    CopyBytes(out, samples, width);
}

void UnpackIndices(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder& d) {
    for (uint32_t x = 0; x < width; ++x) out[x] = (uint8_t)SampleAt(samples, x, d.depth);
}

void RoundGrey16(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder&) {
    for (uint32_t x = 0; x < width; ++x) out[x] = (uint8_t)To8(Be16(samples + 2 * x), 16);
}

void SwapRgb8(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder&) {
    for (uint32_t x = 0; x < width; ++x, samples += 3, out += 3) {
        out[0] = samples[2];
        out[1] = samples[1];
        out[2] = samples[0];
    }
}

void SwapRgba8(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder&) {
    for (uint32_t x = 0; x < width; ++x, samples += 4, out += 4) {
        out[0] = samples[2];
        out[1] = samples[1];
        out[2] = samples[0];
        out[3] = samples[3];
    }
}

void DropAlpha8(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder&) {
    for (uint32_t x = 0; x < width; ++x, samples += 4, out += 3) {
        out[0] = samples[2];
        out[1] = samples[1];
        out[2] = samples[0];
    }
}

// Every other form, a pixel at a time: 16-bit colour, grey with alpha, and the pictures that a
// tRNS chunk gives alpha.
void ConvertAny(const uint8_t* samples, uint8_t* out, uint32_t width, const Decoder& d) {
    uint32_t depth = d.depth, channels = d.channels;
    bool withAlpha = d.outBytes == 4;
    for (uint32_t x = 0; x < width; ++x, out += d.outBytes) {
        uint32_t s[4] = {0, 0, 0, 0};
        for (uint32_t c = 0; c < channels; ++c) s[c] = SampleAt(samples, x * channels + c, depth);
        uint32_t red, green, blue, alpha = 255;
        switch (d.colourType) {
            case kIndexed:
                if (s[0] < d.paletteEntries) {
                    red = d.plte[3 * s[0]];
                    green = d.plte[3 * s[0] + 1];
                    blue = d.plte[3 * s[0] + 2];
                } else {
                    red = green = blue = 0;  // as the descriptor's unused palette entries
                }
                if (s[0] < d.alphaEntries) alpha = d.alpha[s[0]];
                break;
            case kGrey:
                red = green = blue = To8(s[0], depth);
                if (d.hasTransparency && s[0] == d.key[0]) alpha = 0;
                break;
            case kRgb:
                red = To8(s[0], depth);
                green = To8(s[1], depth);
                blue = To8(s[2], depth);
                if (d.hasTransparency && s[0] == d.key[0] && s[1] == d.key[1] && s[2] == d.key[2])
                    alpha = 0;
                break;
            case kGreyAlpha:
                red = green = blue = To8(s[0], depth);
                alpha = To8(s[1], depth);
                break;
            default:  // kRgba
                red = To8(s[0], depth);
                green = To8(s[1], depth);
                blue = To8(s[2], depth);
                alpha = To8(s[3], depth);
                break;
        }
        out[0] = (uint8_t)blue;
        out[1] = (uint8_t)green;
        out[2] = (uint8_t)red;
        if (withAlpha) out[3] = (uint8_t)alpha;
    }
}

// Picks the buffer's depth and the row routine, and fills the descriptor palette of an
// indexed picture.
void ChooseOutput(Decoder& d) {
    bool alpha = d.t.readAlpha &&
                 (d.hasTransparency || d.colourType == kGreyAlpha || d.colourType == kRgba);
    uint8_t* palette = d.picture->palette;
    if (!alpha && (d.colourType == kIndexed || d.colourType == kGrey)) {
        d.outBytes = 1;
        d.convert = d.depth == 8 ? CopyIndices : d.depth == 16 ? RoundGrey16 : UnpackIndices;
        ClearBytes(palette, kDescriptorPaletteBytes);
        if (d.colourType == kIndexed) {
            CopyBytes(palette, d.plte, d.paletteEntries * 3);
        } else {
            uint32_t levels = d.depth == 16 ? 256 : 1u << d.depth;
            uint32_t levelDepth = d.depth == 16 ? 8 : d.depth;
            for (uint32_t i = 0; i < levels; ++i) {
                palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = (uint8_t)To8(i,
                                                                                        levelDepth);
            }
        }
        for (uint32_t i = 0; i < kDescriptorPaletteBytes; ++i) palette[i] ^= d.t.paletteMask;
        return;
    }
    d.outBytes = alpha ? 4 : 3;
    d.convert = ConvertAny;
    if (d.depth == 8 && d.colourType == kRgb && !alpha) d.convert = SwapRgb8;
    if (d.depth == 8 && d.colourType == kRgba) d.convert = alpha ? SwapRgba8 : DropAlpha8;
}

// ---- Rows ----

// The predictor nearest to a + b - c, ties going to a, then b.
inline uint32_t Paeth(uint32_t a, uint32_t b, uint32_t c) {
    int32_t pa = (int32_t)b - (int32_t)c;
    int32_t pb = (int32_t)a - (int32_t)c;
    int32_t pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The average and Paeth filters of one row whose pixels are kBpp bytes (1 for depths below 8
// bits, where `n` need not be a multiple), with the left and upper-left bytes in registers.
template <uint32_t kBpp>
void UnfilterAverage(const uint8_t* raw, const uint8_t* prior, uint8_t* row, uint32_t n) {
    uint32_t a[kBpp];
    for (uint32_t k = 0; k < kBpp; ++k)
        row[k] = (uint8_t)(a[k] = (uint8_t)(raw[k] + (prior[k] >> 1)));
    for (uint32_t i = kBpp; i + kBpp <= n; i += kBpp) {
        for (uint32_t k = 0; k < kBpp; ++k) {
            a[k] = (uint8_t)(raw[i + k] + ((a[k] + prior[i + k]) >> 1));
            row[i + k] = (uint8_t)a[k];
        }
    }
}

template <uint32_t kBpp>
void UnfilterPaeth(const uint8_t* raw, const uint8_t* prior, uint8_t* row, uint32_t n) {
    uint32_t a[kBpp], c[kBpp];
    for (uint32_t k = 0; k < kBpp; ++k) {
        c[k] = prior[k];
        row[k] = (uint8_t)(a[k] = (uint8_t)(raw[k] + c[k]));
    }
    for (uint32_t i = kBpp; i + kBpp <= n; i += kBpp) {
        for (uint32_t k = 0; k < kBpp; ++k) {
            uint32_t b = prior[i + k];
            a[k] = (uint8_t)(raw[i + k] + Paeth(a[k], b, c[k]));
            row[i + k] = (uint8_t)a[k];
            c[k] = b;
        }
    }
}

template <uint32_t kBpp>
void ChooseUnfilters(UnfilterRow* average, UnfilterRow* paeth) {
    *average = UnfilterAverage<kBpp>;
    *paeth = UnfilterPaeth<kBpp>;
}

// Undoes the row's filter from `raw` into `row` (the same place, or another); `prior` is the
// row above, unfiltered, zero for the first. The rows hold at least one pixel of `bpp` bytes.
// False for a filter type that does not exist.
bool Unfilter(uint8_t filter, const uint8_t* raw, const uint8_t* prior, uint8_t* row, uint32_t n,
              uint32_t bpp, const Decoder& d) {
    switch (filter) {
        case 0:
            if (raw != row) CopyBytes(row, raw, n);
            return true;
        case 1:
            for (uint32_t i = 0; i < bpp; ++i) row[i] = raw[i];
            for (uint32_t i = bpp; i < n; ++i) row[i] = (uint8_t)(raw[i] + row[i - bpp]);
            return true;
        case 2:
            for (uint32_t i = 0; i < n; ++i) row[i] = (uint8_t)(raw[i] + prior[i]);
            return true;
        case 3:
            d.average(raw, prior, row, n);
            return true;
        case 4:
            d.paeth(raw, prior, row, n);
            return true;
        default:
            return false;
    }
}

// Adam7 (PNG section 8.2): each pass takes every step-th pixel from a start, across and down.
const uint8_t kPassX[7] = {0, 4, 0, 2, 0, 1, 0};
const uint8_t kPassY[7] = {0, 0, 4, 0, 2, 0, 1};
const uint8_t kPassStepX[7] = {8, 8, 4, 4, 2, 2, 1};
const uint8_t kPassStepY[7] = {8, 8, 8, 4, 4, 2, 2};

inline uint32_t PassSize(uint32_t size, uint32_t start, uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// Moves on to the next pass that holds pixels; a pass without any has no rows in the stream.
// Each pass's first row has no row above it.
void NextPass(Decoder& d) {
    for (++d.pass; d.pass < 7; ++d.pass) {
        d.passWidth = PassSize((uint32_t)d.t.width, kPassX[d.pass], kPassStepX[d.pass]);
        d.passHeight = PassSize((uint32_t)d.t.height, kPassY[d.pass], kPassStepY[d.pass]);
        if (d.passWidth > 0 && d.passHeight > 0) break;
    }
    d.done = d.pass == 7;
    d.rows = 0;
    d.rowBytes = (d.passWidth * d.bitsPerPixel + 7) / 8;
    ClearBytes(d.previous, d.rowBytes + 1);
}

// A pass's row, at the buffer's depth, put pixel by pixel into its places.
void PlacePassRow(Decoder& d) {
    uint32_t size = (uint32_t)d.outBytes;
    uint32_t y = kPassY[d.pass] + (uint32_t)d.rows * kPassStepY[d.pass];
    uint8_t* out = d.image + d.imageStep * (ptrdiff_t)y + kPassX[d.pass] * size;
    uint32_t step = kPassStepX[d.pass] * size;
    const uint8_t* in = d.passPixels;
    for (uint32_t x = 0; x < d.passWidth; ++x, in += size, out += step) {
        for (uint32_t k = 0; k < size; ++k) out[k] = in[k];
    }
}

// One whole filtered row (filter byte first) at `raw`: unfiltered into the current row,
// converted into its image row, or into its pass's places.
int32_t FinishRow(Decoder& d, const uint8_t* raw) {
    uint8_t* row = d.current + 1;
    if (!Unfilter(raw[0], raw + 1, d.previous + 1, row, d.rowBytes, d.pixelBytes, d)) {
        return BMP_ERR_FORMAT;
    }
    if (d.interlaced) {
        d.convert(row, d.passPixels, d.passWidth, d);
        PlacePassRow(d);
    } else {
        d.convert(row, d.image + d.imageStep * d.rows, (uint32_t)d.t.width, d);
    }
    uint8_t* swap = d.previous;
    d.previous = d.current;
    d.current = swap;
    ++d.rows;
    if (d.interlaced && (uint32_t)d.rows == d.passHeight) {
        NextPass(d);
    } else if (!d.interlaced) {
        d.done = d.rows == d.t.height;
    }
    return BMP_OK;
}

// The inflate's sink: the filtered rows, a filter byte before each.
int32_t TakeRows(void* context, const uint8_t* data, uint32_t count) {
    Decoder& d = *static_cast<Decoder*>(context);
    while (count > 0) {
        if (d.done) return BMP_ERR_FORMAT;   // more data than rows
        uint32_t rowTotal = d.rowBytes + 1;  // a pass's rows are shorter
        if (d.filled == 0 && count >= rowTotal) {
            int32_t ret = FinishRow(d, data);
            if (ret) return ret;
            data += rowTotal;
            count -= rowTotal;
            continue;
        }
        uint32_t n = rowTotal - d.filled;
        if (n > count) n = count;
        CopyBytes(d.current + d.filled, data, n);
        d.filled += n;
        data += n;
        count -= n;
        if (d.filled == rowTotal) {
            d.filled = 0;
            int32_t ret = FinishRow(d, d.current);
            if (ret) return ret;
        }
    }
    return BMP_OK;
}

// Sizes checked, then the pixel buffer and the working memory allocated.
int32_t PrepareRows(Decoder& d) {
    ChooseOutput(d);
    int32_t width = d.t.width, height = d.t.height;
    uint32_t bitsPerPixel = d.channels * d.depth;
    if (!ProductFits(width, d.outBytes) || !ProductFits(width * d.outBytes, height)) {
        return BMP_ERR_FORMAT;
    }
    if ((uint32_t)width > (kInt32Max - 7) / bitsPerPixel) return BMP_ERR_FORMAT;
    d.bitsPerPixel = bitsPerPixel;
    d.rowBytes = ((uint32_t)width * bitsPerPixel + 7) / 8;
    d.pixelBytes = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
    switch (d.pixelBytes) {
        case 1:
            ChooseUnfilters<1>(&d.average, &d.paeth);
            break;
        case 2:
            ChooseUnfilters<2>(&d.average, &d.paeth);
            break;
        case 3:
            ChooseUnfilters<3>(&d.average, &d.paeth);
            break;
        case 4:
            ChooseUnfilters<4>(&d.average, &d.paeth);
            break;
        case 6:
            ChooseUnfilters<6>(&d.average, &d.paeth);
            break;
        default:  // 8, the largest
            ChooseUnfilters<8>(&d.average, &d.paeth);
            break;
    }
    // The working memory: the inflate's, two rows of samples and, when interlaced, a row of
    // pixels at the buffer's depth. Every term is below 2^31 (checked above), as is the sum.
    uint32_t rowTotal = d.rowBytes + 1;
    uint32_t imageRow = (uint32_t)(width * d.outBytes);
    uint32_t passPixels = d.interlaced ? imageRow : 0;
    if (rowTotal > (kInt32Max - kInflateWorkSize) / 3 ||
        passPixels > (kInt32Max - kInflateWorkSize) / 3) {
        return BMP_ERR_FORMAT;
    }
    d.picture->pixels = AllocateBlock(imageRow * (uint32_t)height);
    if (!d.picture->pixels) return BMP_ERR_MEMORY;
    d.picture->bytesPerPixel = d.outBytes;
    d.work = AllocateBlock(kInflateWorkSize + 2 * rowTotal + passPixels);
    if (!d.work) return BMP_ERR_MEMORY;
    d.current = d.work + kInflateWorkSize;
    d.previous = d.current + rowTotal;
    d.passPixels = d.previous + rowTotal;
    ClearBytes(d.previous, rowTotal);
    d.filled = 0;
    d.rows = 0;
    if (d.interlaced) {
        // Passes fill the picture pixel by pixel: what a stream that ends early leaves unset
        // must be clear already.
        ClearBytes(d.picture->pixels, imageRow * (uint32_t)height);
        d.pass = (uint32_t)-1;
        NextPass(d);
    }
    d.image = d.picture->pixels;
    d.imageStep = (ptrdiff_t)imageRow;
    if (d.t.topRowLast) {
        d.image += (ptrdiff_t)imageRow * (height - 1);
        d.imageStep = -d.imageStep;
    }
    return BMP_OK;
}

int32_t ReadImage(Decoder& d) {
    d.inIdat = true;
    InflateSource source = {NextIdatPiece, &d};
    InflateSink sink = {TakeRows, &d};
    int32_t ret = InflateZlib(source, sink, d.work);
    // Image data chunks that end before the zlib stream, followed by others, are broken; only
    // a file that ends there ends the stream early.
    if (ret == kErrStreamEnded && !d.fileEnded) return BMP_ERR_FORMAT;
    if (ret) return ret;
    if (!d.done || d.filled != 0) return BMP_ERR_FORMAT;  // too little data
    // Whatever follows the zlib stream in the image data is read for its CRCs only.
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    do {
        ret = NextIdatPiece(&d, &data, &count);
        if (ret) return ret;
    } while (count > 0);
    return BMP_OK;
}

int32_t Decode(Decoder& d) {
    int32_t ret = ReadImageHeader(d);
    if (!ret) ret = ReadChunksBeforeImage(d);
    if (!ret) ret = PrepareRows(d);
    if (!ret) ret = ReadImage(d);
    if (!ret) ret = ReadChunksAfterImage(d);
    return ret;
}

}  // namespace

int32_t DecodePng(FileReader& reader, const PngTransfer& transfer, PngPicture* picture) {
    Decoder d{reader, transfer, picture};
    picture->pixels = nullptr;
    picture->bytesPerPixel = 0;
    int32_t ret = Decode(d);
    if (d.work) FreeBlock(d.work);
    if (ret == kErrStreamEnded || (ret == BMP_OK && d.fileEnded)) {
        if (transfer.checkLength) return BMP_ERR_READ;
        if (!picture->pixels) return BMP_ERR_FORMAT;
        uint32_t imageRow = (uint32_t)(transfer.width * d.outBytes);
        for (int32_t y = d.rows; !d.interlaced && y < transfer.height; ++y) {
            ClearBytes(d.image + d.imageStep * y, imageRow);
        }
        return BMP_OK;
    }
    return ret;
}

}  // namespace pixlet
