// stb_image_write's PNG writer (Debian's libstb-dev), for the embedded PNG input. Its own
// compressor writes fixed codes only; zlib's, which Pillow and libpng use, writes the dynamic
// blocks that PNG files usually hold, so the writer is given that one.
#include <stdlib.h>
#include <zlib.h>

static unsigned char* ZlibCompress(unsigned char* data, int size, int* outSize, int quality) {
    (void)quality;
    uLongf length = compressBound((uLong)size);
    unsigned char* out = (unsigned char*)malloc(length);
    if (!out || compress2(out, &length, data, (uLong)size, Z_DEFAULT_COMPRESSION) != Z_OK) {
        free(out);
        return nullptr;
    }
    *outSize = (int)length;
    return out;
}

#define STBIW_ZLIB_COMPRESS ZlibCompress
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
