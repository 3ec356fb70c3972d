// Whole files in and out, with the C library only, so that the Windows, the 32-bit and the
// native builds all take it.
#ifndef PIXLET_TESTS_SUPPORT_FILES_H
#define PIXLET_TESTS_SUPPORT_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace pixtest {

// False when the file cannot be opened or read to its end. `Bytes` is a std::vector<uint8_t>
// or a std::string.
template <class Bytes>
bool ReadWholeFile(const std::string& path, Bytes* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

template <class Bytes>
bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace pixtest

#endif  // PIXLET_TESTS_SUPPORT_FILES_H
