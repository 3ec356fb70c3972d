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
constexpr int32_t kRunPiece = 254;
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
    uint64_t bytes = 0;

    void Run(uint32_t, uint32_t) { bytes += 2; }
    void Escape(uint32_t) { bytes += 2; }
    void Absolute8(const uint8_t*, int32_t n) { bytes += 2 + WordAligned((uint32_t)n); }
    void Absolute4(const uint8_t*, int32_t n) { bytes += 2 + WordAligned((uint32_t)n / 2); }
};

// What an encoder emits, gathered in the staging buffer and written whenever the next token
// might not fit. After a failed write nothing more is written.
class Writer {
public:
    Writer(HANDLE file, uint8_t* buffer) : file_(file), buffer_(buffer) {}

    void Run(uint32_t count, uint32_t value) {
        uint8_t* d = Room(2);
        d[0] = (uint8_t)count;
        d[1] = (uint8_t)value;
        used_ += 2;
    }
    void Escape(uint32_t code) { Run(0, code); }
    void Absolute8(const uint8_t* p, int32_t n) {
        uint8_t* d = Room(kMaxToken);
        d[0] = 0;
        d[1] = (uint8_t)n;
        CopyBytes(d + 2, p, (uint32_t)n);
        d[2 + n] = 0;  // the pad byte, kept only when n is odd
        used_ += 2 + (int32_t)WordAligned((uint32_t)n);
    }
    void Absolute4(const uint8_t* p, int32_t n) {  // n is even
        uint8_t* d = Room(kMaxToken);
        d[0] = 0;
        d[1] = (uint8_t)n;
        int32_t bytes = n / 2;
        for (int32_t i = 0; i < n; i += 2) d[2 + i / 2] = (uint8_t)((p[i] << 4) | p[i + 1]);
        d[2 + bytes] = 0;  // the pad byte, kept only when the byte count is odd
        used_ += 2 + (int32_t)WordAligned((uint32_t)bytes);
    }
    int32_t Finish() {
        Flush();
        return status_;
    }

private:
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
        int32_t piece = n > kMaxCount ? kAbsolutePiece8 : n;
        if (piece >= kMinAbsolute) {
            out.Absolute8(p, piece);
        } else {
            for (int32_t i = 0; i < piece; ++i) out.Run(1, p[i]);
        }
        p += piece;
        n -= piece;
    }
}

// Repeats of two or more pixels are encoded runs; the single pixels between them gather into
// absolute runs. Each token costs at most what encoded runs alone spend on the same pixels.
template <class Sink>
void EncodeRow8(const uint8_t* p, int32_t width, Sink& out) {
    int32_t literal = 0;  // single pixels just before x, not yet emitted
    int32_t x = 0;
    while (x < width) {
        uint8_t v = p[x];
        int32_t end = x + 1;
        while (end < width && p[end] == v) ++end;
        int32_t run = end - x;
        x = end;
        if (run == 1) {
            ++literal;
            continue;
        }
        if (literal) {
            Literal8(p + end - run - literal, literal, out);
            literal = 0;
        }
        for (; run > kMaxCount; run -= kRunPiece) out.Run(kRunPiece, v);
        out.Run((uint32_t)run, v);
    }
    if (literal) Literal8(p + width - literal, literal, out);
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
        for (; run > kMaxCount; run -= kRunPiece) out.Run(kRunPiece, pair);
        out.Run((uint32_t)run, pair);
        x = end;
    }
    if (literal) Literal4(p + width - literal, literal, out);
    out.Escape(kEndOfLine);
}

template <int kBits, class Sink>
void EncodeStream(const RleSource& s, Sink& out) {
    const uint8_t* row = s.image;
    for (int32_t r = 0; r < s.height; ++r) {
        if (kBits == 8) {
            EncodeRow8(row, s.width, out);
        } else {
            EncodeRow4(row, s.width, out);
        }
        if (r + 1 < s.height) row += s.imageStep;
    }
    out.Escape(kEndOfBitmap);
}

template <int kBits>
uint64_t Measure(const RleSource& source) {
    Counter counter;
    EncodeStream<kBits>(source, counter);
    return counter.bytes;
}

template <int kBits>
int32_t Write(HANDLE file, const RleSource& source, uint8_t* staging) {
    Writer writer(file, staging);
    EncodeStream<kBits>(source, writer);
    return writer.Finish();
}

}  // namespace

const RleEncoder kRle8Encoder = {Measure<8>, Write<8>};
const RleEncoder kRle4Encoder = {Measure<4>, Write<4>};

}  // namespace pixlet
