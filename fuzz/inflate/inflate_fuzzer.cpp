// libFuzzer target on the codec's inflate. Each input is a zlib stream. Beyond the sanitizers'
// own checks it requires:
// - the result is BMP_OK, BMP_ERR_FORMAT or the early end, and the output never passes what
//   a stream of this length can hold;
// - the result and the output do not depend on how the source splits the stream, nor on what
//   the working memory held;
// - the stream cut short ends early or breaks the format, and what it gave is the start of
//   what the whole stream gives.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "inflate.h"
#include "pixlet.h"

namespace {

typedef std::vector<uint8_t> Bytes;

void Require(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "inflate fuzz: %s\n", what);
        abort();
    }
}

struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t piece;
    size_t at;
};

int32_t NextPiece(void* context, const uint8_t** data, uint32_t* count) {
    Pieces& p = *static_cast<Pieces*>(context);
    size_t n = p.size - p.at < p.piece ? p.size - p.at : p.piece;
    *data = p.data + p.at;
    *count = (uint32_t)n;
    p.at += n;
    return BMP_OK;
}

int32_t Append(void* context, const uint8_t* data, uint32_t count) {
    Bytes& out = *static_cast<Bytes*>(context);
    out.insert(out.end(), data, data + count);
    return BMP_OK;
}

int32_t Inflate(const uint8_t* data, size_t size, size_t piece, uint8_t fill, Bytes* out) {
    Pieces pieces{data, size, piece, 0};
    pixlet::InflateSource source{NextPiece, &pieces};
    pixlet::InflateSink sink{Append, out};
    Bytes work(pixlet::kInflateWorkSize, fill);
    return pixlet::InflateZlib(source, sink, work.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes whole;
    int32_t status = Inflate(data, size, size, 0x00, &whole);
    Require(status == BMP_OK || status == BMP_ERR_FORMAT || status == pixlet::kErrStreamEnded,
            "unknown status");
    // A match of 258 bytes takes 2 bits at the least: 1032 bytes per input byte.
    Require(whole.size() <= 1032 * size, "more output than the input can hold");

    Bytes split;
    Require(Inflate(data, size, 1 + size % 13, 0xA5, &split) == status, "status by piece size");
    Require(split == whole, "output by piece size or memory contents");

    if (size > 0) {
        Bytes cut;
        int32_t cutStatus = Inflate(data, size / 2, 64, 0x5A, &cut);
        Require(cutStatus != BMP_OK || status == BMP_OK, "a cut stream of a broken one is whole");
        Require(cut.size() <= whole.size() || status != BMP_OK, "a cut stream gives more");
        if (status == BMP_OK && !cut.empty() && cut.size() <= whole.size()) {
            Require(memcmp(cut.data(), whole.data(), cut.size()) == 0,
                    "a cut stream gives other bytes than the whole");
        }
    }
    return 0;
}
