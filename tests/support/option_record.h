// The test side's one record of pixlet's module-wide options, and the codes that set them.
// Every flavour sets options through its own ConfigBMP (a direct call, the DLL's export, a
// call through the reference host); ApplyOptions sets all of them, so that nothing carries
// over from an earlier case. A new option is one field and one row of kOptionCodes.
#ifndef PIXLET_TESTS_SUPPORT_OPTION_RECORD_H
#define PIXLET_TESTS_SUPPORT_OPTION_RECORD_H

#include <stdint.h>

#include "pixlet.h"

namespace pixtest {

struct Options {
    bool flip = false;
    bool invertPalette = false;
    bool writeHeaders = false;
    bool writePalette = false;
    bool padRows = false;
    bool readExtended = false;
    bool readAlpha = false;
    bool writeExtended = false;
    bool checkLength = false;
    bool writeRle = false;
    uint32_t maxPixels = 0;  // BMP_OPT_MAX_PIXELS takes a number, not a switch
};

struct OptionCode {
    uint32_t code;
    bool Options::*field;
};

constexpr OptionCode kOptionCodes[] = {
    {BMP_OPT_FLIP, &Options::flip},
    {BMP_OPT_INVERT_PALETTE, &Options::invertPalette},
    {BMP_OPT_WRITE_HEADERS, &Options::writeHeaders},
    {BMP_OPT_WRITE_PALETTE, &Options::writePalette},
    {BMP_OPT_PAD_ROWS, &Options::padRows},
    {BMP_OPT_READ_EXTENDED, &Options::readExtended},
    {BMP_OPT_READ_ALPHA, &Options::readAlpha},
    {BMP_OPT_WRITE_EXTENDED, &Options::writeExtended},
    {BMP_OPT_CHECK_LENGTH, &Options::checkLength},
    {BMP_OPT_WRITE_RLE, &Options::writeRle},
};

// Calls config(code, 0 or 1) for every option.
template <class Config>
void ApplyOptions(const Options& options, Config&& config) {
    for (const OptionCode& o : kOptionCodes) config(o.code, options.*o.field ? 1 : 0);
    config(BMP_OPT_MAX_PIXELS, static_cast<int32_t>(options.maxPixels));
}

// Headers, palette and padded rows: what SaveBMP needs to write a standard file.
inline Options StandardFile(bool flip = false) {
    Options o;
    o.flip = flip;
    o.writeHeaders = o.writePalette = o.padRows = true;
    return o;
}

}  // namespace pixtest

#endif  // PIXLET_TESTS_SUPPORT_OPTION_RECORD_H
