// The module-wide options that ConfigBMP sets. They are zero in the library image and
// change only through ConfigBMP.
#ifndef PIXLET_OPTIONS_H
#define PIXLET_OPTIONS_H

#include <stdint.h>

namespace pixlet {

// The options one load or save runs with, taken once when the call starts.
struct Options {
    bool flip;
    bool invertPalette;
    bool writeHeaders;
    bool writePalette;
    bool padRows;
    bool readExtended;
    bool readAlpha;
    bool writeExtended;
    bool checkLength;
    uint32_t maxPixels;  // 0: no limit
    bool writeRle;
};

Options CurrentOptions();

}  // namespace pixlet

#endif  // PIXLET_OPTIONS_H
