#include "load_reasons.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pixlet.h"

namespace pxtool {

namespace {

// The fields of the file and info headers that the reasons name.
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kCoreHeaderBytes = 12;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::size_t kPeekBytes = kFileHeaderBytes + kInfoHeaderBytes;

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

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
    return compression == 1 || compression == 2 || compression == 3 || compression == 6;
}

std::string FormatReason(const uint8_t* h, std::size_t n, bool extended) {
    if (n < 2 || h[0] != 'B' || h[1] != 'M') return "not a BMP file (no BM signature)";
    if (n < kFileHeaderBytes + 4) return "the file ends inside its headers";
    const uint32_t headerBytes = U32(h + kFileHeaderBytes);
    if (headerBytes != kCoreHeaderBytes && headerBytes < kInfoHeaderBytes) {
        return "a " + std::to_string(headerBytes) +
               "-byte info header, which the plug-in does not read";
    }
    if (n < kFileHeaderBytes +
                (headerBytes == kCoreHeaderBytes ? kCoreHeaderBytes : kInfoHeaderBytes)) {
        return "the file ends inside its headers";
    }
    if (headerBytes != kCoreHeaderBytes) {
        const uint32_t compression = U32(h + kFileHeaderBytes + 16);
        const char* name = CompressionName(compression);
        if (compression != 0 && !(extended && ExtendedCompression(compression))) {
            return (name != nullptr ? std::string(name)
                                    : "compression " + std::to_string(compression)) +
                   " compression, which the plug-in does not read";
        }
        if (headerBytes != kInfoHeaderBytes && !(extended && ExtendedHeader(headerBytes))) {
            return "a " + std::to_string(headerBytes) +
                   "-byte info header, which the plug-in does "
                   "not read";
        }
    }
    return extended ? "impossible dimensions, offsets, masks or compressed data for the plug-in"
                    : "impossible dimensions or offsets for the plug-in";
}

std::string DepthReason(const uint8_t* h, std::size_t n) {
    if (n >= kFileHeaderBytes + 4) {
        const bool core = U32(h + kFileHeaderBytes) == kCoreHeaderBytes;
        const std::size_t at = kFileHeaderBytes + (core ? 10 : 14);
        if (n >= at + 2) {
            const uint32_t bits = U16(h + at);
            return std::to_string(bits) + (bits == 1 ? " bit" : " bits") +
                   " per pixel, which the plug-in does not read";
        }
    }
    return "a depth the plug-in does not read";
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

std::string LoadFailureReason(const std::string& path, int32_t status, bool extended) {
    uint8_t header[kPeekBytes];
    std::size_t n = 0;
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const int openError = errno;
    if (f != nullptr) {
        n = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    switch (status) {
        case BMP_ERR_OPEN:
            return f == nullptr ? std::string("cannot be opened: ") + std::strerror(openError)
                                : "the plug-in could not open it";
        case BMP_ERR_FORMAT:
            return FormatReason(header, n, extended);
        case BMP_ERR_DEPTH:
            return DepthReason(header, n);
        case BMP_ERR_MEMORY:
            return "the kernel library gave no memory";
        case BMP_ERR_READ:
            return "reading the file failed";
    }
    return "status " + std::to_string(status) + ", which the plug-in does not define";
}

}  // namespace pxtool
