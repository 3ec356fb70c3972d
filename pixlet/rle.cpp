#include "rle.h"

#include "bmp_layout.h"
#include "pixlet.h"

namespace pixlet {

namespace {

inline int32_t Clip(int32_t x, int32_t width) { return x < width ? x : width; }

// An RLE8 run or absolute run of up to kBlock pixels is stored as one block of kBlock bytes
// when the row has room for it, so that no loop runs as long as the run (a branch that the
// processor cannot predict for every run). The block's bytes past the run are overwritten by
// the next run or cleared with the rest of the row.
constexpr int32_t kBlock = 16;

inline void Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

inline void FillBlock(uint8_t* target, uint8_t value) {
    uint32_t four = value * 0x01010101u;
    for (int i = 0; i < kBlock; i += 4) Store32(target + i, four);
}

inline void CopyBlock(uint8_t* target, const uint8_t* source) {
    __builtin_memcpy(target, source, kBlock);
}

// Where the stream writes next. Pixels before it (earlier rows, and this row up to x) are
// final; the decoder clears whatever it passes over without setting, so the pixel buffer
// needs no clearing beforehand.
// x counts pixels of kSize bytes.
template <int kSize>
struct Cursor {
    uint8_t* row;
    int32_t x;
    int32_t y;

    void ClearRestOfRow(const StreamTransfer& t) {
        ClearBytes(row + x * kSize, (uint32_t)((t.width - x) * kSize));
    }
    // Leaves this row and the `rows` - 1 rows after it cleared from x on and stands at the
    // start of the row `rows` on; false when that lies beyond the picture, which is then
    // cleared to its end.
    bool NextRows(const StreamTransfer& t, int32_t rows) {
        ClearRestOfRow(t);
        x = 0;
        for (int32_t k = 1; k <= rows; ++k) {
            if (++y >= t.height) return false;
            row += t.imageStep;
            if (k < rows) ClearBytes(row, (uint32_t)(t.width * kSize));
        }
        return true;
    }
    void ClearToEnd(const StreamTransfer& t) { NextRows(t, t.height - y); }
};

}  // namespace

namespace {

// An RLE24 run: the count, then the pixel's three bytes.
inline void FillPixels24(uint8_t* row, int32_t from, int32_t to, const uint8_t* pixel) {
    for (int32_t i = from; i < to; ++i) CopyBytes(row + 3 * i, pixel, 3);
}

// kBits 8 and 4 give palette indices, 24 pixels of three bytes.
template <int kBits>
int32_t DecodeStream(FileReader& reader, const StreamTransfer& t) {
    constexpr bool nibbles = kBits == 4;
    constexpr bool triples = kBits == 24;
    constexpr int kSize = triples ? 3 : 1;
    StreamReader s{reader, t.staging, 0, 0, t.limit ? t.limit : 0xFFFFFFFFu, BMP_OK};
    Cursor<kSize> c{t.image, 0, 0};
    bool cut = true;  // the stream ran out before its end of bitmap
    while (s.Ensure(2) == 2) {
        uint32_t count = s.buffer[s.at];
        uint32_t value = s.buffer[s.at + 1];
        uint8_t* row = c.row;
        int32_t x = c.x;
        if (count != 0) {
            if (triples && s.Ensure(4) < 4) break;
            const uint8_t* pixel = s.buffer + s.at + 1;
            s.at += triples ? 4 : 2;
            int32_t end = Clip(x + (int32_t)count, t.width);
            if (triples) {
                FillPixels24(row, x, end, pixel);
            } else if (!nibbles && count <= (uint32_t)kBlock && t.width - x >= kBlock) {
                FillBlock(row + x, (uint8_t)value);
            } else if (!nibbles) {
                for (int32_t i = x; i < end; ++i) row[i] = (uint8_t)value;
            } else {
                uint8_t pair[2] = {(uint8_t)(value >> 4), (uint8_t)(value & 15)};
                for (int32_t i = 0; x + i < end; ++i) row[x + i] = pair[i & 1];
            }
            c.x = end;
            continue;
        }
        s.at += 2;
        if (value == 0) {  // end of line
            if (!c.NextRows(t, 1)) return s.status;
        } else if (value == 1) {  // end of bitmap
            cut = false;
            break;
        } else if (value == 2) {  // delta: right, then up (towards later rows)
            if (s.Ensure(2) < 2) break;
            int32_t right = s.buffer[s.at];
            uint32_t up = s.buffer[s.at + 1];
            s.at += 2;
            int32_t target = Clip(x + right, t.width);
            if (up > 0) {
                if (up >= (uint32_t)(t.height - c.y)) {
                    cut = false;
                    break;
                }
                c.NextRows(t, (int32_t)up);
                x = 0;
            }
            ClearBytes(c.row + x * kSize, (uint32_t)((target - x) * kSize));
            c.x = target;
        } else {  // absolute run of `value` pixels, padded to a whole 16-bit word
            uint32_t bytes = nibbles ? (value + 1) / 2 : value * kSize;
            uint32_t padded = bytes + (bytes & 1);
            uint32_t ready = s.Ensure(padded);
            uint32_t pixels = ready >= bytes ? value : (nibbles ? ready * 2 : ready / kSize);
            const uint8_t* p = s.buffer + s.at;
            int32_t end = Clip(x + (int32_t)pixels, t.width);
            if (triples) {
                if (end > x) CopyBytes(row + 3 * x, p, (uint32_t)(3 * (end - x)));
            } else if (!nibbles && pixels <= (uint32_t)kBlock && t.width - x >= kBlock &&
                       s.have - s.at >= (uint32_t)kBlock) {
                CopyBlock(row + x, p);
            } else if (!nibbles) {
                for (int32_t i = x; i < end; ++i) row[i] = p[i - x];
            } else {
                for (int32_t i = 0; x + i < end; ++i) {
                    uint32_t byte = p[i >> 1];
                    row[x + i] = (uint8_t)(i & 1 ? byte & 15 : byte >> 4);
                }
            }
            c.x = end;
            s.at += ready;
            if (ready < padded) break;
        }
    }
    c.ClearToEnd(t);
    if (s.status != BMP_OK) return s.status;
    return cut && t.checkLength ? BMP_ERR_READ : BMP_OK;
}

}  // namespace

int32_t DecodeRle(FileReader& reader, const StreamTransfer& t) {
    switch (t.bits) {
        case 4:
            return DecodeStream<4>(reader, t);
        case 24:
            return DecodeStream<24>(reader, t);
        default:
            return DecodeStream<8>(reader, t);
    }
}

}  // namespace pixlet
