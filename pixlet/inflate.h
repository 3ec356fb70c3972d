// A zlib stream (RFC 1950) of deflate data (RFC 1951) decoded in one pass: stored, fixed and
// dynamic blocks, with table-driven Huffman decoding. The compressed bytes are pulled from a
// source piece by piece and the decoded bytes pushed to a sink in spans, so neither side needs
// the whole stream in memory.
#ifndef PIXLET_INFLATE_H
#define PIXLET_INFLATE_H

#include <stdint.h>

namespace pixlet {

// Hands out the stream's next piece: sets `*data` and `*count`; a count of 0 means the stream
// has no more bytes. Returns BMP_OK, or a status that ends the decoding with that status.
typedef int32_t (*InflateSourceNext)(void* context, const uint8_t** data, uint32_t* count);

// Takes `count` decoded bytes that follow the ones taken before. Returns BMP_OK, or a status
// that ends the decoding with that status.
typedef int32_t (*InflateSinkTake)(void* context, const uint8_t* data, uint32_t count);

struct InflateSource {
    InflateSourceNext next;
    void* context;
};

struct InflateSink {
    InflateSinkTake take;
    void* context;
};

// The decoder's own result for a stream whose bytes run out before its end: every byte the
// sink took before that came from the stream's real bits.
constexpr int32_t kErrStreamEnded = -1;

// Working memory of one decoding: the 32 KB window with room to gather output in, and the
// decoding tables. The caller provides it (4-byte aligned); its contents do not matter.
constexpr uint32_t kInflateWorkSize = 192 * 1024;

// Decodes one zlib stream from `source` into `sink`. Checks the header (method 8, a window of
// at most 32 KB, the check bits; a preset dictionary is refused), every block and code, that
// no distance reaches before the stream's start, and the Adler-32 of the output. Returns
// BMP_OK; BMP_ERR_FORMAT for a stream that breaks the format; kErrStreamEnded; or what the
// source or sink returned. Bytes after the stream's end are left unread in the piece.
int32_t InflateZlib(const InflateSource& source, const InflateSink& sink, void* work);

}  // namespace pixlet

#endif  // PIXLET_INFLATE_H
