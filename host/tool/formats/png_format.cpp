// PNG through libpng. libpng reports errors by longjmp: every call that may raise one runs
// inside the one setjmp of its function, and nothing with a destructor is created after it.
// By its folder: pixlet's own png.h, its PNG decoder's, sits beside pixlet.h on the include path.
#include <libpng16/png.h>

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "formats.h"

namespace pxtool {

namespace {

struct PngState {
    const uint8_t* data = nullptr;
    std::size_t size = 0, at = 0;
    std::vector<uint8_t>* out = nullptr;
    char why[200] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->why, sizeof state->why, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep into, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (length > state->size - state->at) png_error(png, "the file ends inside the picture");
    std::memcpy(into, state->data + state->at, length);
    state->at += length;
}

void WriteBytes(png_structp png, png_bytep bytes, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    try {
        state->out->insert(state->out->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "not enough memory");
    }
}

void Flush(png_structp) {}

Layout LayoutOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
            return Layout::kGrey;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return Layout::kGreyAlpha;
        case PNG_COLOR_TYPE_PALETTE:
            return Layout::kPalette;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return Layout::kRgba;
        default:
            return Layout::kRgb;
    }
}

// Reads the picture once the header is read; the size is checked before the rows are allocated.
bool ReadRows(png_structp png, png_infop info, const ReadLimits& limits, Picture& picture,
              std::string& why) {
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    why = CheckSize(width, height, limits);
    if (!why.empty()) return false;
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    Layout layout = LayoutOf(colourType);
    if (depth == 16) png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        if (depth < 8) png_set_packing(png);
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) == 0 || count < 1) {
            why = "a palette picture without a palette";
            return false;
        }
        picture.palette.assign(std::size_t(count), Colour{});
        for (int i = 0; i < count; ++i) {
            picture.palette[i] = Colour{entries[i].red, entries[i].green, entries[i].blue, 255};
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (transparent && png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) != 0) {
            for (int i = 0; i < alphaCount && i < count; ++i) picture.palette[i].a = alpha[i];
        }
        // An index beyond the palette shows its first colour rather than reading past it.
        picture.palette.resize(256, picture.palette[0]);
    } else {
        if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (transparent) {
            png_set_tRNS_to_alpha(png);
            layout = layout == Layout::kGrey ? Layout::kGreyAlpha : Layout::kRgba;
        }
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    picture.Allocate(int32_t(width), int32_t(height), layout);
    if (png_get_rowbytes(png, info) != picture.RowBytes()) {
        why = "an unexpected row size";
        return false;
    }
    // Row by row, so that no object with a destructor lives while libpng may jump.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, picture.Row(int32_t(y)), nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool ReadPng(const uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
             std::string& why) {
    PngState state;
    state.data = data;
    state.size = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        why = "not enough memory";
        return false;
    }
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &state, ReadBytes);
        // The pixel cap is applied by ReadRows; libpng's own limit on the sides would be lower.
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
        png_set_chunk_malloc_max(png, 64u << 20);
        // Every chunk's CRC-32 is still checked; zlib's second checksum over the inflated
        // rows costs a pass over the whole picture and finds nothing the CRCs do not.
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        png_read_info(png, info);
        try {
            ok = ReadRows(png, info, limits, picture, why);
        } catch (const std::bad_alloc&) {
            why = "not enough memory";
        }
    } else {
        why = state.why;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) picture = Picture{};
    return ok;
}

namespace {

// How rows are filtered and deflated. Without --compression the writer chooses between two,
// measured on photographs, screenshots and palette pictures (README, "Benchmarks"):
// photographic pictures (noise in every sample) deflate best and fastest after the Up or Paeth
// filter at a low level, drawn ones (flat areas, repeated shapes) need deflate's matches at
// level 6 after the Sub or Up filter, or none for a palette.
struct PngSettings {
    int filters;   // PNG_FILTER_* bits; 0: libpng's own choice
    int level;     // zlib level; -1: libpng's default
    int strategy;  // zlib strategy; -1: libpng's default
};

PngSettings Photographic(bool oneSample) {
    return oneSample ? PngSettings{PNG_FILTER_PAETH, 3, Z_RLE}
                     : PngSettings{PNG_FILTER_PAETH, 3, Z_FILTERED};
}

PngSettings Drawn(bool oneSample) {
    return oneSample ? PngSettings{PNG_FILTER_UP, 6, Z_DEFAULT_STRATEGY}
                     : PngSettings{PNG_FILTER_SUB, 6, Z_DEFAULT_STRATEGY};
}

PngSettings Unfiltered() { return PngSettings{PNG_FILTER_NONE, 6, Z_DEFAULT_STRATEGY}; }

// Writes `rows` (each picture.RowBytes() long) as a PNG of picture's width and layout, at
// `depth` bits a sample: 8, or 1 for a palette picture whose indices are all 0 or 1.
bool EncodePng(const Picture& picture, const std::vector<png_bytep>& rows, int depth,
               const PngSettings& settings, std::vector<uint8_t>& out, std::string& why) {
    PngState state;
    state.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        why = "not enough memory";
        return false;
    }
    int colourType = PNG_COLOR_TYPE_RGB;
    switch (picture.layout) {
        case Layout::kGrey:
            colourType = PNG_COLOR_TYPE_GRAY;
            break;
        case Layout::kGreyAlpha:
            colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
            break;
        case Layout::kRgb:
            break;
        case Layout::kRgba:
            colourType = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        case Layout::kPalette:
            colourType = PNG_COLOR_TYPE_PALETTE;
            break;
    }
    std::vector<png_color> entries;
    std::vector<png_byte> alpha;
    for (const Colour& c : picture.palette) {
        if (entries.size() == std::size_t(1) << depth) break;
        entries.push_back(png_color{c.r, c.g, c.b});
        alpha.push_back(c.a);
    }
    while (!alpha.empty() && alpha.back() == 255) alpha.pop_back();
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &state, WriteBytes, Flush);
        png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(rows.size()), depth,
                     colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_PLTE(png, info, entries.data(), int(entries.size()));
            if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
        }
        if (settings.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
        if (settings.level >= 0) png_set_compression_level(png, settings.level);
        if (settings.strategy >= 0) png_set_compression_strategy(png, settings.strategy);
        // zlib's largest memory level: smaller files, and faster, at any compression level;
        // IDAT chunks of 256 KiB rather than 8 KiB, each with 12 bytes fewer of framing.
        png_set_compression_mem_level(png, 9);
        png_set_compression_buffer_size(png, 256u << 10);
        png_write_info(png, info);
        // A byte an index in the rows; libpng packs them (it knows the depth from here on).
        if (depth < 8) png_set_packing(png);
        png_write_image(png, const_cast<png_bytepp>(rows.data()));
        png_write_end(png, info);
        ok = true;
    } else {
        why = state.why;
    }
    png_destroy_write_struct(&png, &info);
    if (!ok) out.clear();
    return ok;
}

// Bands of rows from four places of the picture, a 32nd of its height each (at least 8 rows):
// what the two settings are tried on.
const int32_t kSampleBands = 4;
const int32_t kSampleShare = 32;
const int32_t kSampleRows = 8;

std::vector<png_bytep> SampleRows(const std::vector<png_bytep>& rows) {
    const int32_t height = int32_t(rows.size());
    int32_t band = height / kSampleShare;
    if (band < kSampleRows) band = kSampleRows;
    if (band * kSampleBands >= height) return rows;
    std::vector<png_bytep> sample;
    for (int32_t b = 0; b < kSampleBands; ++b) {
        const int32_t first = (height - band) * b / (kSampleBands - 1);
        sample.insert(sample.end(), rows.begin() + first, rows.begin() + first + band);
    }
    return sample;
}

}  // namespace

bool WritePng(const Picture& picture, const WriteOptions& options, std::vector<uint8_t>& out,
              std::string& why) {
    std::vector<png_bytep> rows(std::size_t(picture.height));
    for (int32_t y = 0; y < picture.height; ++y) {
        rows[y] = const_cast<png_bytep>(picture.Row(y));
    }
    // Two-colour pictures (1-bit BMP files among them) take a bit a pixel, an eighth of the
    // rows to filter and deflate.
    const bool twoColours = picture.layout == Layout::kPalette &&
                            std::all_of(picture.pixels.begin(), picture.pixels.end(),
                                        [](uint8_t i) { return i < 2; });
    const int depth = twoColours ? 1 : 8;
    if (options.compression >= 0) {  // the caller's level, libpng's filters and strategy
        return EncodePng(picture, rows, depth, PngSettings{0, options.compression, -1}, out, why);
    }
    const bool oneSample = picture.SamplesPerPixel() == 1;
    PngSettings settings = Photographic(oneSample);
    const std::vector<png_bytep> sample = SampleRows(rows);
    std::vector<uint8_t> photographic, drawn;
    if (!EncodePng(picture, sample, depth, Photographic(oneSample), photographic, why) ||
        !EncodePng(picture, sample, depth, Drawn(oneSample), drawn, why)) {
        return false;
    }
    // On colour pictures deflate's matches at level 6 take two to three times as long as
    // level 3: they must save more than a 16th of the bytes.
    const std::size_t margin = oneSample ? 0 : drawn.size() / 16;
    std::size_t chosen = photographic.size();
    if (drawn.size() + margin < chosen) settings = Drawn(oneSample), chosen = drawn.size();
    if (picture.layout == Layout::kPalette) {
        // A dithered palette picture: its indices differ by amounts that mean nothing to a
        // filter, and the rows as they are deflate best. It must save a 16th of the bytes
        // and 256 bytes, since the sample of a small picture tells little.
        std::vector<uint8_t> plain;
        if (!EncodePng(picture, sample, depth, Unfiltered(), plain, why)) return false;
        const std::size_t saving = plain.size() / 16 > 256 ? plain.size() / 16 : 256;
        if (plain.size() + saving < chosen) settings = Unfiltered();
    }
    return EncodePng(picture, rows, depth, settings, out, why);
}

}  // namespace pxtool
