// The bytes of an input picture, read through an open file (or standard input), so that the
// readers of the formats never open a path themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxtool {

// "-" and "png:-" style names stand for standard input.
bool IsStdinName(const std::string& name);

// Up to `limit` bytes from the start of `path` (fewer when the file is shorter). False with
// the reason when it cannot be opened or read.
bool ReadHead(const std::string& path, std::size_t limit, std::vector<uint8_t>& head,
              std::string& why);

// The whole of `name`: a file, or standard input for a standard-input name.
bool ReadInput(const std::string& name, std::vector<uint8_t>& bytes, std::string& why);

// True when `head` starts as a BMP file does ("BM", or an OS/2 array or icon).
bool LooksLikeBmp(const std::vector<uint8_t>& head);

}  // namespace pxtool
