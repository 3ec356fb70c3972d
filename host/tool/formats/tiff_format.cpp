// TIFF through libtiff, over memory: the first directory, read as RGBA by libtiff's own
// conversion (every photometric it knows), kept grey when the file is grey.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats.h"

namespace pxtool {

namespace {

// libtiff reports through one process-wide handler; the last message is the reason given.
thread_local char lastError[256];

// Keeps the formatted text for Reason and drops the module name. A message of more than 255
// characters is cut but still ends in a null, and a later error replaces an earlier one.
void OnError(const char*, const char* format, va_list list) {
    std::vsnprintf(lastError, sizeof lastError, format, list);
}

// Warnings are dropped, so they cannot replace the error text that Reason hands out.
void OnWarning(const char*, const char*, va_list) {}

// The handle libtiff passes back to the callbacks below. A file being written is also read through
// the vector in out, and size then follows the length of that vector. A seek may leave at beyond
// size.
struct Memory {
    const uint8_t* data = nullptr;        // for reading
    std::vector<uint8_t>* out = nullptr;  // for writing
    std::size_t size = 0, at = 0;
};

// Gives a short count at the end: with size 100 and at 90, a request for 20 bytes copies 10 and
// leaves at on 100. A position past the end reads nothing.
tmsize_t ReadProc(thandle_t handle, void* into, tmsize_t length) {
    auto* m = static_cast<Memory*>(handle);
    if (length < 0 || m->at > m->size) return 0;
    std::size_t n = std::size_t(length);
    if (n > m->size - m->at) n = m->size - m->at;
    // The vector's address is fetched on each call, because a resize in WriteProc may have moved
    // its bytes.
    const uint8_t* from = m->out != nullptr ? m->out->data() : m->data;
    std::memcpy(into, from + m->at, n);
    m->at += n;
    return tmsize_t(n);
}

// Overwrites in place or grows the vector, since libtiff goes back to fill in offsets it wrote
// earlier. Growing after a seek past the end fills the gap with zeros: size 8, at 12 and length 4
// give 16 bytes, with 8 to 11 zero. Running out of memory becomes a count of 0, as an exception
// must not pass through libtiff's C code.
tmsize_t WriteProc(thandle_t handle, void* bytes, tmsize_t length) {
    auto* m = static_cast<Memory*>(handle);
    if (m->out == nullptr || length < 0) return 0;
    try {
        const std::size_t end = m->at + std::size_t(length);
        if (end > m->out->size()) m->out->resize(end);
        std::memcpy(m->out->data() + m->at, bytes, std::size_t(length));
        m->at = end;
        m->size = m->out->size();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

// The offset is unsigned, so a step backwards arrives wrapped round and the sum wraps it back: at
// 100, an offset of 2^64 - 10 gives 90.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(handle);
    const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    const uint64_t to = base + offset;
    // A target before the start of the file wraps to a huge number and is refused here too. The
    // limit also keeps at plus a length within size_t in WriteProc.
    if (to > SIZE_MAX / 2) return toff_t(-1);
    m->at = std::size_t(to);
    return to;
}

// Nothing to release: the bytes belong to the callers of ReadTiff and WriteTiff.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<Memory*>(handle)->size; }
// Zero means no mapping, so libtiff takes its data through ReadProc; the "m" in both open modes
// asks for the same.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// The returned handle keeps the address of memory, which therefore has to outlive it. The old
// message is cleared first, or Reason could report the error of an earlier file.
TIFF* Open(Memory& memory, const char* mode) {
    TIFFSetErrorHandler(OnError);
    TIFFSetWarningHandler(OnWarning);
    lastError[0] = 0;
    return TIFFClientOpen("memory", mode, &memory, ReadProc, WriteProc, SeekProc, CloseProc,
                          SizeProc, MapProc, UnmapProc);
}

std::string Reason(const char* what) {
    return lastError[0] != 0 ? std::string(what) + ": " + lastError : std::string(what);
}

// Fills the picture by one of two ways, straight rows or libtiff's RGBA conversion. On failure the
// picture may be partly filled; ReadTiff empties it and closes the handle.
bool Decode(TIFF* tiff, const ReadLimits& limits, Picture& picture, std::string& why) {
    uint32_t width = 0, height = 0;
    // A field libtiff cannot supply leaves its variable alone, so these starting values then
    // count.
    uint16_t samples = 1, photometric = PHOTOMETRIC_RGB, extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    // Width and height come from the file, so they are checked before memory is allocated by them.
    why = CheckSize(width, height, limits);
    if (!why.empty()) return false;
    uint16_t bits = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK ||
                      photometric == PHOTOMETRIC_MINISWHITE;
    const bool alpha = extra > 0;
    const Layout layout = grey ? (alpha ? Layout::kGreyAlpha : Layout::kGrey)
                               : (alpha ? Layout::kRgba : Layout::kRgb);
    // Eight-bit strips of grey or RGB, the common case, are read as they are: libtiff's RGBA
    // conversion would premultiply the alpha.
    const bool direct = bits == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) &&
                        extra <= 1 && samples == (grey ? 1 : 3) + extra &&
                        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB);
    // The sample count has to fit exactly: RGB with one extra sample needs 3 + 1 = 4. Files where
    // white is zero are not read directly, because their values run the other way and the
    // conversion turns them round.
    if (direct) {
        picture.Allocate(int32_t(width), int32_t(height), layout);
        // TIFFReadScanline is not told how much room the row has, so a differing size must stop
        // here before it writes past the row.
        if (TIFFScanlineSize(tiff) != tmsize_t(picture.RowBytes())) {
            why = "an unexpected row size";
            return false;
        }
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, picture.Row(int32_t(y)), y, 0) != 1) {
                why = Reason(("the file ends or is damaged after " + std::to_string(y) + " of " +
                              std::to_string(height) + " rows")
                                 .c_str());
                return false;
            }
        }
        return true;
    }
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message)) {
        why = std::string("a TIFF picture libtiff cannot convert: ") + message;
        return false;
    }
    // One packed pixel per element. A failed allocation here is caught in ReadTiff.
    std::vector<uint32_t> rgba(std::size_t(width) * height);
    // The top-left orientation puts the pixels in the order the loop below stores them. The final
    // 1 makes libtiff stop at the first error instead of returning a picture with gaps.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 1)) {
        why = Reason("the picture data is damaged or cut short");
        return false;
    }
    picture.Allocate(int32_t(width), int32_t(height), layout);
    // The output pointer moves by this much per pixel and does not stop at row ends, so the rows
    // must lie back to back.
    const std::size_t step = picture.SamplesPerPixel();
    // The conversion premultiplies unassociated alpha; the picture keeps it unassociated.
    const bool premultiplied = alpha && extraTypes != nullptr &&
                               extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    uint8_t* o = picture.pixels.data();
    for (const uint32_t p : rgba) {
        uint8_t c[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)),
                        uint8_t(TIFFGetA(p))};
        // Divides the alpha out again, rounded: a stored 50 at alpha 128 gives (50 * 255 + 64) /
        // 128 = 100. Alpha 0 has no colour left to recover and would divide by zero, so it gives
        // 0; results above 255 are clipped.
        if (premultiplied && c[3] != 255) {
            for (int i = 0; i < 3; ++i) {
                const unsigned v = c[3] == 0 ? 0 : (c[i] * 255u + c[3] / 2u) / c[3];
                c[i] = uint8_t(v > 255 ? 255 : v);
            }
        }
        if (grey) {
            // Grey comes out of the conversion with red, green and blue equal, so red is enough.
            o[0] = c[0];
            if (alpha) o[1] = c[3];
        } else {
            std::memcpy(o, c, step);
        }
        o += step;
    }
    return true;
}

}  // namespace

bool ReadTiff(const uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
              std::string& why) {
    Memory memory;
    memory.data = data;
    memory.size = size;
    TIFF* tiff = Open(memory, "rm");
    if (tiff == nullptr) {
        why = Reason("not a TIFF file libtiff reads");
        return false;
    }
    bool ok = false;
    try {
        ok = Decode(tiff, limits, picture, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
    }
    // Reached after an exception as well, which is why Decode's bad_alloc is caught above and not
    // left to the caller.
    TIFFClose(tiff);
    if (!ok) picture = Picture{};
    return ok;
}

bool WriteTiff(const Picture& picture, const WriteOptions&, std::vector<uint8_t>& out,
               std::string& why) {
    Memory memory;
    memory.out = &out;
    out.clear();
    TIFF* tiff = Open(memory, "wm");
    if (tiff == nullptr) {
        why = Reason("libtiff could not start the file");
        return false;
    }
    const bool palette = picture.layout == Layout::kPalette;
    const bool grey = picture.layout == Layout::kGrey || picture.layout == Layout::kGreyAlpha;
    const uint16_t samples = uint16_t(picture.SamplesPerPixel());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(picture.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Set after the compression, since the predictor tag belongs to the codec. Differences between
    // neighbours shrink smooth samples, but palette indices that are close need not be similar
    // colours.
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, palette ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 palette ? PHOTOMETRIC_PALETTE
                 : grey  ? PHOTOMETRIC_MINISBLACK
                         : PHOTOMETRIC_RGB);
    // A palette's alpha is not written, because a TIFF colour map holds only red, green and blue.
    if (picture.HasAlpha() && !palette) {
        const uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
    }
    // TIFF wants 256 sixteen-bit values per channel for 8-bit indices; unused ones stay zero.
    // Multiplying by 257 spreads a byte over the full range: 255 becomes 65535.
    std::vector<uint16_t> map(3 * 256, 0);
    if (palette) {
        for (std::size_t i = 0; i < picture.palette.size(); ++i) {
            map[i] = uint16_t(picture.palette[i].r * 257);
            map[256 + i] = uint16_t(picture.palette[i].g * 257);
            map[512 + i] = uint16_t(picture.palette[i].b * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    // Zero asks for libtiff's default, worked out from the row size, so the width, sample and bit
    // tags must be set by now.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> row(picture.RowBytes());
    bool ok = true;
    for (int32_t y = 0; y < picture.height && ok; ++y) {
        std::memcpy(row.data(), picture.Row(y), row.size());  // libtiff may change what it gets
        ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
    }
    // Writes the last strip and the directory while the result can still be checked, as TIFFClose
    // returns none.
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    if (!ok) {
        why = Reason("libtiff could not write the file");
        out.clear();
    }
    return ok;
}

}  // namespace pxtool
