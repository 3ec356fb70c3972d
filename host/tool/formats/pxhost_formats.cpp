// pxhost's formats: each through the library made for it (Debian's i386 builds), netpbm's
// by hand.
#include "formats.h"

namespace pxtool {

const std::vector<FileFormat>& Formats() {
    static const std::vector<FileFormat> formats = [] {
        std::vector<FileFormat> list = {
            {"PNG", "png", IsPng, ReadPng, WritePng},
            {"JPEG", "jpg,jpeg", IsJpeg, ReadJpeg, WriteJpeg},
            {"GIF", "", IsGif, ReadGif, nullptr},
            {"TIFF", "tif,tiff", IsTiff, ReadTiff, WriteTiff},
            {"WebP", "webp", IsWebp, ReadWebp, WriteWebp},
        };
        const std::vector<FileFormat> netpbm = NetpbmFormats();
        list.insert(list.end(), netpbm.begin(), netpbm.end());
        return list;
    }();
    return formats;
}

}  // namespace pxtool
