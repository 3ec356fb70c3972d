// pxwin's formats: Debian has no Windows builds of the image libraries, so pxwin keeps PNG
// written by stb_image_write over the mingw zlib, and netpbm's formats by hand.
#include "formats.h"

namespace pxtool {

bool WritePngStb(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);

const std::vector<FileFormat>& Formats() {
    static const std::vector<FileFormat> formats = [] {
        std::vector<FileFormat> list = {
            {"PNG", "png", IsPng, nullptr, WritePngStb},
        };
        const std::vector<FileFormat> netpbm = NetpbmFormats();
        list.insert(list.end(), netpbm.begin(), netpbm.end());
        return list;
    }();
    return formats;
}

}  // namespace pxtool
