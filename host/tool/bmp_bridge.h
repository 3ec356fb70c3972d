// Between the plug-in's images and the pictures of the other formats: a loaded BMP as a
// picture, and a picture as the image and target that SaveBMP takes at a chosen depth.
#pragma once

#include <string>
#include <vector>

#include "formats/picture.h"
#include "pixlet.h"

namespace pxtool {

// A loaded image (8-bit with its palette, 24-bit blue first, 32-bit blue, green, red, alpha)
// as a picture, top row first; `flipped` says the rows are top-down already (BMP_OPT_FLIP).
Picture PictureOfBmp(const BMPImage& image, bool flipped);

// The depth a picture keeps in a BMP file: a palette picture whose pixels use at most 2 of its
// entries 1 bit, at most 16 4 bits, else 8; grey 8 (a grey palette); with alpha 32; otherwise
// 24.
int OwnBmpDepth(const Picture& picture);

// What SaveBMP is handed for one picture at one depth: the source image (its buffer owned
// here) and the target descriptor.
struct BmpHandOver {
    BMPImage image = {};
    BMPImage target = {};
    std::vector<uint8_t> pixels;
};

// Prepares `picture` for SaveBMP at `depth` (1, 4, 8, 15, 16, 24 or 32), bottom row first as
// the plug-in writes without BMP_OPT_FLIP. 1, 4 and 8 bits take the picture's own colours
// when they fit (a grey picture at 8 bits its grey levels), else a palette of the quantiser,
// dithered with `dither`; 15 and 16 bits take a 24-bit image red first, as the plug-in's
// writer packs it; 24 bits blue first; 32 bits blue, green, red, alpha. False with the reason
// for another depth. A kRgb picture at 15, 16 or 24 bits gives its own buffer (`picture` is
// left empty), so that a large picture is not held twice.
bool HandOver(Picture& picture, int depth, bool dither, BmpHandOver& out, std::string& why);

}  // namespace pxtool
