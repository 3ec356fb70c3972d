// Why a load failed, in words: pixlet answers with a status code only, so the tool looks at
// the file's headers itself to name what the plug-in did not accept.
#pragma once

#include <cstdint>
#include <string>

namespace pxtool {

struct BmpHeader;

// "64 bits per pixel, which the plug-in does not read", "RLE8 compression, ...", "cannot be
// opened: No such file or directory". `status` is LoadBMP's answer for `path`, read with the
// extended reading on or off and the pixel limit `maxPixels`.
std::string LoadFailureReason(const std::string& path, int32_t status, bool extended,
                              uint64_t maxPixels);

// "70000 × 70000 pixels, more than the limit of 268435456 (--max-pixels N sets it, 0 for
// none)": why a file whose header promises more than `maxPixels` is not loaded.
std::string TooManyPixels(const BmpHeader& header, uint64_t maxPixels);

// Empty for a regular file; otherwise why it is not read: "a folder, not a file".
std::string NotARegularFile(const std::string& path);

}  // namespace pxtool
