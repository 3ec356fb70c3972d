// pxhost's formats: each through the library made for it (Debian's i386 builds), netpbm's
// by hand.
#include "formats.h"

namespace pxtool {

const std::vector<FileFormat>& Formats() {
    static const std::vector<FileFormat> formats = {
        {"PNG", "png", IsPng, ReadPng, WritePng},
        {"JPEG", "jpg,jpeg", IsJpeg, ReadJpeg, WriteJpeg},
        {"GIF", "", IsGif, ReadGif, nullptr},
        {"TIFF", "tif,tiff", IsTiff, ReadTiff, WriteTiff},
        {"WebP", "webp", IsWebp, ReadWebp, WriteWebp},
        {"PBM", "", IsPbm, ReadNetpbm, nullptr},
        {"PGM", "pgm", IsPgm, ReadNetpbm, WritePgm},
        {"PPM", "ppm,pnm", IsPpm, ReadNetpbm, WritePpm},
        {"PAM", "pam", IsPam, ReadNetpbm, WritePam},
    };
    return formats;
}

}  // namespace pxtool
