#include "rle_encode.h"

#include "bmp_layout.h"
#include "pixlet.h"

namespace pixlet {

namespace {

constexpr uint32_t kEndOfLine = 0;
constexpr uint32_t kEndOfBitmap = 1;
constexpr int32_t kMaxCount = 255;
constexpr int32_t kMinAbsolute = 3;  // an absolute run's count; 0, 1 and 2 are escapes
// The longest token: an absolute run of 255 indices and its pad byte.
constexpr int32_t kMaxToken = 2 + kMaxCount + 1;
// Pieces of longer runs. An even count keeps an RLE4 run's alternation in step from one piece
// to the next and needs no pad byte in an RLE8 absolute run; 252 indices are 126 RLE4 bytes.
constexpr int32_t kRunPiece4 = 254;
constexpr int32_t kAbsolutePiece8 = 254;
constexpr int32_t kAbsolutePiece4 = 252;
// RLE4 pixels that alternate between two indices are one encoded run (2 bytes) when there are
// at least this many, against about half a byte each in an absolute run; inside an absolute
// run they must also pay for ending it and starting the next.
constexpr int32_t kMinRun4 = 4;
constexpr int32_t kMinRun4InAbsolute = 8;

// Absolute runs take a whole number of 16-bit words.
constexpr uint32_t WordAligned(uint32_t bytes) { return bytes + (bytes & 1); }

// What an encoder emits, counted only.
struct Counter {
    static constexpr bool kCountsOnly = true;
    uint64_t bytes = 0;

    void Run(uint32_t, uint32_t) { bytes += 2; }
    void Escape(uint32_t) { bytes += 2; }
    void Absolute8(const uint8_t*, int32_t n) { bytes += 2 + WordAligned((uint32_t)n); }
    void Absolute4(const uint8_t*, int32_t n) { bytes += 2 + WordAligned((uint32_t)n / 2); }
    template <class Encode>
    void Row(int32_t, Encode&& encode) {
        encode(*this);
    }
};

// Tokens stored back to back from `at`, the room checked beforehand. Each store may write one
// byte past its token (a pad byte that is not kept), which the next token overwrites.
struct Cursor {
    static constexpr bool kCountsOnly = false;
    uint8_t* at;

    void Run(uint32_t count, uint32_t value) {
        at[0] = (uint8_t)count;
        at[1] = (uint8_t)value;
        at += 2;
    }
    void Escape(uint32_t code) { Run(0, code); }
    void Absolute8(const uint8_t* p, int32_t n) {
        at[0] = 0;
        at[1] = (uint8_t)n;
        CopyBytes(at + 2, p, (uint32_t)n);
        at[2 + n] = 0;  // the pad byte, kept only when n is odd
        at += 2 + WordAligned((uint32_t)n);
    }
    void Absolute4(const uint8_t* p, int32_t n) {  // n is even
        at[0] = 0;
        at[1] = (uint8_t)n;
        int32_t bytes = n / 2;
        for (int32_t i = 0; i < n; i += 2) at[2 + i / 2] = (uint8_t)((p[i] << 4) | p[i + 1]);
        at[2 + bytes] = 0;  // the pad byte, kept only when the byte count is odd
        at += 2 + WordAligned((uint32_t)bytes);
    }
};

// What an encoder emits, gathered in the staging buffer and written when the next row, or for
// a row longer than the buffer the next token, might not fit. A row whose worst case fits is
// encoded through a Cursor of its own, which the compiler keeps in a register: the tokens'
// byte stores could otherwise alias the writer's fields. After a failed write nothing more is
// written.
class Writer {
public:
    static constexpr bool kCountsOnly = false;
    Writer(HANDLE file, uint8_t* buffer) : file_(file), buffer_(buffer) {}

    template <class Encode>
    void Row(int32_t worst, Encode&& encode) {
        if (worst <= kStagingSize) {
            Cursor cursor = {Room(worst)};
            encode(cursor);
            Advance(cursor);
        } else {
            encode(*this);
        }
    }
    void Run(uint32_t count, uint32_t value) {
        Cursor cursor = {Room(2)};
        cursor.Run(count, value);
        Advance(cursor);
    }
    void Escape(uint32_t code) { Run(0, code); }
    void Absolute8(const uint8_t* p, int32_t n) {
        Cursor cursor = {Room(kMaxToken)};
        cursor.Absolute8(p, n);
        Advance(cursor);
    }
    void Absolute4(const uint8_t* p, int32_t n) {
        Cursor cursor = {Room(kMaxToken)};
        cursor.Absolute4(p, n);
        Advance(cursor);
    }
    // `count` bytes as they are, in as many pieces as the buffer needs.
    void Bytes(const uint8_t* p, uint32_t count) {
        while (count > 0) {
            if (used_ == kStagingSize) Flush();
            uint32_t piece = (uint32_t)(kStagingSize - used_);
            if (piece > count) piece = count;
            CopyBytes(buffer_ + used_, p, piece);
            used_ += (int32_t)piece;
            p += piece;
            count -= piece;
        }
    }
    int32_t Finish() {
        Flush();
        return status_;
    }

private:
    void Advance(const Cursor& cursor) { used_ = (int32_t)(cursor.at - buffer_); }
    uint8_t* Room(int32_t bytes) {
        if (used_ + bytes > kStagingSize) Flush();
        return buffer_ + used_;
    }
    void Flush() {
        if (status_ == BMP_OK && used_ > 0) status_ = WriteBytes(file_, buffer_, (uint32_t)used_);
        used_ = 0;
    }

    HANDLE file_;
    uint8_t* buffer_;
    int32_t used_ = 0;
    int32_t status_ = BMP_OK;
};

// `n` pixels that form no run, as absolute runs; a piece too short for one becomes encoded
// runs of one pixel, which cost no more than the escape would.
template <class Sink>
void Literal8(const uint8_t* p, int32_t n, Sink& out) {
    while (n > 0) {
        int32_t piece = n > kAbsolutePiece8 ? kAbsolutePiece8 : n;
        if (piece >= kMinAbsolute) {
            out.Absolute8(p, piece);
        } else {
            for (int32_t i = 0; i < piece; ++i) out.Run(1, p[i]);
        }
        p += piece;
        n -= piece;
    }
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// The top bit of each byte of d that is not zero, moved to the byte's bit `bit`.
inline uint32_t NonZeroBytes(uint32_t d, int bit) {
    return (((((d & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | d) >> (7 - bit)) & (0x01010101u << bit));
}

// Bit i (0 to 7) set where p[i] differs from p[i - 1]. The flags of the first four pixels sit
// in bits 0, 8, 16 and 24, those of the next four in bits 4, 12, 20 and 28; one multiplication
// gathers all eight into bits 24 to 31, each product bit landing on a position of its own, so
// no carry disturbs them.
inline uint32_t Changes8(const uint8_t* p, uint32_t gather) {
    uint32_t low = NonZeroBytes(Load32(p) ^ Load32(p - 1), 0);
    uint32_t high = NonZeroBytes(Load32(p + 4) ^ Load32(p + 3), 4);
    return ((low | high) * gather) >> 24;
}

// 0x01020408, hidden from the optimiser: tuned for the 386, whose multiplication was slow, the
// compiler would turn a multiplication by a constant into six shifts and additions, slower on
// every processor since than the one multiplication.
inline uint32_t GatherFactor() {
    uint32_t factor = 0x01020408u;
    __asm__("" : "+r"(factor));
    return factor;
}

// The set bits of v (no population-count instruction on every processor the codec runs on).
inline int32_t BitCount(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (int32_t)((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Calls visit.Run(start, length) for each run of equal pixels of the row, in order, and
// visit.Singles(31) in place of 31 runs of one pixel in a row. The changes are found 32 pixels
// at a time, so that the loop branches once a run rather than once a pixel: run lengths follow
// no pattern a processor could predict.
template <class Visitor>
void ForEachRun8(const uint8_t* p, int32_t width, Visitor& visit) {
    const uint32_t gather = GatherFactor();
    int32_t start = 0;
    int32_t x = 1;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* q = p + x;
        uint32_t changes = Changes8(q, gather) | Changes8(q + 8, gather) << 8 |
                           Changes8(q + 16, gather) << 16 | Changes8(q + 24, gather) << 24;
        if (changes == 0xFFFFFFFFu) {  // noise: every pixel from x to x + 30 a run of its own
            visit.Run(start, x - start);
            visit.Singles(31);
            start = x + 31;
            continue;
        }
        if (changes && !(changes & (changes >> 1))) {
            // No two changes side by side: every run that starts in the block is two pixels or
            // more and shorter than 32, one encoded run each, once the first has closed any
            // absolute run still open.
            int32_t first = x + __builtin_ctz(changes);
            visit.Run(start, first - start);
            start = first;
            changes &= changes - 1;
            if (visit.Closed()) {
                start = visit.Repeats(start, x, changes);
                continue;
            }
        }
        while (changes) {
            int32_t at = x + __builtin_ctz(changes);
            changes &= changes - 1;
            visit.Run(start, at - start);
            start = at;
        }
    }
    for (; x < width; ++x) {
        if (p[x] != p[x - 1]) {
            visit.Run(start, x - start);
            start = x;
        }
    }
    visit.Run(start, width - start);
}

// Repeats of two or more pixels are encoded runs (in pieces of 255, as many as encoded runs
// alone need); the single pixels between them gather into absolute runs. Each token costs at
// most what encoded runs alone spend on the same pixels.
template <class Sink>
struct Row8 {
    const uint8_t* p;
    Sink& out;
    int32_t literal;  // single pixels just before the next run, not yet emitted

    void Singles(int32_t count) { literal += count; }
    bool Closed() const { return literal == 0; }
    // The runs from `start` to each change of `changes` (bit i: pixel x + i), each of 2 to 31
    // pixels, with no absolute run open. Returns where the last one ends.
    int32_t Repeats(int32_t start, int32_t x, uint32_t changes) {
        if constexpr (Sink::kCountsOnly) {
            if (!changes) return start;
            out.bytes += 2 * (uint32_t)BitCount(changes);
            return x + 31 - __builtin_clz(changes);
        }
        for (; changes; changes &= changes - 1) {
            int32_t at = x + __builtin_ctz(changes);
            out.Run((uint32_t)(at - start), p[start]);
            start = at;
        }
        return start;
    }
    // Inlined into the loop over the changes, which calls it from three places.
    __attribute__((always_inline)) void Run(int32_t start, int32_t length) {
        if (length == 1) {
            ++literal;
            return;
        }
        if (literal) {
            Literal8(p + start - literal, literal, out);
            literal = 0;
        }
        for (; length > kMaxCount; length -= kMaxCount) out.Run(kMaxCount, p[start]);
        out.Run((uint32_t)length, p[start]);
    }
};

template <class Sink>
void EncodeRow8(const uint8_t* p, int32_t width, Sink& out) {
    Row8<Sink> row = {p, out, 0};
    ForEachRun8(p, width, row);
    if (row.literal) Literal8(p + width - row.literal, row.literal, out);
    out.Escape(kEndOfLine);
}

// Absolute runs of an even count only: Pillow 9 drops the last pixel of an odd one. An odd
// piece ends in an encoded run of one pixel, which costs at most two bytes more.
template <class Sink>
void Literal4(const uint8_t* p, int32_t n, Sink& out) {
    while (n > 0) {
        int32_t piece = n > kMaxCount ? kAbsolutePiece4 : n;
        int32_t even = piece & ~1;
        if (even > 2) {
            out.Absolute4(p, even);
        } else if (even == 2) {
            out.Run(2, (uint32_t)(p[0] << 4) | p[1]);
        }
        if (piece & 1) out.Run(1, (uint32_t)(p[even] << 4));
        p += piece;
        n -= piece;
    }
}

// An RLE4 encoded run repeats the two indices of its byte in turn, so the run at x is as long
// as each pixel equals the one two before it.
template <class Sink>
void EncodeRow4(const uint8_t* p, int32_t width, Sink& out) {
    int32_t literal = 0;
    int32_t x = 0;
    while (x < width) {
        int32_t end = x + 2 < width ? x + 2 : width;
        while (end < width && p[end] == p[end - 2]) ++end;
        int32_t run = end - x;
        if (run < (literal ? kMinRun4InAbsolute : kMinRun4)) {
            ++literal;
            ++x;
            continue;
        }
        if (literal) {
            Literal4(p + x - literal, literal, out);
            literal = 0;
        }
        uint32_t pair = (uint32_t)(p[x] << 4) | p[x + 1];
        for (; run > kMaxCount; run -= kRunPiece4) out.Run(kRunPiece4, pair);
        out.Run((uint32_t)run, pair);
        x = end;
    }
    if (literal) Literal4(p + width - literal, literal, out);
    out.Escape(kEndOfLine);
}

template <int kBits, class Sink>
void EncodeStream(const RleSource& s, Sink& out) {
    const uint8_t* row = s.image;
    // No pixel costs more than two bytes (a run of one), the end of line two more, and a token
    // may store one byte past its end.
    int32_t worst = s.width < kStagingSize / 2 ? 2 * s.width + 3 : kStagingSize + 1;
    for (int32_t r = 0; r < s.height; ++r) {
        out.Row(worst, [&](auto& sink) {
            if (kBits == 8) {
                EncodeRow8(row, s.width, sink);
            } else {
                EncodeRow4(row, s.width, sink);
            }
        });
        if (r + 1 < s.height) row += s.imageStep;
    }
    out.Escape(kEndOfBitmap);
}

// Where a held absolute run's indices are: the offset of its two-byte header among the held
// tokens, and that of its first index from the image row the stream starts with.
struct Reference {
    uint32_t token;
    int32_t pixels;
};
static_assert(sizeof(Reference) == 8, "a reference is two 32-bit fields");

// An absolute run of this many stream bytes or more is held as its header and a reference,
// which take no more of the block than the run takes of the stream.
constexpr int32_t kMinReferenced = 2 + (int32_t)sizeof(Reference);

// What an encoder emits, held in one block (see RleHeld): tokens stored from `at` on, the
// references of long absolute runs stored below `references`.
struct Holder {
    static constexpr bool kCountsOnly = false;
    uint8_t* at;
    uint8_t* references;
    const uint8_t* block;
    const uint8_t* image;

    void Run(uint32_t count, uint32_t value) {
        at[0] = (uint8_t)count;
        at[1] = (uint8_t)value;
        at += 2;
    }
    void Escape(uint32_t code) { Run(0, code); }
    void Absolute8(const uint8_t* p, int32_t n) {
        if (2 + n < kMinReferenced) {
            Cursor cursor = {at};
            cursor.Absolute8(p, n);
            at = cursor.at;
        } else {
            Refer(p, n);
        }
    }
    void Absolute4(const uint8_t* p, int32_t n) {
        if (2 + n / 2 < kMinReferenced) {
            Cursor cursor = {at};
            cursor.Absolute4(p, n);
            at = cursor.at;
        } else {
            Refer(p, n);
        }
    }
    void Refer(const uint8_t* p, int32_t n) {
        Reference reference = {(uint32_t)(at - block), (int32_t)(p - image)};
        references -= sizeof reference;
        CopyBytes(references, &reference, sizeof reference);
        Run(0, (uint32_t)n);
    }
};

// Holds each row through a Holder of its own, kept in registers as the Writer's Cursor is.
struct Store {
    Holder holder;

    template <class Encode>
    void Row(int32_t, Encode&& encode) {
        Holder row = holder;
        encode(row);
        holder = row;
    }
    void Escape(uint32_t code) { holder.Escape(code); }
};

template <int kBits>
uint64_t Measure(const RleSource& source) {
    Counter counter;
    EncodeStream<kBits>(source, counter);
    return counter.bytes;
}

template <int kBits>
uint32_t Indices(int32_t count) {
    return WordAligned(kBits == 8 ? (uint32_t)count : (uint32_t)count / 2);
}

template <int kBits>
void Hold(const RleSource& source, RleHeld* held) {
    uint8_t* end = held->block + RleWorstLength(source);
    Store store = {{held->block, end, held->block, source.image}};
    EncodeStream<kBits>(source, store);
    held->tokens = (uint32_t)(store.holder.at - held->block);
    held->references = (uint32_t)(end - store.holder.references) / sizeof(Reference);
    held->length = held->tokens;
    for (const uint8_t* r = store.holder.references; r < end; r += sizeof(Reference)) {
        Reference reference;
        CopyBytes(&reference, r, sizeof reference);
        held->length += Indices<kBits>(held->block[reference.token + 1]);
    }
}

// The held tokens up to each reference, then the absolute run it names, in stream order
// (the first reference is the one nearest the block's end).
template <int kBits>
int32_t WriteHeld(HANDLE file, const RleSource& source, const RleHeld& held, uint8_t* staging) {
    Writer writer(file, staging);
    const uint8_t* r = held.block + RleWorstLength(source);
    uint32_t done = 0;
    for (uint32_t i = 0; i < held.references; ++i) {
        r -= sizeof(Reference);
        Reference reference;
        CopyBytes(&reference, r, sizeof reference);
        writer.Bytes(held.block + done, reference.token - done);
        int32_t count = held.block[reference.token + 1];
        if (kBits == 8) {
            writer.Absolute8(source.image + reference.pixels, count);
        } else {
            writer.Absolute4(source.image + reference.pixels, count);
        }
        done = reference.token + 2;
    }
    writer.Bytes(held.block + done, held.tokens - done);
    return writer.Finish();
}

template <int kBits>
int32_t Write(HANDLE file, const RleSource& source, uint8_t* staging) {
    Writer writer(file, staging);
    EncodeStream<kBits>(source, writer);
    return writer.Finish();
}

}  // namespace

uint64_t RleWorstLength(const RleSource& source) {
    return (uint64_t)source.height * (2 * (uint64_t)source.width + 2) + 2;
}

const RleEncoder kRle8Encoder = {Measure<8>, Hold<8>, WriteHeld<8>, Write<8>};
const RleEncoder kRle4Encoder = {Measure<4>, Hold<4>, WriteHeld<4>, Write<4>};

}  // namespace pixlet
