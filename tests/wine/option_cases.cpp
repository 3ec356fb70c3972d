// ConfigBMP as loads and saves observe it: which codes count, which values mean on, and
// that an option stays in force until it is changed.
#include <string.h>

#include "wine_tests.h"

namespace {

struct Observed {
    bool flipped;
    bool inverted;
};

// Loads a 3x2 8-bit file and tells whether its rows came reversed and its palette inverted.
Observed ObserveLoad(TestContext& ctx, const std::string& path, const Picture& picture) {
    Observed seen = {false, false};
    BMPImage image = {};
    ctx.dll.load(path.c_str(), &image);
    if (!EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) return seen;
    FileSpec spec;
    const Bytes straight = ExpectedLoadPixels(spec, picture, false);
    const Bytes reversed = ExpectedLoadPixels(spec, picture, true);
    const Bytes plain = ExpectedLoadPalette(spec, picture, 256, false);
    const Bytes inverted = ExpectedLoadPalette(spec, picture, 256, true);
    seen.flipped = memcmp(image.pixels, reversed.data(), reversed.size()) == 0;
    EXPECT(ctx, seen.flipped || memcmp(image.pixels, straight.data(), straight.size()) == 0,
           "rows neither in file order nor reversed");
    seen.inverted = memcmp(image.palette, inverted.data(), 768) == 0;
    EXPECT(ctx, seen.inverted || memcmp(image.palette, plain.data(), 768) == 0,
           "palette neither plain nor inverted");
    ctx.dll.free(&image);
    return seen;
}

// Saves the picture at 8 bits and returns the file's length: 6 with every save option off.
size_t ObserveSave(TestContext& ctx, const Picture& picture) {
    BMPImage source = {};
    source.pixels = const_cast<uint8_t*>(picture.pixels.data());
    source.bitsPerPixel = 8;
    BMPImage target = {};
    target.width = picture.width;
    target.height = picture.height;
    target.bitsPerPixel = 8;
    const std::string path = ctx.Path("options-save.bmp");
    EXPECT(ctx, ctx.dll.save(path.c_str(), &source, &target) == 0, "save failed");
    Bytes file;
    ReadWholeFile(path, &file);
    return file.size();
}

struct ConfigStep {
    uint32_t option;
    int32_t value;
};

struct OptionCase {
    const char* name;
    ConfigStep steps[4];
    int stepCount;
    bool flipped;
    bool inverted;
    size_t saveSize;  // 6: no headers, palette or padding; 1086: all three
};

const OptionCase kOptionCases[] = {
    {"codes 0, 3, 9, 0xFFFFFFFF and 0x80000004 are ignored",
     {{3, 1}, {9, 1}, {0xFFFFFFFF, 1}, {0x80000004, 1}}, 4, false, false, 6},
    {"code 0 is ignored", {{0, 1}}, 1, false, false, 6},
    {"value 2 turns flip on", {{BMP_OPT_FLIP, 2}}, 1, true, false, 6},
    {"value 0 turns it off again", {{BMP_OPT_FLIP, 2}, {BMP_OPT_FLIP, 0}}, 2, false, false, 6},
    {"value -1 counts as on", {{BMP_OPT_FLIP, -1}}, 1, true, false, 6},
    {"value 0x100 counts as on (the whole value is kept)",
     {{BMP_OPT_INVERT_PALETTE, 0x100}}, 1, false, true, 6},
    {"value 0x10000 counts as on",
     {{BMP_OPT_WRITE_HEADERS, 0x10000},
      {BMP_OPT_WRITE_PALETTE, 0x200},
      {BMP_OPT_PAD_ROWS, 0x4000000}},
     3, false, false, 1086},
};

}  // namespace

void RunOptionCases(TestContext& ctx) {
    const Picture picture = MakePicture(3, 2, 1, 11);
    const std::string path = ctx.Path("options.bmp");
    if (!EXPECT(ctx, WriteWholeFile(path, BuildBmp(FileSpec{}, picture)), "cannot write")) return;

    for (const OptionCase& c : kOptionCases) {
        ctx.caseName = c.name;
        ApplyOptions(ctx.dll, PixletOptions{});
        for (int i = 0; i < c.stepCount; ++i) ctx.dll.config(c.steps[i].option, c.steps[i].value);
        const Observed seen = ObserveLoad(ctx, path, picture);
        EXPECT(ctx, seen.flipped == c.flipped, "rows %s", seen.flipped ? "reversed" : "in order");
        EXPECT(ctx, seen.inverted == c.inverted, "palette %s",
               seen.inverted ? "inverted" : "plain");
        const size_t size = ObserveSave(ctx, picture);
        EXPECT(ctx, size == c.saveSize, "save wrote %u bytes, expected %u", unsigned(size),
               unsigned(c.saveSize));
    }

    ctx.caseName = "an option stays in force for later loads and saves";
    ApplyOptions(ctx.dll, PixletOptions{});
    ctx.dll.config(BMP_OPT_FLIP, 1);
    for (int i = 0; i < 3; ++i) EXPECT(ctx, ObserveLoad(ctx, path, picture).flipped, "load %d", i);
    ObserveSave(ctx, picture);
    Bytes file;
    ReadWholeFile(ctx.Path("options-save.bmp"), &file);
    const Bytes want = {picture.pixels[3], picture.pixels[4], picture.pixels[5],
                        picture.pixels[0], picture.pixels[1], picture.pixels[2]};
    EXPECT_BYTES(ctx, file, want, "save rows reversed");
}
