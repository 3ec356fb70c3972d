#include "inflate.h"

#include <stddef.h>

#include "file_io.h"
#include "pixlet.h"

namespace pixlet {

namespace {

// The bit buffer is one machine word: 64 bits natively, 32 in the DLL.
typedef uintptr_t BitWord;
constexpr uint32_t kWordBits = sizeof(BitWord) * 8;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "whole words are loaded from bytes");

constexpr uint32_t kWindowSize = 32768;  // the farthest a distance reaches back
constexpr uint32_t kGatherSize = 98304;  // output gathered before it goes to the sink
constexpr uint32_t kFlushAt = kWindowSize + kGatherSize;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kCopyOvershoot = 8;  // a match is copied in 8-byte steps
constexpr uint32_t kOutputSize = kFlushAt + kMaxMatch + kCopyOvershoot;

constexpr uint32_t kLitLenSymbols = 288;  // 286 and 287 take part in the fixed code only
constexpr uint32_t kDistSymbols = 32;     // 30 and 31 likewise
constexpr uint32_t kCodeLenSymbols = 19;
constexpr uint32_t kMaxLitLen = 286;
constexpr uint32_t kMaxDist = 30;
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kMaxCodeBits = 15;

// Codes up to the primary bits are decoded by one look-up; longer ones go through a second
// table of 2^(longest - primary) entries per primary prefix, so the sizes below bound both.
constexpr uint32_t kLitLenBits = 10;
constexpr uint32_t kDistBits = 8;
constexpr uint32_t kCodeLenBits = 7;  // code length codes are at most 7 bits
constexpr uint32_t kLitLenTableSize = (1u << kLitLenBits) +
                                      kLitLenSymbols * (1u << (kMaxCodeBits - kLitLenBits));
constexpr uint32_t kDistTableSize = (1u << kDistBits) +
                                    kDistSymbols * (1u << (kMaxCodeBits - kDistBits));
constexpr uint32_t kCodeLenTableSize = 1u << kCodeLenBits;

// A table entry: bits 0-4 the bits this step consumes, then the kind; a symbol keeps its value
// in bits 16-31, a link the start of its second table there and that table's index bits in
// bits 8-12. An entry of 0 stands for a code that does not exist.
constexpr uint32_t kEntryBitsMask = 0x1F;
constexpr uint32_t kEntrySymbol = 0x20;
constexpr uint32_t kEntryLink = 0x40;

// RFC 1951 section 3.2.5: base values and extra bits of length symbols 257 to 285 and of
// distance symbols 0 to 29.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 section 3.2.7: the order in which the code length code's lengths are stored.
const uint8_t kCodeLenOrder[kCodeLenSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t kAdlerModulus = 65521;
constexpr uint32_t kAdlerBlock = 5552;  // the most bytes whose sums cannot overflow 32 bits

// The input side, kept in locals while a block decodes. Bits above `count` are zero.
struct BitState {
    const uint8_t* in;
    const uint8_t* inEnd;
    BitWord bits;
    uint32_t count;
};

struct Inflater {
    BitState b;
    InflateSource source;
    InflateSink sink;
    bool sourceEnded;
    int32_t failure;   // the source's own status, once it gave one
    uint32_t padding;  // zero bytes put into the bit buffer after the source ended
    uint32_t realEnd;  // output count when the source ended: all of it came from real bits
    uint32_t moved;    // output bytes before out[0]
    uint32_t pos;      // where the next output byte goes in out
    uint32_t flushed;  // out[..flushed) has gone to the sink, or is history
    uint32_t adlerA;
    uint32_t adlerB;
    uint32_t litLen[kLitLenTableSize];
    uint32_t dist[kDistTableSize];
    uint32_t codeLen[kCodeLenTableSize];
    uint8_t lengths[kMaxLitLen + kMaxDist];
    uint8_t out[kOutputSize];
};
static_assert(sizeof(Inflater) <= kInflateWorkSize, "the working memory holds the decoder");

// Has the decoder used bits that the source never supplied?
bool UsedPadding(const Inflater& s) { return s.padding > s.b.count / 8; }

// Takes the source's next piece into the bit state; false when the source has no more.
bool NextPiece(Inflater& s) {
    if (s.sourceEnded) return false;
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    int32_t ret = s.source.next(s.source.context, &data, &count);
    if (ret != BMP_OK || count == 0) {
        s.sourceEnded = true;
        s.failure = ret;
        s.realEnd = s.moved + s.pos;
        return false;
    }
    s.b.in = data;
    s.b.inEnd = data + count;
    return true;
}

// Byte by byte across pieces; past the source's end the buffer fills with zero bytes, which
// UsedPadding() tells from real ones.
__attribute__((noinline)) void RefillSlow(Inflater& s) {
    while (s.b.count < kWordBits - 8) {
        if (s.b.in == s.b.inEnd && !NextPiece(s)) {
            ++s.padding;
        } else {
            s.b.bits |= (BitWord)*s.b.in++ << s.b.count;
        }
        s.b.count += 8;
    }
}

// Leaves at least kWordBits - 8 bits in the buffer.
inline void Refill(Inflater& s, BitState& b) {
    if (b.count >= kWordBits - 8) return;
    if (b.inEnd - b.in >= (ptrdiff_t)sizeof(BitWord)) {
        BitWord word;
        CopyBytes(&word, b.in, sizeof word);
        b.bits |= word << b.count;
        uint32_t taken = (kWordBits - 1 - b.count) >> 3;
        b.in += taken;
        b.count += taken * 8;
        b.bits &= ((BitWord)1 << b.count) - 1;
        return;
    }
    s.b = b;
    RefillSlow(s);
    b = s.b;
}

inline uint32_t Take(BitState& b, uint32_t n) {
    uint32_t value = (uint32_t)(b.bits & (((BitWord)1 << n) - 1));
    b.bits >>= n;
    b.count -= n;
    return value;
}

// The table entry of the next code, its bits consumed; 0 for a code that does not exist.
// Needs kMaxCodeBits bits in the buffer.
inline uint32_t Decode(BitState& b, const uint32_t* table, uint32_t primaryBits) {
    uint32_t entry = table[b.bits & ((1u << primaryBits) - 1)];
    if (entry & kEntryLink) {
        b.bits >>= primaryBits;
        b.count -= primaryBits;
        uint32_t indexBits = (entry >> 8) & kEntryBitsMask;
        entry = table[(entry >> 16) + (uint32_t)(b.bits & ((1u << indexBits) - 1))];
    }
    uint32_t bits = entry & kEntryBitsMask;
    b.bits >>= bits;
    b.count -= bits;
    return entry;
}

// A code that does not exist. The bits it was looked up by count as used, so that zero bytes
// past the source's end that made it up are seen as an early end, not a broken stream.
int32_t NoSuchCode(BitState& b) {
    Take(b, b.count < kMaxCodeBits ? b.count : kMaxCodeBits);
    return BMP_ERR_FORMAT;
}

uint32_t Reverse(uint32_t code, uint32_t length) {
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (code & 1);
        code >>= 1;
    }
    return reversed;
}

// The decoding table of the canonical code that `lengths` (0 to 15 each) give `symbols`
// symbols. False for lengths that over-subscribe the code, or leave it incomplete other than
// by having no code at all or one code of one bit (RFC 1951 allows a lone distance code).
bool BuildTable(const uint8_t* lengths, uint32_t symbols, uint32_t primaryBits, uint32_t* table,
                uint32_t capacity) {
    uint32_t counts[kMaxCodeBits + 1] = {0};
    for (uint32_t i = 0; i < symbols; ++i) ++counts[lengths[i]];
    counts[0] = 0;
    int32_t left = 1;
    uint32_t longest = 0, codes = 0;
    for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
        left = left * 2 - (int32_t)counts[len];
        if (left < 0) return false;
        if (counts[len]) longest = len;
        codes += counts[len];
    }
    if (left > 0 && codes > 1) return false;
    if (left > 0 && codes == 1 && longest != 1) return false;

    uint32_t primarySize = 1u << primaryBits;
    ClearBytes(table, primarySize * sizeof(uint32_t));
    uint32_t next[kMaxCodeBits + 1];
    uint32_t code = 0;
    for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + counts[len - 1]) << 1;
        next[len] = code;
    }
    uint32_t subBits = longest > primaryBits ? longest - primaryBits : 0;
    uint32_t subSize = 1u << subBits;
    uint32_t used = primarySize;
    for (uint32_t symbol = 0; symbol < symbols; ++symbol) {
        uint32_t len = lengths[symbol];
        if (len == 0) continue;
        uint32_t reversed = Reverse(next[len]++, len);
        if (len <= primaryBits) {
            uint32_t entry = symbol << 16 | kEntrySymbol | len;
            for (uint32_t i = reversed; i < primarySize; i += 1u << len) table[i] = entry;
            continue;
        }
        uint32_t prefix = reversed & (primarySize - 1);
        if (!(table[prefix] & kEntryLink)) {
            if (capacity - used < subSize) return false;
            ClearBytes(table + used, subSize * sizeof(uint32_t));
            table[prefix] = used << 16 | subBits << 8 | kEntryLink;
            used += subSize;
        }
        uint32_t* sub = table + (table[prefix] >> 16);
        uint32_t entry = symbol << 16 | kEntrySymbol | (len - primaryBits);
        for (uint32_t i = reversed >> primaryBits; i < subSize; i += 1u << (len - primaryBits)) {
            sub[i] = entry;
        }
    }
    return true;
}

void UpdateAdler(Inflater& s, const uint8_t* data, uint32_t count) {
    uint32_t a = s.adlerA, b = s.adlerB;
    while (count > 0) {
        uint32_t n = count < kAdlerBlock ? count : kAdlerBlock;
        count -= n;
        for (; n >= 4; n -= 4, data += 4) {
            a += data[0];
            b += a;
            a += data[1];
            b += a;
            a += data[2];
            b += a;
            a += data[3];
            b += a;
        }
        for (; n > 0; --n) {
            a += *data++;
            b += a;
        }
        a %= kAdlerModulus;
        b %= kAdlerModulus;
    }
    s.adlerA = a;
    s.adlerB = b;
}

// Hands the sink what was decoded since the last flush, and once enough has gathered moves
// the last window's bytes to the front. After the source ended and padding was used, only
// the output made before that goes out, and the stream has ended early.
__attribute__((noinline)) int32_t Flush(Inflater& s) {
    uint32_t end = s.pos;
    bool cut = UsedPadding(s);
    if (cut) {
        uint32_t flushedAt = s.moved + s.flushed;
        end = s.realEnd <= flushedAt ? s.flushed : s.realEnd - s.moved;
        if (end > s.pos) end = s.pos;
    }
    if (end > s.flushed) {
        UpdateAdler(s, s.out + s.flushed, end - s.flushed);
        int32_t ret = s.sink.take(s.sink.context, s.out + s.flushed, end - s.flushed);
        if (ret) return ret;
        s.flushed = end;
    }
    if (cut) return kErrStreamEnded;
    if (s.pos >= kFlushAt) {
        CopyBytes(s.out, s.out + s.pos - kWindowSize, kWindowSize);
        s.moved += s.pos - kWindowSize;
        s.pos = s.flushed = kWindowSize;
    }
    return BMP_OK;
}

inline void CopyMatch(uint8_t* target, uint32_t distance, uint32_t length) {
    const uint8_t* source = target - distance;
    if (distance >= kCopyOvershoot) {
        // Each 8-byte step reads only bytes written before it.
        for (uint32_t i = 0; i < length; i += kCopyOvershoot) {
            __builtin_memcpy(target + i, source + i, kCopyOvershoot);
        }
    } else {
        for (uint32_t i = 0; i < length; ++i) target[i] = source[i];
    }
}

// The codes of one fixed or dynamic block, up to its end-of-block code.
int32_t DecodeCodes(Inflater& s) {
    BitState b = s.b;
    uint8_t* out = s.out;
    uint32_t pos = s.pos;
    int32_t ret = BMP_OK;
    for (;;) {
        if (pos >= kFlushAt) {
            s.b = b;
            s.pos = pos;
            ret = Flush(s);
            pos = s.pos;
            if (ret) break;
        }
        Refill(s, b);
        uint32_t entry = Decode(b, s.litLen, kLitLenBits);
        uint32_t symbol = entry >> 16;
        if (symbol < kEndOfBlock && (entry & kEntrySymbol)) {
            out[pos++] = (uint8_t)symbol;
            continue;
        }
        if (!(entry & kEntrySymbol)) {
            ret = NoSuchCode(b);
            break;
        }
        if (symbol == kEndOfBlock) break;
        symbol -= kEndOfBlock + 1;
        if (symbol >= 29) {
            ret = BMP_ERR_FORMAT;
            break;
        }
        uint32_t length = kLengthBase[symbol] + Take(b, kLengthExtra[symbol]);
        if (kWordBits < 64) Refill(s, b);
        entry = Decode(b, s.dist, kDistBits);
        symbol = entry >> 16;
        if (!(entry & kEntrySymbol)) {
            ret = NoSuchCode(b);
            break;
        }
        if (symbol >= kMaxDist) {
            ret = BMP_ERR_FORMAT;
            break;
        }
        if (kWordBits < 64) Refill(s, b);
        uint32_t distance = kDistBase[symbol] + Take(b, kDistExtra[symbol]);
        if (distance > pos) {
            ret = BMP_ERR_FORMAT;  // before the stream's start
            break;
        }
        CopyMatch(out + pos, distance, length);
        pos += length;
    }
    s.b = b;
    s.pos = pos;
    return ret;
}

int32_t StoredBlock(Inflater& s) {
    BitState& b = s.b;
    Take(b, b.count & 7);
    Refill(s, b);
    uint32_t length = Take(b, 16);
    Refill(s, b);
    uint32_t complement = Take(b, 16);
    if (length != (~complement & 0xFFFF)) return BMP_ERR_FORMAT;
    while (length > 0) {
        if (s.pos >= kFlushAt) {
            int32_t ret = Flush(s);
            if (ret) return ret;
        }
        if (b.count >= 8) {  // whole bytes still in the bit buffer come first
            s.out[s.pos++] = (uint8_t)Take(b, 8);
            --length;
            continue;
        }
        if (UsedPadding(s)) return BMP_ERR_FORMAT;  // the caller reports the early end
        if (b.in == b.inEnd && !NextPiece(s)) {
            int32_t ret = Flush(s);
            if (ret) return ret;
            return s.failure ? s.failure : kErrStreamEnded;
        }
        uint32_t n = length;
        if (n > kFlushAt - s.pos) n = kFlushAt - s.pos;
        if (n > (uint32_t)(b.inEnd - b.in)) n = (uint32_t)(b.inEnd - b.in);
        CopyBytes(s.out + s.pos, b.in, n);
        s.pos += n;
        b.in += n;
        length -= n;
    }
    return BMP_OK;
}

void BuildFixedTables(Inflater& s) {
    uint8_t* lengths = s.lengths;
    uint32_t i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < kLitLenSymbols; ++i) lengths[i] = 8;
    BuildTable(lengths, kLitLenSymbols, kLitLenBits, s.litLen, kLitLenTableSize);
    for (i = 0; i < kDistSymbols; ++i) lengths[i] = 5;
    BuildTable(lengths, kDistSymbols, kDistBits, s.dist, kDistTableSize);
}

// A dynamic block's header: the code length code, then the literal/length and distance codes.
int32_t ReadDynamicTables(Inflater& s) {
    BitState& b = s.b;
    Refill(s, b);
    uint32_t litLens = Take(b, 5) + 257;
    uint32_t dists = Take(b, 5) + 1;
    uint32_t codeLens = Take(b, 4) + 4;
    if (litLens > kMaxLitLen || dists > kMaxDist) return BMP_ERR_FORMAT;

    uint8_t codeLenLengths[kCodeLenSymbols] = {0};
    for (uint32_t i = 0; i < codeLens; ++i) {
        Refill(s, b);
        codeLenLengths[kCodeLenOrder[i]] = (uint8_t)Take(b, 3);
    }
    if (!BuildTable(codeLenLengths, kCodeLenSymbols, kCodeLenBits, s.codeLen, kCodeLenTableSize)) {
        return BMP_ERR_FORMAT;
    }

    uint32_t total = litLens + dists;
    for (uint32_t i = 0; i < total;) {
        Refill(s, b);
        uint32_t entry = Decode(b, s.codeLen, kCodeLenBits);
        if (!(entry & kEntrySymbol)) return NoSuchCode(b);
        uint32_t symbol = entry >> 16;
        if (symbol < 16) {
            s.lengths[i++] = (uint8_t)symbol;
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        if (symbol == 16) {
            if (i == 0) return BMP_ERR_FORMAT;  // nothing to repeat
            value = s.lengths[i - 1];
            repeat = 3 + Take(b, 2);
        } else if (symbol == 17) {
            repeat = 3 + Take(b, 3);
        } else {
            repeat = 11 + Take(b, 7);
        }
        if (repeat > total - i) return BMP_ERR_FORMAT;
        for (; repeat > 0; --repeat) s.lengths[i++] = value;
    }
    if (s.lengths[kEndOfBlock] == 0) return BMP_ERR_FORMAT;  // a block that cannot end
    if (!BuildTable(s.lengths, litLens, kLitLenBits, s.litLen, kLitLenTableSize) ||
        !BuildTable(s.lengths + litLens, dists, kDistBits, s.dist, kDistTableSize)) {
        return BMP_ERR_FORMAT;
    }
    return BMP_OK;
}

int32_t Run(Inflater& s) {
    BitState& b = s.b;
    Refill(s, b);
    uint32_t method = Take(b, 8);
    uint32_t flags = Take(b, 8);
    if ((method & 0x0F) != 8 || (method >> 4) > 7 || (method * 256 + flags) % 31 != 0) {
        return BMP_ERR_FORMAT;
    }
    if (flags & 0x20) return BMP_ERR_FORMAT;  // a preset dictionary

    uint32_t last = 0;
    while (!last) {
        Refill(s, b);
        last = Take(b, 1);
        uint32_t type = Take(b, 2);
        int32_t ret;
        if (type == 0) {
            ret = StoredBlock(s);
        } else if (type == 1) {
            BuildFixedTables(s);
            ret = DecodeCodes(s);
        } else if (type == 2) {
            ret = ReadDynamicTables(s);
            if (!ret) ret = DecodeCodes(s);
        } else {
            ret = BMP_ERR_FORMAT;
        }
        if (ret) return ret;
    }
    int32_t ret = Flush(s);
    if (ret) return ret;

    Take(b, b.count & 7);
    uint32_t check = 0;
    for (int i = 0; i < 4; ++i) {
        Refill(s, b);
        check = check << 8 | Take(b, 8);
    }
    if (UsedPadding(s)) return kErrStreamEnded;
    return check == (s.adlerB << 16 | s.adlerA) ? BMP_OK : BMP_ERR_FORMAT;
}

}  // namespace

int32_t InflateZlib(const InflateSource& source, const InflateSink& sink, void* work) {
    Inflater& s = *static_cast<Inflater*>(work);
    s.b = BitState{nullptr, nullptr, 0, 0};
    s.source = source;
    s.sink = sink;
    s.sourceEnded = false;
    s.failure = BMP_OK;
    s.padding = 0;
    s.realEnd = 0;
    s.moved = 0;
    s.pos = 0;
    s.flushed = 0;
    s.adlerA = 1;
    s.adlerB = 0;
    int32_t ret = Run(s);
    if (s.failure != BMP_OK && s.failure != kErrStreamEnded) return s.failure;
    if (ret == BMP_ERR_FORMAT && UsedPadding(s)) {
        // What broke the format was the zero bytes after the source's end: the stream ended
        // early. The sink still gets what the real bits gave.
        ret = Flush(s);
        return ret == kErrStreamEnded || ret == BMP_OK ? kErrStreamEnded : ret;
    }
    return ret;
}

}  // namespace pixlet
