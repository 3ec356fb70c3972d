// The picture that every reader of a format other than BMP gives and every writer takes: eight
// bits a sample, top row first, in one of five layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pxtool {

enum class Layout {
    kGrey,       // one sample a pixel
    kGreyAlpha,  // grey, then alpha (0 transparent, 255 opaque)
    kRgb,        // red, green, blue
    kRgba,       // red, green, blue, alpha
    kPalette,    // one index a pixel into `palette`
};

// A palette entry. Alpha 255 unless the source format says otherwise.
struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    Layout layout = Layout::kRgb;
    std::vector<Colour> palette;  // kPalette only: at most 256 entries, every index below size()
    std::vector<uint8_t> pixels;  // height rows of width pixels, SamplesPerPixel() bytes each

    std::size_t SamplesPerPixel() const;
    std::size_t RowBytes() const { return std::size_t(width) * SamplesPerPixel(); }
    const uint8_t* Row(int32_t y) const { return pixels.data() + std::size_t(y) * RowBytes(); }
    uint8_t* Row(int32_t y) { return pixels.data() + std::size_t(y) * RowBytes(); }
    // True when a pixel may be other than opaque.
    bool HasAlpha() const;
    // Allocates the pixels for `width` x `height` in `layout`; sizes checked by CheckSize first.
    void Allocate(int32_t w, int32_t h, Layout l);
};

// The largest width x height that pxhost and pxwin load unless --max-pixels says otherwise
// (0: no limit), whatever the format: 16384 x 16384 pixels, 768 MiB at 24 bits.
constexpr uint64_t kDefaultMaxPixels = uint64_t(16384) * 16384;

// What readers are held to: `maxPixels` 0 means no cap.
struct ReadLimits {
    uint64_t maxPixels = kDefaultMaxPixels;
};

// Empty when a picture of `width` x `height` may be allocated under `limits` (sides of at
// least 1, a buffer of four bytes a pixel that fits in half the address space, not more
// pixels than the cap); otherwise the reason in words.
std::string CheckSize(uint64_t width, uint64_t height, const ReadLimits& limits);

// "W × H pixels, more than the limit of N (--max-pixels N sets it, 0 for none)": the one
// message of the pixel cap, for BMP headers as for every other format.
std::string TooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels);

// The picture as red, green, blue, alpha, whatever its layout.
std::vector<uint8_t> ToRgba(const Picture& picture);

// The picture as red, green, blue (alpha dropped), whatever its layout.
std::vector<uint8_t> ToRgb(const Picture& picture);

// Luma by the ITU-R BT.601 weights, rounded: 0.299 R + 0.587 G + 0.114 B.
inline uint8_t Luma601(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// One grey sample a pixel: the samples of a grey picture, the luma of any other's colours
// (a palette picture's through its palette). Alpha dropped.
std::vector<uint8_t> ToGrey(const Picture& picture);

// The picture with its alpha dropped, in the smallest layout that keeps its colours: grey
// stays grey, a palette keeps its indices, others become kRgb.
Picture WithoutAlpha(const Picture& picture);

}  // namespace pxtool
