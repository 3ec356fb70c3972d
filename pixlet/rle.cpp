#include "rle.h"

#include "bmp_layout.h"
#include "pixlet.h"

namespace pixlet {

namespace {

// The stream through the staging buffer: whole staging buffers are read, and the few bytes
// of an escape or absolute run that straddle the end of one move to the front of the next.
struct RleStream {
    FileReader& reader;
    uint8_t* buffer;
    uint32_t at;
    uint32_t have;
    uint32_t left;  // bytes the stream may still read
    int32_t status;

    // Makes `need` bytes (at most 260) available at `at` if the stream holds them; returns how
    // many are, up to `need`.
    uint32_t Ensure(uint32_t need) {
        uint32_t ready = have - at;
        return ready >= need ? need : Refill(need);
    }

    uint32_t Refill(uint32_t need) {
        uint32_t ready = have - at;
        if (status != BMP_OK || reader.ended || left == 0) return ready < need ? ready : need;
        for (uint32_t i = 0; i < ready; ++i)
            buffer[i] = buffer[at + i];  // forward: no overlap harm
        uint32_t room = (uint32_t)kStagingSize - ready;
        uint32_t ask = room < left ? room : left;
        uint32_t got = 0;
        status = ReadBytes(reader, buffer + ready, ask, &got);
        left -= got;
        at = 0;
        have = ready + got;
        return have < need ? have : need;
    }
};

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
struct Cursor {
    uint8_t* row;
    int32_t x;
    int32_t y;

    void ClearRestOfRow(const RleTransfer& t) { ClearBytes(row + x, (uint32_t)(t.width - x)); }
    // Leaves this row and the `rows` - 1 rows after it cleared from x on and stands at the
    // start of the row `rows` on; false when that lies beyond the picture, which is then
    // cleared to its end.
    bool NextRows(const RleTransfer& t, int32_t rows) {
        ClearRestOfRow(t);
        x = 0;
        for (int32_t k = 1; k <= rows; ++k) {
            if (++y >= t.height) return false;
            row += t.imageStep;
            if (k < rows) ClearBytes(row, (uint32_t)t.width);
        }
        return true;
    }
    void ClearToEnd(const RleTransfer& t) { NextRows(t, t.height - y); }
};

}  // namespace

namespace {

template <bool nibbles>
int32_t DecodeStream(FileReader& reader, const RleTransfer& t) {
    RleStream s{reader, t.staging, 0, 0, t.limit ? t.limit : 0xFFFFFFFFu, BMP_OK};
    Cursor c{t.image, 0, 0};
    while (s.Ensure(2) == 2) {
        uint32_t count = s.buffer[s.at];
        uint32_t value = s.buffer[s.at + 1];
        s.at += 2;
        uint8_t* row = c.row;
        int32_t x = c.x;
        if (count != 0) {
            int32_t end = Clip(x + (int32_t)count, t.width);
            if (!nibbles && count <= (uint32_t)kBlock && t.width - x >= kBlock) {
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
        if (value == 0) {  // end of line
            if (!c.NextRows(t, 1)) return s.status;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta: right, then up (towards later rows)
            if (s.Ensure(2) < 2) break;
            int32_t right = s.buffer[s.at];
            uint32_t up = s.buffer[s.at + 1];
            s.at += 2;
            int32_t target = Clip(x + right, t.width);
            if (up > 0) {
                if (up >= (uint32_t)(t.height - c.y)) break;
                c.NextRows(t, (int32_t)up);
                x = 0;
            }
            ClearBytes(c.row + x, (uint32_t)(target - x));
            c.x = target;
        } else {  // absolute run of `value` pixels, padded to a whole 16-bit word
            uint32_t bytes = nibbles ? (value + 1) / 2 : value;
            uint32_t padded = bytes + (bytes & 1);
            uint32_t ready = s.Ensure(padded);
            uint32_t pixels = ready >= bytes ? value : (nibbles ? ready * 2 : ready);
            const uint8_t* p = s.buffer + s.at;
            int32_t end = Clip(x + (int32_t)pixels, t.width);
            if (!nibbles && pixels <= (uint32_t)kBlock && t.width - x >= kBlock &&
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
    return s.status;
}

}  // namespace

int32_t DecodeRle(FileReader& reader, const RleTransfer& t) {
    return t.bits == 4 ? DecodeStream<true>(reader, t) : DecodeStream<false>(reader, t);
}

}  // namespace pixlet
