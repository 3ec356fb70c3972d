// The file formats besides BMP that a program reads and writes, found by content when read and
// by extension when written. Readers take the whole file in memory (from an open descriptor or
// standard input), never a path; writers give the whole file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace pxtool {

// What the writers take: -1 means the library's own default.
struct WriteOptions {
    int compression = -1;   // PNG: zlib level 0 to 9
    int quality = -1;       // JPEG and WebP: 1 to 100
    bool lossless = false;  // WebP
};

using ReadFormat = bool (*)(const uint8_t* data, std::size_t size, const ReadLimits& limits,
                            Picture& picture, std::string& why);
using WriteFormat = bool (*)(const Picture& picture, const WriteOptions& options,
                             std::vector<uint8_t>& out, std::string& why);

struct FileFormat {
    const char* name;        // "PNG", as messages and the gallery name it
    const char* extensions;  // the names it is written under, comma-separated: "jpg,jpeg"
    bool (*sniff)(const uint8_t* data, std::size_t size);
    ReadFormat read;    // null when this program does not read it
    WriteFormat write;  // null when this program does not write it
};

// This program's formats: each program links one table (pxhost_formats.cpp, pxwin_formats.cpp).
const std::vector<FileFormat>& Formats();

// netpbm's four formats, read and written by hand, which both programs' tables end with.
std::vector<FileFormat> NetpbmFormats();

// The format whose signature starts `data` (its `read` null when this program does not read
// it); null for none.
const FileFormat* FormatOfContent(const uint8_t* data, std::size_t size);

// The format written under `extension` (lower case, no dot); null for none.
const FileFormat* FormatOfExtension(const std::string& extension);

// Signatures, in format_signatures.cpp.
bool IsPng(const uint8_t* data, std::size_t size);
bool IsJpeg(const uint8_t* data, std::size_t size);
bool IsGif(const uint8_t* data, std::size_t size);
bool IsTiff(const uint8_t* data, std::size_t size);
bool IsWebp(const uint8_t* data, std::size_t size);
bool IsPbm(const uint8_t* data, std::size_t size);
bool IsPgm(const uint8_t* data, std::size_t size);
bool IsPpm(const uint8_t* data, std::size_t size);
bool IsPam(const uint8_t* data, std::size_t size);

// Readers and writers, one file per library (png_format.cpp, ...), netpbm's by hand.
bool ReadPng(const uint8_t*, std::size_t, const ReadLimits&, Picture&, std::string&);
bool WritePng(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);
bool ReadJpeg(const uint8_t*, std::size_t, const ReadLimits&, Picture&, std::string&);
bool WriteJpeg(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);
bool ReadGif(const uint8_t*, std::size_t, const ReadLimits&, Picture&, std::string&);
bool ReadTiff(const uint8_t*, std::size_t, const ReadLimits&, Picture&, std::string&);
bool WriteTiff(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);
bool ReadWebp(const uint8_t*, std::size_t, const ReadLimits&, Picture&, std::string&);
bool WriteWebp(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);
bool ReadNetpbm(const uint8_t*, std::size_t, const ReadLimits&, Picture&, std::string&);
bool WritePpm(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);
bool WritePgm(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);
bool WritePam(const Picture&, const WriteOptions&, std::vector<uint8_t>&, std::string&);

}  // namespace pxtool
