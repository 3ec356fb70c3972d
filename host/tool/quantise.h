// Reduces a picture to a palette of at most 2, 16 or 256 colours, for BMP files of 1, 4 or 8
// bits: the picture's own colours when they fit, else a palette chosen for the picture.
#pragma once

#include "formats/picture.h"

namespace pxtool {

// A kPalette picture of at most `colours` entries (1 to 256) showing `picture` with its alpha
// dropped. When the picture has no more colours than that, its palette holds exactly them and
// every pixel keeps its colour. Otherwise the palette comes from splitting the picture's colour
// histogram, box by box, where the split lowers the squared error most (the box with the most
// error first), refined by weighted k-means; each pixel then takes its nearest entry, or, with
// `dither`, the nearest to its colour plus the error diffused from its neighbours
// (Floyd-Steinberg). Distances are Euclidean in RGB.
Picture Quantise(const Picture& picture, int colours, bool dither);

// The picture's own colours (alpha dropped) as a palette, when there are at most `colours` of
// them: true and `out` set, each colour in the order of its first pixel.
bool ExactPalette(const Picture& picture, int colours, Picture& out);

}  // namespace pxtool
