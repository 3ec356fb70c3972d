/*
 * Reduces a picture to a palette of a limited number of colours. Quantise first tries
 * ExactPalette, which succeeds when the picture has few enough colours to keep them all. Otherwise
 * ChoosePalette gathers the pixels in coarse bins, splits the bins into boxes where the error is
 * greatest and refines the boxes' means; the pixels are then matched to the rounded palette
 * through NearestCache, with or without spreading the error. Indices are eight bits wide, so the
 * number of colours must be from 1 to 256.
 */
#include "quantise.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace pxtool {

namespace {

// Colours are binned at six bits a channel; each bin keeps its count and sums, so that its
// mean is exact.
constexpr int kBinBits = 6;
// Three channels of six bits make 2^18, or 262144, bins.
constexpr int kBins = 1 << (3 * kBinBits);

// The count, the sums and the sum of squares are enough to work out the error of any group of bins
// without going back to the pixels. Mean needs a count above zero, which ChoosePalette ensures by
// dropping empty bins.
struct Bin {
    double count = 0, sum[3] = {0, 0, 0}, squares = 0;
    double Mean(int c) const { return sum[c] / count; }
};

// Drops the two low bits of each channel and packs the rest: (255, 128, 3) becomes 63, 32 and 0,
// which is bin 63 * 4096 + 32 * 64 + 0 = 260096.
int BinOf(const uint8_t* p) {
    constexpr int shift = 8 - kBinBits;
    return (p[0] >> shift) << (2 * kBinBits) | (p[1] >> shift) << kBinBits | (p[2] >> shift);
}

// A box of bins: [begin, end) of the shared list, which splits reorder.
struct Box {
    std::size_t begin, end;
    double error;  // squared distance of its colours from its mean, summed
};

struct Totals {
    double count = 0, sum[3] = {0, 0, 0}, squares = 0;
    void Add(const Bin& b) {
        count += b.count, squares += b.squares;
        for (int c = 0; c < 3; ++c) sum[c] += b.sum[c];
    }
    // The summed squared distance from the mean equals the sum of squares less the squared sum
    // over the count. In one channel, 10 and 14 give 296 - 24 * 24 / 2 = 8, which is 2 * 2 twice.
    double Error() const {
        if (count == 0) return 0;
        return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count;
    }
};

double BoxError(const std::vector<Bin>& bins, std::size_t begin, std::size_t end) {
    Totals t;
    for (std::size_t i = begin; i < end; ++i) t.Add(bins[i]);
    return t.Error();
}

// Splits `box` where the summed error of the halves is least, over the three axes; false when
// it holds one bin.
bool Split(std::vector<Bin>& bins, const Box& box, Box& low, Box& high) {
    if (box.end - box.begin < 2) return false;
    double best = -1;
    int bestAxis = 0;
    std::size_t bestAt = 0;
    // Entry k holds the totals of the box's first k + 1 bins. The right half of any cut is then a
    // subtraction from the whole, so an axis costs one sort and two passes.
    std::vector<Totals> prefix(box.end - box.begin);
    for (int axis = 0; axis < 3; ++axis) {
        std::sort(bins.begin() + box.begin, bins.begin() + box.end,
                  [axis](const Bin& a, const Bin& b) { return a.Mean(axis) < b.Mean(axis); });
        Totals all;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            all.Add(bins[i]);
            prefix[i - box.begin] = all;
        }
        // A cut at i puts the bins before i on the left; starting one past the beginning leaves
        // neither half empty.
        for (std::size_t i = box.begin + 1; i < box.end; ++i) {
            const Totals& left = prefix[i - 1 - box.begin];
            Totals right;
            right.count = all.count - left.count;
            right.squares = all.squares - left.squares;
            for (int c = 0; c < 3; ++c) right.sum[c] = all.sum[c] - left.sum[c];
            const double error = left.Error() + right.Error();
            if (best < 0 || error < best) best = error, bestAxis = axis, bestAt = i;
        }
    }
    // The bins are still in the order of the last axis, where bestAt would mean another cut, so
    // the winning axis is sorted again. Bins with equal means may now lie in a different order
    // than when the cut was measured, so the errors of the halves are computed afresh.
    std::sort(
        bins.begin() + box.begin, bins.begin() + box.end,
        [bestAxis](const Bin& a, const Bin& b) { return a.Mean(bestAxis) < b.Mean(bestAxis); });
    low = {box.begin, bestAt, BoxError(bins, box.begin, bestAt)};
    high = {bestAt, box.end, BoxError(bins, bestAt, box.end)};
    return true;
}

struct Centre {
    double c[3];
};

double Distance(const double* a, const double* b) {
    const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Needs at least one centre; of equally near ones the first wins.
std::size_t Nearest(const std::vector<Centre>& centres, const double* colour) {
    std::size_t best = 0;
    double bestDistance = Distance(centres[0].c, colour);
    for (std::size_t i = 1; i < centres.size(); ++i) {
        const double d = Distance(centres[i].c, colour);
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

// Returns between one and `colours` centres, not yet rounded. The pixels must not be empty, or the
// only box would have no mean; Quantise ensures this, as ExactPalette accepts an empty picture.
std::vector<Centre> ChoosePalette(const std::vector<uint8_t>& rgb, int colours) {
    std::vector<Bin> all(kBins);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        const uint8_t* p = &rgb[i];
        Bin& b = all[std::size_t(BinOf(p))];
        b.count += 1;
        for (int c = 0; c < 3; ++c) b.sum[c] += p[c];
        b.squares += double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2];
    }
    std::vector<Bin> bins;
    for (const Bin& b : all) {
        if (b.count > 0) bins.push_back(b);
    }
    std::vector<Box> boxes = {{0, bins.size(), BoxError(bins, 0, bins.size())}};
    while (int(boxes.size()) < colours) {
        auto worst = std::max_element(boxes.begin(), boxes.end(),
                                      [](const Box& a, const Box& b) { return a.error < b.error; });
        // No box has any error left, or those that had are single bins set to 0 below. More boxes
        // would gain nothing, so the palette ends up smaller than allowed.
        if (worst->error <= 0) break;
        Box low, high;
        if (!Split(bins, *worst, low, high)) {
            worst->error = 0;  // one bin: nothing to split
            continue;
        }
        *worst = low;
        // Must follow the assignment through worst, because push_back may move the boxes and leave
        // that iterator dangling.
        boxes.push_back(high);
    }
    std::vector<Centre> centres;
    for (const Box& box : boxes) {
        Totals t;
        for (std::size_t i = box.begin; i < box.end; ++i) t.Add(bins[i]);
        centres.push_back({{t.sum[0] / t.count, t.sum[1] / t.count, t.sum[2] / t.count}});
    }
    // Weighted k-means over the bins' means: each pass moves every centre to the mean of the
    // colours nearest to it, which never raises the error.
    std::vector<Totals> members(centres.size());
    for (int pass = 0; pass < 8; ++pass) {
        std::fill(members.begin(), members.end(), Totals{});
        for (const Bin& b : bins) {
            const double mean[3] = {b.Mean(0), b.Mean(1), b.Mean(2)};
            members[Nearest(centres, mean)].Add(b);
        }
        double moved = 0;
        for (std::size_t i = 0; i < centres.size(); ++i) {
            // A centre that no bin is nearest to stays where it is; its mean would be 0 / 0.
            if (members[i].count == 0) continue;
            const double next[3] = {members[i].sum[0] / members[i].count,
                                    members[i].sum[1] / members[i].count,
                                    members[i].sum[2] / members[i].count};
            moved = std::max(moved, Distance(next, centres[i].c));
            std::memcpy(centres[i].c, next, sizeof next);
        }
        // The distance is squared, so this stops once no centre has moved by a tenth of a level.
        if (moved < 0.01) break;
    }
    return centres;
}

// Rounds to the nearest level, halves upwards: 127.5 gives 128.
uint8_t Channel(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

// The nearest palette entry of each 24-bit colour, found once.
class NearestCache {
public:
    // Has a slot for each of the 2^24 colours, 32 MiB in all, with -1 for one not looked up yet;
    // that is why a slot is wider than the index it holds. The centres are kept by reference and
    // must outlive the cache.
    explicit NearestCache(const std::vector<Centre>& centres)
        : centres_(centres), index_(std::size_t(1) << 24, -1) {}
    uint8_t Find(int r, int g, int b) {
        // Each channel must be within 0 to 255, or the index would hit another colour's slot or
        // leave the table.
        int16_t& slot = index_[std::size_t(r) << 16 | std::size_t(g) << 8 | std::size_t(b)];
        if (slot < 0) {
            const double colour[3] = {double(r), double(g), double(b)};
            slot = int16_t(Nearest(centres_, colour));
        }
        return uint8_t(slot);
    }

private:
    const std::vector<Centre>& centres_;
    std::vector<int16_t> index_;
};

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

// Lists the colours in order of first appearance and leaves out untouched on failure, as the work
// is done in a separate picture.
bool ExactPalette(const Picture& picture, int colours, Picture& out) {
    const std::vector<uint8_t> rgb = ToRgb(picture);
    std::unordered_map<uint32_t, uint8_t> index;
    Picture result;
    result.Allocate(picture.width, picture.height, Layout::kPalette);
    for (std::size_t i = 0, n = 0; i < rgb.size(); i += 3, ++n) {
        const uint32_t key = uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
        auto found = index.find(key);
        if (found == index.end()) {
            // Tested before the new colour is added, so with a limit of 256 the last index given
            // is 255 and still fits eight bits.
            if (int(index.size()) == colours) return false;
            found = index.emplace(key, uint8_t(index.size())).first;
            result.palette.push_back(Colour{rgb[i], rgb[i + 1], rgb[i + 2], 255});
        }
        result.pixels[n] = found->second;
    }
    out = std::move(result);
    return true;
}

Picture Quantise(const Picture& picture, int colours, bool dither) {
    Picture out;
    if (ExactPalette(picture, colours, out)) return out;
    const std::vector<uint8_t> rgb = ToRgb(picture);
    const std::vector<Centre> centres = ChoosePalette(rgb, colours);
    out.Allocate(picture.width, picture.height, Layout::kPalette);
    for (const Centre& centre : centres) {
        out.palette.push_back(
            Colour{Channel(centre.c[0]), Channel(centre.c[1]), Channel(centre.c[2]), 255});
    }
    // Pixels are matched to the palette as stored, not to the fractional centres, so the chosen
    // entry is the nearest one that the output really has.
    std::vector<Centre> rounded;
    for (const Colour& c : out.palette)
        rounded.push_back({{double(c.r), double(c.g), double(c.b)}});
    NearestCache nearest(rounded);
    const std::size_t width = std::size_t(picture.width);
    if (!dither) {
        for (std::size_t i = 0, n = 0; i < rgb.size(); i += 3, ++n) {
            out.pixels[n] = nearest.Find(rgb[i], rgb[i + 1], rgb[i + 2]);
        }
        return out;
    }
    // Errors in sixteenths: 7 to the right, 3, 5 and 1 to the row below (left, under, right).
    std::vector<int> here((width + 2) * 3, 0), below((width + 2) * 3, 0);
    for (int32_t y = 0; y < picture.height; ++y) {
        // After the swap this holds the errors that the finished row has already used; left in,
        // they would be added a second time.
        std::fill(below.begin(), below.end(), 0);
        const uint8_t* row = &rgb[std::size_t(y) * width * 3];
        uint8_t* indices = out.Row(y);
        for (std::size_t x = 0; x < width; ++x) {
            int want[3];
            // The sixteenths are divided only here, after all shares have been summed, so small
            // errors are not lost one by one. A single error of 5 from the left arrives as 35 and
            // adds 2.
            for (int c = 0; c < 3; ++c)
                want[c] = Clamp(row[3 * x + c] + here[3 * (x + 1) + c] / 16);
            const uint8_t chosen = nearest.Find(want[0], want[1], want[2]);
            indices[x] = chosen;
            const Colour& got = out.palette[chosen];
            // Measured from the clamped value, so what lay outside 0 to 255 is dropped and cannot
            // pile up along a bright or dark area.
            const int error[3] = {want[0] - got.r, want[1] - got.g, want[2] - got.b};
            // Pixel x has its errors at x + 1: the rows have a spare cell at both ends, so the
            // shares that fall outside the picture need no test and are never read.
            for (int c = 0; c < 3; ++c) {
                here[3 * (x + 2) + c] += error[c] * 7;
                below[3 * x + c] += error[c] * 3;
                below[3 * (x + 1) + c] += error[c] * 5;
                below[3 * (x + 2) + c] += error[c];
            }
        }
        std::swap(here, below);
    }
    return out;
}

}  // namespace pxtool
