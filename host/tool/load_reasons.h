// Why a load failed, in words: pixlet answers with a status code only, so the tool looks at
// the file's headers itself to name what the plug-in did not accept.
#pragma once

#include <cstdint>
#include <string>

namespace pxtool {

// "64 bits per pixel, which the plug-in does not read", "RLE8 compression, ...", "cannot be
// opened: No such file or directory". `status` is LoadBMP's answer for `path`, read with the
// extended reading on or off.
std::string LoadFailureReason(const std::string& path, int32_t status, bool extended);

// Empty for a regular file; otherwise why it is not read: "a folder, not a file".
std::string NotARegularFile(const std::string& path);

}  // namespace pxtool
