// ConfigBMP as loads and saves observe it: which codes count, which values mean on, and
// that an option stays in force until it is changed.
#include <string.h>

#include "codec_cases.h"
#include "wine_tests.h"

namespace {

// Plays BMP option settings into the DLL and judges them only by what a load and a save then do.
// RunOptionCases writes one probe file, then for each table case resets the options, sends the
// case's config steps, loads the probe and saves its rows. ObserveLoad reads flip and palette
// inversion off the loaded image; ObserveSave returns the saved file, whose length is checked
// against the case. The DLL keeps its options between calls, so without the reset one case would
// leak into the next.
struct Observed {
    bool flipped;
    bool inverted;
};

// Loads the 3x2 8-bit probe file and tells whether its rows came reversed and its palette
// inverted.
Observed ObserveLoad(TestContext& ctx, const std::string& path, const bmpmodel::Bmp& probe) {
    Observed seen = {false, false};
    BMPImage image = {};
    ctx.dll.load(path.c_str(), &image);
    if (!EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) return seen;
    const Bytes& straight = probe.rows;
    const Bytes reversed = bmpmodel::OrderRows(probe.rows, 3, true);
    // Entries beyond the probe's own palette stay 0 here and become 0xFF in the inverted copy, so
    // an inverting load must change all 768 bytes, not just the entries in the file. The index 2 -
    // k turns blue, green, red into red, green, blue.
    Bytes plain(768, 0);
    for (size_t i = 0; i < probe.palette.size(); ++i)
        for (int k = 0; k < 3; ++k) plain[3 * i + k] = probe.palette[i][2 - k];
    Bytes inverted = plain;
    for (uint8_t& v : inverted) v ^= 0xFF;
    seen.flipped = memcmp(image.pixels, reversed.data(), reversed.size()) == 0;
    // Rows in neither order fail here; without this check damaged rows would pass for unflipped
    // ones.
    EXPECT(ctx, seen.flipped || memcmp(image.pixels, straight.data(), straight.size()) == 0,
           "rows neither in file order nor reversed");
    seen.inverted = memcmp(image.palette, inverted.data(), 768) == 0;
    EXPECT(ctx, seen.inverted || memcmp(image.palette, plain.data(), 768) == 0,
           "palette neither plain nor inverted");
    ctx.dll.free(&image);
    return seen;
}

// Saves the probe's rows at 8 bits and returns the file: 6 bytes with every save option off.
Bytes ObserveSave(TestContext& ctx, const bmpmodel::Bmp& probe) {
    Bytes pixels = probe.rows;
    // The source's width and height stay 0, as the target alone carries the size.
    BMPImage source = {};
    source.pixels = pixels.data();
    source.bitsPerPixel = 8;
    BMPImage target = {};
    target.width = probe.width;
    target.height = probe.height;
    target.bitsPerPixel = 8;
    const std::string path = ctx.Path("options-save.bmp");
    EXPECT(ctx, ctx.dll.save(path.c_str(), &source, &target) == 0, "save failed");
    Bytes file;
    ReadWholeFile(path, &file);
    return file;
}

}  // namespace

void RunOptionCases(TestContext& ctx) {
    const bmpmodel::Bmp probe = pixtest::OptionProbe();
    const std::string path = ctx.Path("options.bmp");
    if (!EXPECT(ctx, WriteWholeFile(path, probe.Build()), "cannot write")) return;

    static const std::vector<pixtest::OptionCase> cases = pixtest::OptionCases();
    for (const pixtest::OptionCase& c : cases) {
        ctx.caseName = c.name.c_str();
        ApplyOptions(ctx.dll, pixtest::Options());
        for (const pixtest::ConfigStep& step : c.steps) ctx.dll.config(step.code, step.value);
        const Observed seen = ObserveLoad(ctx, path, probe);
        EXPECT(ctx, seen.flipped == c.on.flip, "rows %s", seen.flipped ? "reversed" : "in order");
        EXPECT(ctx, seen.inverted == c.on.invertPalette, "palette %s",
               seen.inverted ? "inverted" : "plain");
        const size_t size = ObserveSave(ctx, probe).size();
        EXPECT(ctx, size == c.saveSize, "save wrote %u bytes, expected %u", unsigned(size),
               unsigned(c.saveSize));
    }

    ctx.caseName = "an option stays in force for later loads and saves";
    ApplyOptions(ctx.dll, pixtest::Options());
    ctx.dll.config(BMP_OPT_FLIP, 1);
    for (int i = 0; i < 3; ++i) EXPECT(ctx, ObserveLoad(ctx, path, probe).flipped, "load %d", i);
    // Flip leaves the length at 6 bytes, so the content is compared: bytes 3 to 5 of the probe's
    // rows come first, then bytes 0 to 2.
    EXPECT_BYTES(ctx, ObserveSave(ctx, probe), bmpmodel::OrderRows(probe.rows, 3, true),
                 "save rows reversed");
}
