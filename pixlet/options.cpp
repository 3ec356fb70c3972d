// ConfigBMP and FreeBMP, the two exports that need no file.
#include "options.h"

#include "file_io.h"
#include "pixlet.h"

namespace pixlet {

namespace {

constexpr uint32_t kFirstOption = BMP_OPT_FLIP;
constexpr uint32_t kOptionCount = BMP_OPT_WRITE_RLE - BMP_OPT_FLIP + 1;

// Stored exactly as ConfigBMP passes them; tested only for being nonzero.
int32_t g_option[kOptionCount];

bool On(uint32_t code) { return g_option[code - kFirstOption] != 0; }

}  // namespace

Options CurrentOptions() {
    Options options;
    options.flip = On(BMP_OPT_FLIP);
    options.invertPalette = On(BMP_OPT_INVERT_PALETTE);
    options.writeHeaders = On(BMP_OPT_WRITE_HEADERS);
    options.writePalette = On(BMP_OPT_WRITE_PALETTE);
    options.padRows = On(BMP_OPT_PAD_ROWS);
    options.readExtended = On(BMP_OPT_READ_EXTENDED);
    options.readAlpha = On(BMP_OPT_READ_ALPHA);
    options.writeExtended = On(BMP_OPT_WRITE_EXTENDED);
    options.checkLength = On(BMP_OPT_CHECK_LENGTH);
    options.maxPixels = static_cast<uint32_t>(g_option[BMP_OPT_MAX_PIXELS - kFirstOption]);
    options.writeRle = On(BMP_OPT_WRITE_RLE);
    return options;
}

}  // namespace pixlet

extern "C" void PIXLET_CALL ConfigBMP(uint32_t option, int32_t value) {
    uint32_t index = option - pixlet::kFirstOption;  // codes below 4 wrap to large values
    if (index < pixlet::kOptionCount) {
        pixlet::g_option[index] = value;
    }
}

extern "C" void* PIXLET_CALL FreeBMP(BMPImage* image) { return LocalFree(image->pixels); }
