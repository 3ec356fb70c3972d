/*
 * Recognises a picture format by its first bytes and finds the one to write for an extension. Both
 * lookups walk the program's format table and return the first match, so table order settles any
 * tie, and the pointer returned is into that table.
 */
#include <cstring>

#include "formats.h"

namespace pxtool {

namespace {

bool StartsWith(const uint8_t* data, std::size_t size, const char* magic, std::size_t length) {
    // The length is passed in because some signatures hold zero bytes, and it is tested first so
    // that memcmp stays inside the data.
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// "Pn" then white space: the netpbm formats.
bool IsNetpbm(const uint8_t* data, std::size_t size, char kind) {
    if (size < 3 || data[0] != 'P' || data[1] != kind) return false;
    const uint8_t c = data[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

}  // namespace

bool IsPng(const uint8_t* data, std::size_t size) {
    return StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8);
}
bool IsJpeg(const uint8_t* data, std::size_t size) {
    return StartsWith(data, size, "\xff\xd8\xff", 3);
}
bool IsGif(const uint8_t* data, std::size_t size) {
    return StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6);
}
bool IsTiff(const uint8_t* data, std::size_t size) {
    // II marks little-endian files and MM big-endian ones; * is classic TIFF, + is BigTIFF.
    return StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
           StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4);
}
bool IsWebp(const uint8_t* data, std::size_t size) {
    // Bytes 4 to 7 hold the RIFF length and are skipped; RIFF also heads WAV and AVI files, so the
    // tag at 8 decides.
    return StartsWith(data, size, "RIFF", 4) && size >= 12 && std::memcmp(data + 8, "WEBP", 4) == 0;
}
bool IsPbm(const uint8_t* data, std::size_t size) {
    return IsNetpbm(data, size, '1') || IsNetpbm(data, size, '4');
}
bool IsPgm(const uint8_t* data, std::size_t size) {
    return IsNetpbm(data, size, '2') || IsNetpbm(data, size, '5');
}
bool IsPpm(const uint8_t* data, std::size_t size) {
    return IsNetpbm(data, size, '3') || IsNetpbm(data, size, '6');
}
bool IsPam(const uint8_t* data, std::size_t size) { return IsNetpbm(data, size, '7'); }

const FileFormat* FormatOfContent(const uint8_t* data, std::size_t size) {
    for (const FileFormat& format : Formats()) {
        if (format.sniff(data, size)) return &format;
    }
    return nullptr;
}

const FileFormat* FormatOfExtension(const std::string& extension) {
    for (const FileFormat& format : Formats()) {
        if (format.write == nullptr) continue;
        // Commas on both sides make only whole names match: "jpg" is found in ",jpg,jpeg," but
        // "jp" is not.
        const std::string list = std::string(",") + format.extensions + ",";
        if (!extension.empty() && list.find("," + extension + ",") != std::string::npos) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace pxtool
