/*
 * Converts between the plug-in's BMPImage and the tool's Picture, which differ in row order and in
 * the order of colour bytes. PictureOfBmp handles the loading side. For saving, OwnBmpDepth picks
 * a depth and HandOver chooses one of three fillers by depth and layout: palette indices, a kRgb
 * buffer converted in place, or a copy made through RGBA. The fillers set the pixels and the
 * source depth; HandOver then adds the sizes, the pixel pointer and the target. Rows are packed
 * without padding on both sides.
 */
#include "bmp_bridge.h"

#include <cstring>
#include <utility>

#include "quantise.h"

namespace pxtool {

namespace {

// Fills a palette-image hand-over from a kPalette picture whose entries are at most 256.
void PaletteImage(const Picture& p, BmpHandOver& out) {
    // One byte per pixel, whatever the target depth: at 1 or 4 bits the source image still says 8,
    // and only the target carries the smaller number.
    const std::size_t width = std::size_t(p.width);
    out.pixels.resize(width * std::size_t(p.height));
    for (int32_t y = 0; y < p.height; ++y) {
        std::memcpy(&out.pixels[std::size_t(p.height - 1 - y) * width], p.Row(y), width);
    }
    // Entries past the end of the picture's palette keep the zeros that HandOver put there by
    // resetting `out`.
    for (std::size_t i = 0; i < p.palette.size() && i < 256; ++i) {
        out.image.palette[3 * i] = p.palette[i].r;
        out.image.palette[3 * i + 1] = p.palette[i].g;
        out.image.palette[3 * i + 2] = p.palette[i].b;
    }
    out.image.bitsPerPixel = 8;
}

// Takes a kRgb picture's own buffer for a 24-bit hand-over, its rows reversed in place and
// red and blue traded unless `redFirst`, in one pass: no second buffer for the common case.
void TakeRgb(Picture& p, bool redFirst, BmpHandOver& out) {
    const std::size_t rowBytes = p.RowBytes();
    // `convert` needs separate buffers, since trading red and blue within one row would overwrite
    // a byte before it is read. The saved row provides that: with 5 rows, 0 and 4 then 1 and 3
    // change places, and row 2 goes through `keep` on its own.
    std::vector<uint8_t> keep(rowBytes);
    auto convert = [&](uint8_t* to, const uint8_t* from) {
        if (redFirst) {
            std::memcpy(to, from, rowBytes);
            return;
        }
        for (std::size_t i = 0; i < rowBytes; i += 3) {
            to[i] = from[i + 2], to[i + 1] = from[i + 1], to[i + 2] = from[i];
        }
    };
    int32_t top = 0, bottom = p.height - 1;
    for (; top < bottom; ++top, --bottom) {
        std::memcpy(keep.data(), p.Row(top), rowBytes);
        convert(p.Row(top), p.Row(bottom));
        convert(p.Row(bottom), keep.data());
    }
    if (top == bottom) {  // the middle row of an odd height
        std::memcpy(keep.data(), p.Row(top), rowBytes);
        convert(p.Row(top), keep.data());
    }
    out.pixels = std::move(p.pixels);
    // The picture now has no size either, so callers must take its width and height beforehand.
    p = Picture{};
    out.image.bitsPerPixel = 24;
}

// Fills a 24- or 32-bit hand-over; `order` gives where red, green, blue (and alpha) go.
void ColourImage(const Picture& p, int bytes, const int (&order)[4], BmpHandOver& out) {
    // An RGBA picture is read where it lies; the others are converted first, and `converted` has
    // to outlive the reference to it.
    const std::vector<uint8_t> converted = p.layout == Layout::kRgba ? std::vector<uint8_t>()
                                                                     : ToRgba(p);
    const std::vector<uint8_t>& rgba = p.layout == Layout::kRgba ? p.pixels : converted;
    const std::size_t width = std::size_t(p.width);
    out.pixels.resize(width * std::size_t(p.height) * std::size_t(bytes));
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t* from = &rgba[std::size_t(y) * width * 4];
        uint8_t* to = &out.pixels[std::size_t(p.height - 1 - y) * width * std::size_t(bytes)];
        for (std::size_t x = 0; x < width; ++x, from += 4, to += bytes) {
            // order[c] is the target byte of source channel c: {2, 1, 0, 3} puts red in byte 2 and
            // blue in byte 0. With 3 bytes the loop ends before alpha, which is dropped without
            // blending.
            for (int c = 0; c < bytes; ++c) to[order[c]] = from[c];
        }
    }
    out.image.bitsPerPixel = bytes * 8;
}

// The palette entries a kPalette picture uses, when at most `colours`: its indices renumbered
// below `colours`, each entry kept.
bool UsedEntriesFit(const Picture& p, int colours, Picture& out) {
    // Counts entries by index, not by colour, so two equal colours take two places. Pixels using
    // 5, 9 and 200 become 0, 1 and 2, in the old order. Each index in use must have a palette
    // entry. On false `out` is half filled and must not be used.
    bool used[256] = {};
    for (const uint8_t i : p.pixels) used[i] = true;
    int count = 0;
    uint8_t renumber[256] = {};
    out = Picture{};
    out.Allocate(p.width, p.height, Layout::kPalette);
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        if (count == colours) return false;
        renumber[i] = uint8_t(count++);
        out.palette.push_back(p.palette[std::size_t(i)]);
    }
    for (std::size_t n = 0; n < p.pixels.size(); ++n) out.pixels[n] = renumber[p.pixels[n]];
    return true;
}

}  // namespace

Picture PictureOfBmp(const BMPImage& image, bool flipped) {
    Picture p;
    const Layout layout = image.bitsPerPixel == 8    ? Layout::kPalette
                          : image.bitsPerPixel == 32 ? Layout::kRgba
                                                     : Layout::kRgb;
    p.Allocate(image.width, image.height, layout);
    const std::size_t bytes = std::size_t(image.bitsPerPixel / 8);
    const std::size_t rowBytes = std::size_t(image.width) * bytes;
    for (int32_t y = 0; y < image.height; ++y) {
        // Without `flipped` the last stored row is the top one: of 3 rows, picture row 0 comes
        // from stored row 2.
        const uint8_t* from = image.pixels +
                              std::size_t(flipped ? y : image.height - 1 - y) * rowBytes;
        uint8_t* to = p.Row(y);
        if (bytes == 1) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (int32_t x = 0; x < image.width; ++x, from += bytes, to += bytes) {
            to[0] = from[2], to[1] = from[1], to[2] = from[0];
            if (bytes == 4) to[3] = from[3];
        }
    }
    if (layout == Layout::kPalette) {
        // All 256 entries are taken, so that any index byte in the pixels finds one; the source
        // has no alpha, hence 255.
        for (int i = 0; i < 256; ++i) {
            p.palette.push_back(Colour{image.palette[3 * i], image.palette[3 * i + 1],
                                       image.palette[3 * i + 2], 255});
        }
    }
    return p;
}

int OwnBmpDepth(const Picture& picture) {
    switch (picture.layout) {
        case Layout::kPalette: {
            // The entries the pixels use decide: HandOver renumbers them from 0.
            bool used[256] = {};
            int count = 0;
            for (const uint8_t i : picture.pixels) {
                count += used[i] ? 0 : 1;
                used[i] = true;
            }
            // 2 used entries give 1 bit, 3 give 4 bits and 17 give 8. UsedEntriesFit counts in the
            // same way, so at this depth HandOver keeps the colours and does not quantise.
            return count <= 2 ? 1 : count <= 16 ? 4 : 8;
        }
        case Layout::kGrey:
            return 8;
        case Layout::kRgb:
            return 24;
        case Layout::kGreyAlpha:
        case Layout::kRgba:
            return 32;
    }
    return 24;
}

bool HandOver(Picture& picture, int depth, bool dither, BmpHandOver& out, std::string& why) {
    out = BmpHandOver{};
    // Copied now because TakeRgb empties the picture before the sizes are written below.
    const int32_t width = picture.width, height = picture.height;
    if (depth == 1 || depth == 4 || depth == 8) {
        const int colours = 1 << depth;
        Picture palette;
        // At 8 bits this succeeds for any palette picture, as a byte index cannot name more than
        // 256 entries; the quantiser sees palette pictures only at 1 and 4 bits.
        if (picture.layout == Layout::kPalette && UsedEntriesFit(picture, colours, palette)) {
            PaletteImage(palette, out);
        } else if ((picture.layout == Layout::kGrey || picture.layout == Layout::kGreyAlpha) &&
                   depth == 8) {
            palette.Allocate(picture.width, picture.height, Layout::kPalette);
            palette.pixels = ToGrey(picture);
            // Entry i is grey level i, so the grey bytes serve as indices unchanged.
            for (int i = 0; i < 256; ++i)
                palette.palette.push_back(Colour{uint8_t(i), uint8_t(i), uint8_t(i), 255});
            PaletteImage(palette, out);
        } else {
            PaletteImage(Quantise(picture, colours, dither), out);
        }
    } else if ((depth == 15 || depth == 16 || depth == 24) && picture.layout == Layout::kRgb) {
        TakeRgb(picture, depth != 24, out);
    } else if (depth == 15 || depth == 16) {
        ColourImage(picture, 3, {0, 1, 2, 3}, out);
    } else if (depth == 24) {
        ColourImage(picture, 3, {2, 1, 0, 3}, out);
    } else if (depth == 32) {
        ColourImage(picture, 4, {2, 1, 0, 3}, out);
    } else {
        why = "a BMP file holds 1, 4, 8, 15, 16, 24 or 32 bits per pixel, not " +
              std::to_string(depth);
        return false;
    }
    // Set after the branches, since each of them replaces or resizes the buffer. The pointer leads
    // into `out` itself: a copy of the hand-over would still point at the buffer of the first one.
    out.image.pixels = out.pixels.data();
    out.image.width = width;
    out.image.height = height;
    out.target.width = width;
    out.target.height = height;
    out.target.bitsPerPixel = depth;
    return true;
}

}  // namespace pxtool
