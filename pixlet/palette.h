// Conversion between a file's palette entries (blue, green, red) and the descriptor's
// palette (red, green, blue), with the optional complement of every component.
#ifndef PIXLET_PALETTE_H
#define PIXLET_PALETTE_H

#include <stdint.h>

namespace pixlet {

constexpr uint32_t kDescriptorPaletteBytes = 768;

// `entries` file entries of `entrySize` (4 or 3) bytes at `file` become the first entries of
// `palette`; the remaining entries up to 256 are taken as zero bytes. Every component is
// XORed with `mask` (0 or 0xFF).
void ParsePalette(const uint8_t* file, uint32_t entries, uint32_t entrySize, uint8_t mask,
                  uint8_t* palette);

// The 256 entries of `palette` as 1024 bytes of RGBQUAD at `file`, the fourth byte 0.
void BuildPalette(const uint8_t* palette, uint8_t mask, uint8_t* file);

}  // namespace pixlet

#endif  // PIXLET_PALETTE_H
