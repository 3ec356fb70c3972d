// WebP through libwebp: still pictures (an animation is refused with its reason).
#include <webp/decode.h>
#include <webp/encode.h>

#include <new>

#include "formats.h"

namespace pxtool {

namespace {

// Words for the status WebPGetFeatures returns; any code not listed gets the general sentence at
// the end.
const char* StatusWords(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "not enough memory";
        case VP8_STATUS_INVALID_PARAM:
            return "an invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "the picture data is damaged";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "a feature libwebp does not read";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the file ends inside the picture";
        default:
            return "libwebp could not read it";
    }
}

}  // namespace

// Reads the header first, then lets libwebp decode straight into the picture's own buffer.
// Animations and sizes beyond the limits are refused before that buffer is allocated.
bool ReadWebp(const uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
              std::string& why) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        why = StatusWords(status);
        return false;
    }
    if (features.has_animation) {
        why = "an animated WebP (only still pictures are read)";
        return false;
    }
    why = CheckSize(uint64_t(features.width), uint64_t(features.height), limits);
    if (!why.empty()) return false;
    try {
        picture.Allocate(features.width, features.height,
                         features.has_alpha ? Layout::kRgba : Layout::kRgb);
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
        return false;
    }
    const int stride = int(picture.RowBytes());
    uint8_t* into = picture.pixels.data();
    const std::size_t bytes = picture.pixels.size();
    // The same has_alpha chose the layout above, so the decoder's 4 or 3 bytes per pixel agree
    // with the stride. Changing one choice without the other would break the rows.
    const uint8_t* done = features.has_alpha ? WebPDecodeRGBAInto(data, size, into, bytes, stride)
                                             : WebPDecodeRGBInto(data, size, into, bytes, stride);
    if (done == nullptr) {
        why = "the picture data is damaged or cut short";
        // Some rows may already be decoded, so the picture is emptied rather than left half
        // filled.
        picture = Picture{};
        return false;
    }
    return true;
}

// Grey and palette pictures are expanded first, because the libwebp calls used here take only RGB
// or RGBA samples.
bool WriteWebp(const Picture& picture, const WriteOptions& options, std::vector<uint8_t>& out,
               std::string& why) {
    const bool alpha = picture.HasAlpha();
    const std::vector<uint8_t> samples = alpha ? ToRgba(picture) : ToRgb(picture);
    const int stride = picture.width * (alpha ? 4 : 3);
    // A negative quality means none was given and becomes 75. The lossless calls do not use it.
    const float quality = options.quality >= 0 ? float(options.quality) : 75.0f;
    uint8_t* encoded = nullptr;
    std::size_t length = 0;
    if (options.lossless) {
        length = alpha ? WebPEncodeLosslessRGBA(samples.data(), picture.width, picture.height,
                                                stride, &encoded)
                       : WebPEncodeLosslessRGB(samples.data(), picture.width, picture.height,
                                               stride, &encoded);
    } else {
        length = alpha ? WebPEncodeRGBA(samples.data(), picture.width, picture.height, stride,
                                        quality, &encoded)
                       : WebPEncodeRGB(samples.data(), picture.width, picture.height, stride,
                                       quality, &encoded);
    }
    // All four encoders return 0 on failure without saying why, so the reason is worked out from
    // the size: a side of 16384 is one pixel too many.
    if (length == 0) {
        why = picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION
                  ? "WebP holds at most 16383 pixels a side"
                  : "libwebp could not write it";
        // The pointer started as null, which WebPFree accepts, so this holds even when nothing was
        // allocated.
        WebPFree(encoded);
        return false;
    }
    // The bytes are copied because libwebp's buffer has to go back through WebPFree and cannot be
    // handed to the vector.
    out.assign(encoded, encoded + length);
    WebPFree(encoded);
    return true;
}

}  // namespace pxtool
