// libFuzzer target on LoadBMP over the in-memory kernel stand-in. Each input is a BMP file.
// Beyond the sanitizers' own checks it requires what the codec promises:
// - a failed read or allocation is reported as such;
// - a failed load changes no descriptor field but `status` and leaves nothing allocated;
// - a successful load gives a pixel buffer of at least width x height x bytes per pixel;
// - the result does not depend on how the kernel splits reads or on what fresh memory holds;
// - flip reverses the rows, palette inversion complements the palette;
// - a loaded image saved as a standard file loads back unchanged, and a 24-bit one packs
//   to 15 and 16 bits pixel by pixel as the masks say;
// - half the inputs (chosen by their contents) run with the extended reading on, half of those
//   with alpha kept too, and a file the strict reading accepts loads to exactly the same image
//   with them;
// - on the inputs read extended, the extended writer's files load back unchanged too (8-bit
//   images as RLE8 and at 4 and 1 bits, refused before any file exists when an index does not
//   fit; 24- and 32-bit at 32);
// - half the inputs load once more with the length check and a pixel limit on, which may only
//   turn the result into their own statuses (BMP_ERR_READ, BMP_ERR_TOO_LARGE, the latter only
//   for an image above the limit).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmp_model.h"
#include "kernel_memory.h"
#include "option_record.h"
#include "pixlet.h"

namespace {

namespace mk = memkernel;

constexpr size_t kAllocLimit = 4u << 20;      // larger blocks are refused, as by a small heap
constexpr size_t kRoundTripLimit = 1u << 20;  // pixel bytes up to which the save is checked

void Require(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "pixlet fuzz: %s\n", what);
        abort();
    }
}

bool g_extended = false;  // this input's reading, for every load it makes
bool g_alpha = false;
bool g_checkLength = false;  // only for the load that checks the limits
uint32_t g_maxPixels = 0;

void SetOptions(bool flip, bool invert) {
    pixtest::Options options = pixtest::StandardFile(flip);
    options.invertPalette = invert;
    options.readExtended = g_extended;
    options.readAlpha = g_alpha;
    options.checkLength = g_checkLength;
    options.maxPixels = g_maxPixels;
    pixtest::ApplyOptions(options, [](uint32_t code, int32_t value) { ConfigBMP(code, value); });
}

BMPImage Sentinel() {
    static uint8_t marker;
    BMPImage image;
    image.pixels = &marker;
    image.width = -7;
    image.height = -9;
    image.bitsPerPixel = 77;
    image.status = 99;
    for (int i = 0; i < 768; ++i) image.palette[i] = (uint8_t)(i * 3 + 1);
    return image;
}

size_t PixelBytes(const BMPImage& image) {
    return (size_t)image.width * image.height * (image.bitsPerPixel / 8);
}

// One load of `file` as "in.bmp"; the stand-in is reset first with the given faults.
BMPImage LoadOnce(const uint8_t* data, size_t size, const mk::Faults& faults) {
    mk::Reset();
    mk::GetFaults() = faults;
    mk::PutFile("in.bmp", mk::Bytes(data, data + size));
    BMPImage image = Sentinel();
    LoadBMP("in.bmp", &image);

    const BMPImage before = Sentinel();
    Require(mk::OpenHandles() == 0, "the file stays open");
    Require(!mk::GetTrace().badHandle, "a call named a handle that is not open");
    for (uint32_t count : mk::GetTrace().reads) Require(count <= 51200, "a read above 51200 bytes");
    if (image.status != BMP_OK) {
        Require(image.status >= BMP_ERR_FORMAT && image.status <= BMP_ERR_TOO_LARGE,
                "unknown status");
        Require(image.pixels == before.pixels && image.width == before.width &&
                    image.height == before.height && image.bitsPerPixel == before.bitsPerPixel &&
                    memcmp(image.palette, before.palette, 768) == 0,
                "a failed load changed the descriptor");
        Require(mk::LiveBlocks() == 0, "a failed load left memory allocated");
        return image;
    }
    Require(image.width > 0 && image.height > 0, "a loaded image without pixels");
    Require(image.bitsPerPixel == 8 || image.bitsPerPixel == 24 ||
                (g_alpha && image.bitsPerPixel == 32),
            "a loaded depth not 8 or 24, or 32 with alpha kept");
    Require(mk::LiveBlocks() == 1, "a load keeps a block besides the pixels");
    Require(mk::BlockSize(image.pixels) >= PixelBytes(image), "the pixel buffer is too small");
    return image;
}

mk::Bytes Take(BMPImage& image) {
    mk::Bytes pixels(image.pixels, image.pixels + PixelBytes(image));
    Require(FreeBMP(&image) == nullptr, "FreeBMP failed");
    Require(mk::LiveBlocks() == 0, "FreeBMP left memory allocated");
    return pixels;
}

void RoundTrip(const BMPImage& loaded, const mk::Bytes& pixels) {
    mk::Reset();
    BMPImage source = loaded;
    source.pixels = const_cast<uint8_t*>(pixels.data());
    BMPImage target = loaded;
    Require(SaveBMP("out.bmp", &source, &target) == 0, "saving a loaded image failed");
    Require(mk::LiveBlocks() == 0 && mk::OpenHandles() == 0, "a save left something behind");
    mk::Bytes file = mk::GetFile("out.bmp");
    BMPImage back = LoadOnce(file.data(), file.size(), mk::Faults());
    Require(back.status == BMP_OK, "a saved image does not load");
    Require(back.width == loaded.width && back.height == loaded.height &&
                back.bitsPerPixel == loaded.bitsPerPixel,
            "a saved image loads with other dimensions");
    if (loaded.bitsPerPixel == 8) {
        Require(memcmp(back.palette, loaded.palette, 768) == 0,
                "the palette changes on a round trip");
    }
    Require(Take(back) == pixels, "the pixels change on a round trip");
}

// A 24-bit image saved at 15 and 16 bits: every packed word against the masks' layout.
void PackCheck(const BMPImage& loaded, const mk::Bytes& pixels) {
    for (int32_t depth : {15, 16}) {
        mk::Reset();
        mk::GetFaults().ignoreZeroInit = true;
        BMPImage source = loaded;
        source.pixels = const_cast<uint8_t*>(pixels.data());
        BMPImage target = loaded;
        target.bitsPerPixel = depth;
        Require(SaveBMP("out.bmp", &source, &target) == 0, "saving at 15 or 16 bits failed");
        mk::Bytes file = mk::GetFile("out.bmp");
        size_t stride = ((size_t)loaded.width * 16 + 31) / 32 * 4;
        Require(file.size() == 66 + stride * loaded.height, "a packed file of the wrong size");
        for (int32_t r = 0; r < loaded.height; ++r) {
            const uint8_t* row = &file[66 + r * stride];
            const uint8_t* s = &pixels[(size_t)r * loaded.width * 3];
            for (int32_t x = 0; x < loaded.width; ++x, s += 3) {
                uint32_t want = depth == 15 ? bmpmodel::Pack555(s[0], s[1], s[2])
                                            : bmpmodel::Pack565(s[0], s[1], s[2]);
                Require((uint32_t)(row[2 * x] | (row[2 * x + 1] << 8)) == want, "a packed pixel");
            }
            for (size_t i = (size_t)loaded.width * 2; i < stride; ++i) {
                Require(row[i] == 0, "packed row padding is not zero");
            }
        }
    }
}

void ExtendedRoundTrip(const BMPImage& loaded, const mk::Bytes& pixels, uint32_t hash) {
    struct Output {
        int32_t depth;
        bool rle;
    };
    const Output outputs[] = {{32, false}, {8, true}, {4, (hash & 2) != 0}, {1, false}};
    uint8_t largest = 0;
    for (uint8_t v : pixels) largest = v > largest ? v : largest;
    bool eight = loaded.bitsPerPixel == 8;
    for (size_t i = eight ? 1 : 0; i < (eight ? 4u : 1u); ++i) {
        const Output& out = outputs[i];
        pixtest::Options options = pixtest::StandardFile();
        options.readExtended = options.writeExtended = true;
        options.readAlpha = loaded.bitsPerPixel == 32;
        options.writeRle = out.rle;
        pixtest::ApplyOptions(options,
                              [](uint32_t code, int32_t value) { ConfigBMP(code, value); });
        mk::Reset();
        BMPImage source = loaded;
        source.pixels = const_cast<uint8_t*>(pixels.data());
        BMPImage target = loaded;
        target.bitsPerPixel = out.depth;
        bool fits = !eight || out.depth == 8 || largest < (1u << out.depth);
        Require(SaveBMP("out.bmp", &source, &target) == (fits ? 0 : 1),
                "the extended writer failed, or wrote indices its palette does not hold");
        Require(mk::LiveBlocks() == 0 && mk::OpenHandles() == 0, "a save left something behind");
        Require(fits == mk::HasFile("out.bmp"), "a refused save created its file");
        if (!fits) continue;
        mk::Bytes file = mk::GetFile("out.bmp");
        BMPImage back = LoadOnce(file.data(), file.size(), mk::Faults());
        Require(back.status == BMP_OK && back.width == loaded.width &&
                    back.height == loaded.height && back.bitsPerPixel == loaded.bitsPerPixel,
                "an extended save does not load back");
        size_t entries = eight ? (size_t)3 << out.depth : 0;
        Require(memcmp(back.palette, loaded.palette, entries) == 0,
                "the palette changes on an extended round trip");
        Require(Take(back) == pixels, "the pixels change on an extended round trip");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mk::Faults plain;
    plain.allocLimit = kAllocLimit;
    mk::Faults rough = plain;
    rough.ignoreZeroInit = true;
    rough.readLimit = 997;

    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    g_extended = (hash >> 31) != 0;
    g_alpha = g_extended && ((hash >> 30) & 1);

    SetOptions(false, false);
    BMPImage a = LoadOnce(data, size, plain);
    mk::Bytes pixelsA = a.status == BMP_OK ? Take(a) : mk::Bytes();
    int reads = mk::GetTrace().readCalls;
    int allocs = mk::GetTrace().allocCalls;

    if (g_extended) {
        g_extended = false;
        SetOptions(false, false);
        BMPImage strict = LoadOnce(data, size, plain);
        g_extended = true;
        SetOptions(false, false);
        if (strict.status == BMP_OK) {
            Require(a.status == BMP_OK && a.width == strict.width && a.height == strict.height &&
                        a.bitsPerPixel == strict.bitsPerPixel &&
                        memcmp(a.palette, strict.palette, 768) == 0 && Take(strict) == pixelsA,
                    "a file the strict reading accepts reads differently with the extended one");
        }
    }

    // The same file with the length checked and a limit on the pixels.
    if ((hash >> 29) & 1) {
        g_checkLength = true;
        g_maxPixels = 1 + ((hash >> 8) & 0xFFFF);
        SetOptions(false, false);
        BMPImage c = LoadOnce(data, size, plain);
        bool own = c.status == BMP_ERR_READ || c.status == BMP_ERR_TOO_LARGE;
        Require(c.status == a.status || own, "a limit gave a status of another kind");
        if (c.status == BMP_ERR_TOO_LARGE && a.status == BMP_OK) {
            Require((uint64_t)a.width * (uint64_t)a.height > g_maxPixels,
                    "an image within the limit was refused as too large");
        }
        if (c.status == BMP_OK) {
            Require(c.width == a.width && c.height == a.height &&
                        c.bitsPerPixel == a.bitsPerPixel &&
                        memcmp(c.palette, a.palette, 768) == 0 && Take(c) == pixelsA,
                    "a file within the limits loads differently with them");
        }
        g_checkLength = false;
        g_maxPixels = 0;
        SetOptions(false, false);
    }

    // The same file with one read or one allocation failing, chosen by the input's contents.
    mk::Faults faulty = plain;
    bool failRead = (hash & 1) || allocs == 0;
    Require(reads > 0, "a load that never reads");
    if (failRead) {
        faulty.failReadAt = (int)((hash >> 1) % (uint32_t)reads);
    } else {
        faulty.failAllocAt = (int)((hash >> 1) % (uint32_t)allocs);
    }
    BMPImage f = LoadOnce(data, size, faulty);
    // Each call that failed here was made by the clean load too, so the load cannot end well.
    Require(f.status == (failRead ? BMP_ERR_READ : BMP_ERR_MEMORY),
            "a failed read or allocation is not reported");

    // The same file with short reads, junk-filled memory, flip and inversion on.
    SetOptions(true, true);
    BMPImage b = LoadOnce(data, size, rough);
    Require(b.status == a.status, "the status depends on read sizes or memory contents");
    if (a.status != BMP_OK) return 0;
    Require(b.width == a.width && b.height == a.height && b.bitsPerPixel == a.bitsPerPixel,
            "dimensions depend on the options");
    mk::Bytes pixelsB = Take(b);
    size_t row = (size_t)a.width * (a.bitsPerPixel / 8);
    for (int32_t r = 0; r < a.height; ++r) {
        Require(memcmp(&pixelsA[r * row], &pixelsB[(a.height - 1 - r) * row], row) == 0,
                "flip does not reverse the rows, or the pixels depend on read sizes or memory");
    }
    if (a.bitsPerPixel == 8) {
        for (int i = 0; i < 768; ++i) {
            Require((a.palette[i] ^ 0xFF) == b.palette[i], "inversion does not complement");
        }
    }

    if (pixelsA.size() <= kRoundTripLimit) {
        SetOptions(false, false);
        if (a.bitsPerPixel != 32) RoundTrip(a, pixelsA);  // the default writer has no 32 bits
        if (a.bitsPerPixel == 24) PackCheck(a, pixelsA);
        if (g_extended) ExtendedRoundTrip(a, pixelsA, hash);
    }
    mk::Reset();
    return 0;
}
