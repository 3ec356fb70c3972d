// SaveBMP's extended writer (BMP_OPT_WRITE_EXTENDED, BMP_OPT_WRITE_RLE) through real files,
// judged by the Windows reader: every file loads with LoadImageA (LR_LOADFROMFILE |
// LR_CREATEDIBSECTION) and GetDIBits gives the source's colours. Each file stays in the work
// folder with the picture it must show (NAME.pam, RGBA, top row first) and a line in
// manifest.txt, for the peers (bmp_written_extended.py) to decode as well.
#include <stdio.h>
#include <string.h>

#include "wine_tests.h"

namespace {

struct Source {
    const char* name;
    int32_t bits;  // 8, 24 or 32
    int32_t width;
    int32_t height;
    uint32_t entries;  // 8-bit: indices below this
};

struct WriteCase {
    const Source* source;
    int32_t depth;
    bool rle;
    bool flip;
    int keep[3];  // bits of red, green and blue the file keeps
    bool alpha;   // the file keeps the source's alpha (255 for a 24-bit source)
};

const Source kMono = {"mono", 8, 37, 23, 2};
const Source kPal16 = {"pal16", 8, 301, 157, 16};
const Source kPal200 = {"pal200", 8, 301, 157, 200};
const Source kRgb = {"rgb", 24, 37, 23, 0};
const Source kRgba = {"rgba", 32, 301, 157, 0};
const Source kRgbaSmall = {"rgba-small", 32, 1, 1, 0};

const WriteCase kCases[] = {
    {&kMono, 1, false, false, {8, 8, 8}, false},      {&kMono, 1, false, true, {8, 8, 8}, false},
    {&kPal16, 4, false, false, {8, 8, 8}, false},     {&kPal16, 4, true, false, {8, 8, 8}, false},
    {&kPal16, 4, true, true, {8, 8, 8}, false},       {&kPal200, 8, false, false, {8, 8, 8}, false},
    {&kPal200, 8, true, false, {8, 8, 8}, false},     {&kPal200, 8, true, true, {8, 8, 8}, false},
    {&kMono, 8, true, false, {8, 8, 8}, false},       {&kRgb, 32, false, false, {8, 8, 8}, true},
    {&kRgba, 32, false, false, {8, 8, 8}, true},      {&kRgba, 32, false, true, {8, 8, 8}, true},
    {&kRgbaSmall, 32, false, false, {8, 8, 8}, true}, {&kRgba, 24, false, false, {8, 8, 8}, false},
    {&kRgba, 16, false, false, {5, 6, 5}, false},     {&kRgba, 15, false, true, {5, 5, 5}, false},
};

// Rows of runs (1 to 12 pixels, a quarter of them single) for 8-bit sources, and gradients
// with noise for the others; alpha is nowhere 0.
Bytes MakePixels(const Source& s) {
    const size_t count = (size_t)s.width * s.height;
    Bytes noise = bmpmodel::Pattern(count * 4, (uint32_t)(s.width + s.bits));
    Bytes out;
    if (s.bits == 8) {
        for (size_t i = 0; out.size() < count; ++i) {
            size_t n = noise[2 * i] % 4 == 0 ? 1 : 1 + noise[2 * i] % 12;
            out.insert(out.end(), n, (uint8_t)(noise[2 * i + 1] % s.entries));
        }
        out.resize(count);
        return out;
    }
    const int size = s.bits / 8;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            size_t i = (size_t)y * s.width + x;
            out.push_back((uint8_t)(x * 255 / (s.width > 1 ? s.width - 1 : 1)));  // blue
            out.push_back((uint8_t)(y * 255 / (s.height > 1 ? s.height - 1 : 1)));
            out.push_back((uint8_t)(noise[i] ^ (x * 7 + y * 13)));  // red
            if (size == 4) out.push_back((uint8_t)(1 + noise[count + i] % 255));
        }
    }
    return out;
}

void MakePalette(uint8_t* palette) {
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = (uint8_t)(i * 37 + 11);
        palette[3 * i + 1] = (uint8_t)(255 - i * 3);
        palette[3 * i + 2] = (uint8_t)(i * 7 + 3);
    }
}

// The picture the file must show, red, green, blue, alpha, top row first. With flip off
// image row 0 is the file's first stored row, the bottom of the picture.
Bytes ExpectedPicture(const WriteCase& c, const Bytes& pixels, const uint8_t* palette) {
    const Source& s = *c.source;
    Bytes rgba;
    for (int32_t y = 0; y < s.height; ++y) {
        int32_t row = c.flip ? y : s.height - 1 - y;
        for (int32_t x = 0; x < s.width; ++x) {
            size_t i = (size_t)row * s.width + x;
            if (s.bits == 8) {
                const uint8_t* entry = palette + 3 * pixels[i];
                rgba.insert(rgba.end(), {entry[0], entry[1], entry[2], 255});
            } else {
                const uint8_t* p = &pixels[i * (size_t)(s.bits / 8)];
                uint8_t alpha = s.bits == 32 && c.alpha ? p[3] : 255;
                rgba.insert(rgba.end(), {p[2], p[1], p[0], alpha});
            }
        }
    }
    return rgba;
}

bool WritePam(const std::string& path, int32_t w, int32_t h, const Bytes& rgba) {
    char header[128];
    snprintf(header, sizeof header,
             "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", (int)w,
             (int)h);
    Bytes file(header, header + strlen(header));
    file.insert(file.end(), rgba.begin(), rgba.end());
    return WriteWholeFile(path, file);
}

// The file through the Windows reader, as red, green, blue top row first; empty when
// LoadImageA or GetDIBits fails.
Bytes WindowsPicture(const std::string& path, int32_t w, int32_t h) {
    HBITMAP bitmap = (HBITMAP)LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                         LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    if (!bitmap) return Bytes();
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    Bytes bgrx((size_t)w * h * 4);
    HDC dc = CreateCompatibleDC(nullptr);
    int lines = GetDIBits(dc, bitmap, 0, (UINT)h, bgrx.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    DeleteObject(bitmap);
    if (lines != h) return Bytes();
    Bytes rgb;
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        rgb.insert(rgb.end(), {bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]});
    }
    return rgb;
}

}  // namespace

void RunSaveExtendedCases(TestContext& ctx) {
    FILE* manifest = fopen(ctx.Path("manifest.txt").c_str(), "w");
    ctx.caseName = "manifest";
    if (!EXPECT(ctx, manifest != nullptr, "cannot create %s", ctx.Path("manifest.txt").c_str()))
        return;
    uint8_t palette[768];
    MakePalette(palette);
    int n = 0;
    for (const WriteCase& c : kCases) {
        const Source& s = *c.source;
        char name[64];
        snprintf(name, sizeof name, "%02d-%s-%d%s%s", n++, s.name, (int)c.depth,
                 c.rle ? "-rle" : "", c.flip ? "-flip" : "");
        ctx.caseName = name;
        const Bytes pixels = MakePixels(s);
        BMPImage source = {};
        source.pixels = const_cast<uint8_t*>(pixels.data());
        source.bitsPerPixel = s.bits;
        memcpy(source.palette, palette, sizeof palette);
        BMPImage target = {};
        target.width = s.width;
        target.height = s.height;
        target.bitsPerPixel = c.depth;
        pixtest::Options options = pixtest::StandardFile(c.flip);
        options.writeExtended = true;
        options.writeRle = c.rle;
        ApplyOptions(ctx.dll, options);
        const std::string bmp = std::string(name) + ".bmp";
        if (!EXPECT(ctx, ctx.dll.save(ctx.Path(bmp).c_str(), &source, &target) == 0,
                    "SaveBMP failed"))
            continue;
        EXPECT_LIVE_BLOCKS(ctx, 0);
        EXPECT_CLOSED(ctx, ctx.Path(bmp));
        Bytes file;
        if (EXPECT(ctx, ReadWholeFile(ctx.Path(bmp), &file) && file.size() >= 54, "no file")) {
            EXPECT(ctx, bmpmodel::Le32(file, 2) == file.size(), "bfSize %u, the file %u bytes",
                   bmpmodel::Le32(file, 2), (unsigned)file.size());
            EXPECT(ctx,
                   bmpmodel::Le32(file, 2) - bmpmodel::Le32(file, 10) == bmpmodel::Le32(file, 34),
                   "biSizeImage %u is not the pixel data's %u bytes", bmpmodel::Le32(file, 34),
                   bmpmodel::Le32(file, 2) - bmpmodel::Le32(file, 10));
        }

        const Bytes expected = ExpectedPicture(c, pixels, palette);
        const std::string pam = std::string(name) + ".pam";
        EXPECT(ctx, WritePam(ctx.Path(pam), s.width, s.height, expected), "cannot write %s",
               pam.c_str());
        fprintf(manifest, "%s %s %d %d %d %d\n", bmp.c_str(), pam.c_str(), c.keep[0], c.keep[1],
                c.keep[2], c.alpha ? 1 : 0);

        const Bytes shown = WindowsPicture(ctx.Path(bmp), s.width, s.height);
        if (!EXPECT(ctx, !shown.empty(), "LoadImageA or GetDIBits failed (error %lu)",
                    GetLastError()))
            continue;
        // Wine's LoadImageA makes a 5-5-5 DIB section of a 5-6-5 file: green keeps 5 bits.
        int keep[3] = {c.keep[0], c.keep[1] == 6 ? 5 : c.keep[1], c.keep[2]};
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < (size_t)s.width * s.height; ++i) {
            for (int k = 0; k < 3; ++k) {
                if ((shown[3 * i + k] >> (8 - keep[k])) != (expected[4 * i + k] >> (8 - keep[k]))) {
                    if (!wrong++) first = i;
                }
            }
        }
        EXPECT(ctx, wrong == 0,
               "the Windows reader shows %u wrong components; pixel (%d,%d) is %02X%02X%02X, "
               "expected %02X%02X%02X",
               (unsigned)wrong, (int)(first % s.width), (int)(first / s.width), shown[3 * first],
               shown[3 * first + 1], shown[3 * first + 2], expected[4 * first],
               expected[4 * first + 1], expected[4 * first + 2]);
    }
    fclose(manifest);
}
