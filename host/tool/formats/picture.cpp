/*
 * Vets picture sizes, allocates pixel buffers and converts between the five layouts. A reader
 * passes the size from its header to CheckSize and calls Allocate only when the answer is empty,
 * since Allocate checks nothing itself. The conversions leave their source as it is and return new
 * buffers with rows packed without padding. They trust width, height, layout and palette to agree
 * with the pixels, and palette indices are not checked.
 */
#include "picture.h"

#include <cstdio>

namespace pxtool {

std::size_t Picture::SamplesPerPixel() const {
    switch (layout) {
        case Layout::kGrey:
        case Layout::kPalette:
            return 1;
        case Layout::kGreyAlpha:
            return 2;
        case Layout::kRgb:
            return 3;
        case Layout::kRgba:
            return 4;
    }
    // Reached only if layout holds a value outside the enum.
    return 4;
}

bool Picture::HasAlpha() const {
    if (layout == Layout::kGreyAlpha || layout == Layout::kRgba) return true;
    if (layout != Layout::kPalette) return false;
    // Looks at the entries, not the pixels, so a transparent entry counts even when no pixel uses
    // it.
    for (const Colour& c : palette) {
        if (c.a != 255) return true;
    }
    return false;
}

void Picture::Allocate(int32_t w, int32_t h, Layout l) {
    width = w;
    height = h;
    layout = l;
    // RowBytes() depends on width and layout, so both must be set first: 3 x 2 in kRgb gives 9 * 2
    // = 18 bytes, all zero. The palette is left as it was.
    pixels.assign(RowBytes() * std::size_t(h), 0);
}

std::string CheckSize(uint64_t width, uint64_t height, const ReadLimits& limits) {
    char why[160];
    // Zero is refused first because the checks below divide by height; the upper bound lets
    // callers cast both sides to int32_t.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
        std::snprintf(why, sizeof why, "impossible size %llux%llu", (unsigned long long)width,
                      (unsigned long long)height);
        return why;
    }
    // Dividing avoids a product that could overflow. With a cap of 16384 * 16384 and height 16384
    // the quotient is 16384, so width 16385 is refused.
    if (limits.maxPixels != 0 && width > limits.maxPixels / height) {
        return TooManyPixels(width, height, limits.maxPixels);
    }
    // Counts four bytes a pixel, the largest layout, whatever the picture's own. With a 32-bit
    // size_t, height 32768 allows widths up to 16383.
    if (width > (SIZE_MAX / 2) / 4 / height) {
        std::snprintf(why, sizeof why, "%llux%llu pixels do not fit in memory",
                      (unsigned long long)width, (unsigned long long)height);
        return why;
    }
    return std::string();
}

std::string TooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels) {
    return std::to_string(width) + " \u00D7 " + std::to_string(height) +
           " pixels, more than the limit of " + std::to_string(maxPixels) +
           " (--max-pixels N sets it, 0 for none)";
}

std::vector<uint8_t> ToRgba(const Picture& picture) {
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    std::vector<uint8_t> out(count * 4);
    const uint8_t* p = picture.pixels.data();
    uint8_t* o = out.data();
    switch (picture.layout) {
        case Layout::kGrey:
            for (std::size_t i = 0; i < count; ++i, o += 4) o[0] = o[1] = o[2] = p[i], o[3] = 255;
            break;
        case Layout::kGreyAlpha:
            for (std::size_t i = 0; i < count; ++i, o += 4, p += 2) {
                o[0] = o[1] = o[2] = p[0], o[3] = p[1];
            }
            break;
        case Layout::kRgb:
            for (std::size_t i = 0; i < count; ++i, o += 4, p += 3) {
                o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255;
            }
            break;
        case Layout::kRgba:
            out.assign(p, p + count * 4);
            break;
        case Layout::kPalette:
            for (std::size_t i = 0; i < count; ++i, o += 4) {
                // Relies on every index being below palette.size().
                const Colour& c = picture.palette[p[i]];
                o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = c.a;
            }
            break;
    }
    return out;
}

std::vector<uint8_t> ToRgb(const Picture& picture) {
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    if (picture.layout == Layout::kRgb) return picture.pixels;
    std::vector<uint8_t> out(count * 3);
    // The step passes over alpha, which is not copied: 2 bytes for kGreyAlpha, 4 for kRgba.
    const std::size_t step = picture.SamplesPerPixel();
    const uint8_t* p = picture.pixels.data();
    uint8_t* o = out.data();
    for (std::size_t i = 0; i < count; ++i, o += 3, p += step) {
        switch (picture.layout) {
            case Layout::kGrey:
            case Layout::kGreyAlpha:
                o[0] = o[1] = o[2] = p[0];
                break;
            case Layout::kRgb:
            case Layout::kRgba:
                o[0] = p[0], o[1] = p[1], o[2] = p[2];
                break;
            case Layout::kPalette: {
                const Colour& c = picture.palette[p[0]];
                o[0] = c.r, o[1] = c.g, o[2] = c.b;
                break;
            }
        }
    }
    return out;
}

std::vector<uint8_t> ToGrey(const Picture& picture) {
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    std::vector<uint8_t> out(count);
    const std::size_t step = picture.SamplesPerPixel();
    const uint8_t* p = picture.pixels.data();
    if (picture.layout == Layout::kPalette) {
        // Luma is worked out once an entry rather than once a pixel; pure red gives (76245 + 500)
        // / 1000 = 76. The table holds the 256 entries a palette may have at most.
        uint8_t grey[256] = {};
        for (std::size_t i = 0; i < picture.palette.size(); ++i) {
            const Colour& c = picture.palette[i];
            grey[i] = Luma601(c.r, c.g, c.b);
        }
        for (std::size_t i = 0; i < count; ++i) out[i] = grey[p[i]];
        return out;
    }
    const bool grey = picture.layout == Layout::kGrey || picture.layout == Layout::kGreyAlpha;
    for (std::size_t i = 0; i < count; ++i, p += step)
        out[i] = grey ? p[0] : Luma601(p[0], p[1], p[2]);
    return out;
}

Picture WithoutAlpha(const Picture& picture) {
    Picture out;
    // The kGreyAlpha and kRgba cases fill in only layout and pixels, so the size is set here.
    out.width = picture.width;
    out.height = picture.height;
    switch (picture.layout) {
        case Layout::kGrey:
        case Layout::kRgb:
            return picture;
        case Layout::kPalette:
            out = picture;
            // Indices stay valid because no entry is removed, even if two now hold the same
            // colour.
            for (Colour& c : out.palette) c.a = 255;
            return out;
        case Layout::kGreyAlpha:
            out.layout = Layout::kGrey;
            // For this layout ToGrey copies the first sample of each pair, so the grey values are
            // unchanged and not blended with any background.
            out.pixels = ToGrey(picture);
            return out;
        case Layout::kRgba:
            out.layout = Layout::kRgb;
            out.pixels = ToRgb(picture);
            return out;
    }
    return out;
}

}  // namespace pxtool
