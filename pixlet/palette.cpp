/*
 * Swaps the first and third component of each colour between file and descriptor order, XORing
 * with the mask on the way; the same mask in both directions gives the colours back.
 */
#include "palette.h"

#include "bmp_layout.h"

namespace pixlet {

void ParsePalette(const uint8_t* file, uint32_t entries, uint32_t entrySize, uint8_t mask,
                  uint8_t* palette) {
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
        uint8_t blue = 0, green = 0, red = 0;
        // Entries past the count are not read from `file`, yet still get the mask: with 0xFF they
        // become 255.
        if (i < entries) {
            const uint8_t* entry = file + i * entrySize;
            blue = entry[0];
            green = entry[1];
            red = entry[2];
        }
        palette[3 * i] = red ^ mask;
        palette[3 * i + 1] = green ^ mask;
        palette[3 * i + 2] = blue ^ mask;
    }
}

void BuildPalette(const uint8_t* palette, uint8_t mask, uint8_t* file) {
    RGBQUAD* quads = reinterpret_cast<RGBQUAD*>(file);
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
        quads[i].rgbBlue = palette[3 * i + 2] ^ mask;
        quads[i].rgbGreen = palette[3 * i + 1] ^ mask;
        quads[i].rgbRed = palette[3 * i] ^ mask;
        quads[i].rgbReserved = 0;
    }
}

}  // namespace pixlet
