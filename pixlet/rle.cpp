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
    uint32_t left;      // bytes the stream may still read
    int32_t status;

    // Makes `need` bytes (at most 260) available at `at` if the stream holds them; returns how
    // many are, up to `need`.
    uint32_t Ensure(uint32_t need) {
        uint32_t ready = have - at;
        if (ready >= need || status != BMP_OK || reader.ended || left == 0) {
            return ready < need ? ready : need;
        }
        for (uint32_t i = 0; i < ready; ++i) buffer[i] = buffer[at + i];  // forward: no overlap harm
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

inline int32_t Clip(int32_t x, int32_t width) {
    return x < width ? x : width;
}

}  // namespace

int32_t DecodeRle(FileReader& reader, const RleTransfer& t) {
    RleStream s{reader, t.staging, 0, 0, t.limit ? t.limit : 0xFFFFFFFFu, BMP_OK};
    uint8_t* row = t.image;
    int32_t x = 0, y = 0;
    const bool nibbles = t.bits == 4;
    while (s.Ensure(2) == 2) {
        uint32_t count = s.buffer[s.at];
        uint32_t value = s.buffer[s.at + 1];
        s.at += 2;
        if (count != 0) {
            int32_t end = Clip(x + (int32_t)count, t.width);
            if (!nibbles) {
                __builtin_memset(row + x, (int)value, (size_t)(end - x));
            } else {
                uint8_t pair[2] = {(uint8_t)(value >> 4), (uint8_t)(value & 15)};
                for (int32_t i = 0; x + i < end; ++i) row[x + i] = pair[i & 1];
            }
            x = end;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            if (++y >= t.height) break;
            row += t.imageStep;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta: right, then up (towards later rows)
            if (s.Ensure(2) < 2) break;
            x = Clip(x + s.buffer[s.at], t.width);
            uint32_t up = s.buffer[s.at + 1];
            s.at += 2;
            if (up >= (uint32_t)(t.height - y)) break;
            y += (int32_t)up;
            row += t.imageStep * (ptrdiff_t)up;
        } else {  // absolute run of `value` pixels, padded to a whole 16-bit word
            uint32_t bytes = nibbles ? (value + 1) / 2 : value;
            uint32_t padded = bytes + (bytes & 1);
            uint32_t ready = s.Ensure(padded);
            uint32_t pixels = ready >= bytes ? value : (nibbles ? ready * 2 : ready);
            const uint8_t* p = s.buffer + s.at;
            int32_t end = Clip(x + (int32_t)pixels, t.width);
            if (!nibbles) {
                __builtin_memcpy(row + x, p, (size_t)(end - x));
            } else {
                for (int32_t i = 0; x + i < end; ++i) {
                    uint32_t byte = p[i >> 1];
                    row[x + i] = (uint8_t)(i & 1 ? byte & 15 : byte >> 4);
                }
            }
            x = end;
            s.at += ready;
            if (ready < padded) break;
        }
    }
    return s.status;
}

}  // namespace pixlet
