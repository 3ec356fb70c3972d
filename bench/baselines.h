// The baselines that need no codec: the same bytes moved in the same chunks as the codec
// moves them (whole file rows through a 51,200-byte staging buffer, one read or write per
// chunk), with the rows copied as they are. The image is top-down, as the codec's flip
// option pairs it with a standard file: the first stored file row is the last image row.
#ifndef PIXLET_BENCH_BASELINES_H
#define PIXLET_BENCH_BASELINES_H

#include <stdint.h>

#include "bmp_files.h"

namespace bench {

// Reads a file that MakeInputFile (or MakeInput32, MakeInput32Alpha) wrote with layout `l` into a
// new zero-filled buffer of l.rowBytes x l.height (free it with FreeZeroed). At 8 bits `palette`
// receives the 256 entries as red, green, blue. nullptr when the file cannot be read.
uint8_t* LimitLoad(const char* path, const Layout& l, uint8_t palette[768]);

// Writes the headers, the palette when `palette` (red, green, blue) is given, then the rows
// of `image`, each l.rowBytes long and padded with zeros to l.stride. False on failure.
// Reads a file of `fileBytes` in staging-sized chunks and copies each into a zeroed buffer of
// `pixelBytes` (as far as it reaches): the least a load of a compressed file can do.
bool LimitReadFile(const char* path, size_t fileBytes, size_t pixelBytes);

// With `streamed` the rows of that picture (`streamedRowBytes` each, l.height of them) are read
// as well, in the same reverse order, a byte per cache line: the least a save that packs them
// does, the packing left out.
bool LimitSave(const char* path, const WriterHeaders& headers, const uint8_t* palette,
               const uint8_t* image, const Layout& l, const uint8_t* streamed = nullptr,
               int32_t streamedRowBytes = 0);

}  // namespace bench

#endif  // PIXLET_BENCH_BASELINES_H
