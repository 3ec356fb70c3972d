#include "load_reasons.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bmp_header.h"
#include "pixlet.h"

namespace pxtool {

namespace {

const char* CompressionName(uint32_t compression) {
    switch (compression) {
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 3:
            return "bit-field";
        case 4:
            return "JPEG (or OS/2 RLE24)";
        case 5:
            return "PNG";
        case 6:
            return "alpha bit-field";
    }
    return nullptr;
}

// What the extended reading adds: header sizes and compressions it reads.
bool ExtendedHeader(uint32_t bytes) {
    return bytes == 16 || bytes == 52 || bytes == 56 || bytes == 64 || bytes == 108 || bytes == 124;
}
bool ExtendedCompression(uint32_t compression) {
    return compression == 1 || compression == 2 || compression == 3 || compression == 5 ||
           compression == 6;
}

std::string UnreadHeader(uint32_t bytes) {
    return "a " + std::to_string(bytes) + "-byte info header, which the plug-in does not read";
}

std::string FormatReason(HeaderRead read, const BmpHeader& h, bool extended) {
    if (read == HeaderRead::kNoSignature) return "not a BMP file (no BM signature)";
    if (h.infoBytes == 0 && read == HeaderRead::kEndsInHeader) {
        return "the file ends inside its headers";
    }
    if (h.infoBytes != kBmpCoreHeaderBytes && h.infoBytes < kBmpInfoHeaderBytes) {
        return UnreadHeader(h.infoBytes);
    }
    if (read == HeaderRead::kEndsInHeader) return "the file ends inside its headers";
    if (h.infoBytes != kBmpCoreHeaderBytes) {
        const char* name = CompressionName(h.compression);
        if (h.compression != 0 && !(extended && ExtendedCompression(h.compression))) {
            return (name != nullptr ? std::string(name)
                                    : "compression " + std::to_string(h.compression)) +
                   " compression, which the plug-in does not read";
        }
        if (h.infoBytes != kBmpInfoHeaderBytes && !(extended && ExtendedHeader(h.infoBytes))) {
            return UnreadHeader(h.infoBytes);
        }
    }
    return extended ? "impossible dimensions, offsets, masks or compressed data for the plug-in"
                    : "impossible dimensions or offsets for the plug-in";
}

std::string DepthReason(HeaderRead read, const BmpHeader& h) {
    if (read != HeaderRead::kOk) return "a depth the plug-in does not read";
    return std::to_string(h.bitsPerPixel) + (h.bitsPerPixel == 1 ? " bit" : " bits") +
           " per pixel, which the plug-in does not read";
}

}  // namespace

std::string NotARegularFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();  // the load says why
    if (S_ISREG(st.st_mode)) return std::string();
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
#ifdef S_ISFIFO
    if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(st.st_mode)) return "a socket, not a regular file";
#endif
    if (S_ISCHR(st.st_mode)) return "a device, not a regular file";
    return "not a regular file";
}

std::string TooManyPixels(const BmpHeader& header, uint64_t maxPixels) {
    const int64_t width = header.width, height = header.height;
    return std::to_string(width < 0 ? -width : width) + " \u00D7 " +
           std::to_string(height < 0 ? -height : height) + " pixels, more than the limit of " +
           std::to_string(maxPixels) + " (--max-pixels N sets it, 0 for none)";
}

std::string LoadFailureReason(const std::string& path, int32_t status, bool extended,
                              uint64_t maxPixels) {
    errno = 0;
    HeaderRead read = HeaderRead::kEndsInHeader;
    BmpHeader header;
    const bool opened = ReadBmpHeader(path, read, header);
    const int openError = errno;
    switch (status) {
        case BMP_ERR_OPEN:
            return !opened ? std::string("cannot be opened: ") + std::strerror(openError)
                           : "the plug-in could not open it";
        case BMP_ERR_FORMAT:
            return FormatReason(read, header, extended);
        case BMP_ERR_DEPTH:
            return DepthReason(read, header);
        case BMP_ERR_MEMORY:
            return "the kernel library gave no memory";
        case BMP_ERR_READ:
            return "reading the file failed";
        case BMP_ERR_TOO_LARGE:
            return read == HeaderRead::kOk ? TooManyPixels(header, maxPixels)
                                           : "more pixels than the plug-in's limit allows";
    }
    return "status " + std::to_string(status) + ", which the plug-in does not define";
}

}  // namespace pxtool
