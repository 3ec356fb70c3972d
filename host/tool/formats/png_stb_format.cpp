// PNG for pxwin: stb_image_write with zlib's deflate, which compresses faster and better than
// stb's own. Grey, grey+alpha, RGB and RGBA; a palette picture is written as RGB(A).
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <exception>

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

// What stb_image_write hands over, kept without letting an exception pass through its code.
struct PngSink {
    std::vector<uint8_t>* bytes;
    bool full = false;
};

void AppendBytes(void* context, void* data, int size) {
    auto* sink = static_cast<PngSink*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    try {
        sink->bytes->insert(sink->bytes->end(), bytes, bytes + size);
    } catch (const std::exception&) {
        sink->full = true;
    }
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
    // stb_image_write counts the filtered rows, a filter byte each, in an int.
    if ((uint64_t(picture.width) * channels + 1) * uint64_t(picture.height) > uint64_t(INT_MAX)) {
        why = "too large for the PNG writer";
        return false;
    }
    stbi_write_png_compression_level = options.compression;
    out.clear();
    PngSink sink{&out};
    // stb_image_write fails only when an allocation does.
    if (!stbi_write_png_to_func(AppendBytes, &sink, picture.width, picture.height, channels,
                                samples, picture.width * channels) ||
        sink.full) {
        out.clear();
        why = "not enough memory for the PNG writer";
        return false;
    }
    return true;
}

}  // namespace pxtool
