// PNG for pxwin: stb_image_write with zlib's deflate, which compresses faster and better than
// stb's own. Grey, grey+alpha, RGB and RGBA; a palette picture is written as RGB(A).
#include <zlib.h>

#include "formats.h"

#define STBIW_ZLIB_COMPRESS StbiwZlibCompress
namespace {
unsigned char* StbiwZlibCompress(unsigned char* data, int size, int* outSize, int quality);
}
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#  pragma GCC diagnostic ignored "-Wunused-function"
#  pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

namespace {

// The buffer is released with STBIW_FREE, which is free().
unsigned char* StbiwZlibCompress(unsigned char* data, int size, int* outSize, int quality) {
    uLongf bound = compressBound(uLong(size));
    unsigned char* out = static_cast<unsigned char*>(STBIW_MALLOC(bound));
    if (out == nullptr) return nullptr;
    const int level = quality < 0 ? Z_DEFAULT_COMPRESSION : (quality > 9 ? 9 : quality);
    if (compress2(out, &bound, data, uLong(size), level) != Z_OK) {
        STBIW_FREE(out);
        return nullptr;
    }
    *outSize = int(bound);
    return out;
}

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

namespace pxtool {

bool WritePngStb(const Picture& picture, const WriteOptions& options, std::vector<uint8_t>& out,
                 std::string& why) {
    std::vector<uint8_t> converted;
    const uint8_t* samples = picture.pixels.data();
    int channels = int(picture.SamplesPerPixel());
    if (picture.layout == Layout::kPalette) {
        channels = picture.HasAlpha() ? 4 : 3;
        converted = channels == 4 ? ToRgba(picture) : ToRgb(picture);
        samples = converted.data();
    }
    stbi_write_png_compression_level = options.compression;
    out.clear();
    if (!stbi_write_png_to_func(AppendBytes, &out, picture.width, picture.height, channels, samples,
                                picture.width * channels)) {
        out.clear();
        why = "the PNG writer failed";
        return false;
    }
    return true;
}

}  // namespace pxtool
