/*
 * Reads a picture's bytes into memory, either a bounded head for recognising the format or the
 * whole input. ReadHead and ReadInput open and close the file and turn a failed open into words,
 * while both leave the reading to ReadAll. LooksLikeBmp then judges a head by its first two bytes.
 */
#include "picture_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace pxtool {

namespace {

// Appends to `bytes`, and `limit` counts what is already there, so both callers clear the vector
// first.
bool ReadAll(std::FILE* file, std::size_t limit, std::vector<uint8_t>& bytes, std::string& why) {
    uint8_t chunk[65536];
    while (bytes.size() < limit) {
        // Never asks for more than the limit leaves: with a limit of 100000 the reads are 65536
        // and then 34464.
        const std::size_t want = limit - bytes.size() < sizeof chunk ? limit - bytes.size()
                                                                     : sizeof chunk;
        const std::size_t got = std::fread(chunk, 1, want, file);
        try {
            bytes.insert(bytes.end(), chunk, chunk + got);
        } catch (const std::bad_alloc&) {
            why = "not enough memory to read it";
            return false;
        }
        // fread returns less than asked only at the end of the file or on an error; ferror below
        // tells the two apart.
        if (got < want) break;
    }
    if (std::ferror(file)) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool IsStdinName(const std::string& name) {
    // The size test keeps the subtraction from wrapping and leaves a bare ":-" as a file name.
    return name == "-" || (name.size() > 2 && name.compare(name.size() - 2, 2, ":-") == 0);
}

bool ReadHead(const std::string& path, std::size_t limit, std::vector<uint8_t>& head,
              std::string& why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    head.clear();
    const bool ok = ReadAll(file, limit, head, why);
    std::fclose(file);
    return ok;
}

bool ReadInput(const std::string& name, std::vector<uint8_t>& bytes, std::string& why) {
    bytes.clear();
    if (IsStdinName(name)) return ReadAll(stdin, SIZE_MAX, bytes, why);
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        why = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    // A regular file's size, known beforehand, saves growing the buffer as it is read.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        std::rewind(file);
        // Only a hint: ftell gives -1 on failure, which skips the reserve, and ReadAll reads to
        // the real end whatever size was found.
        if (size > 0) bytes.reserve(std::size_t(size));
    }
    const bool ok = ReadAll(file, SIZE_MAX, bytes, why);
    std::fclose(file);
    return ok;
}

bool LooksLikeBmp(const std::vector<uint8_t>& head) {
    if (head.size() < 2) return false;
    static const char* const kSignatures[] = {"BM", "BA", "CI", "CP", "IC", "PT"};
    for (const char* s : kSignatures) {
        if (head[0] == uint8_t(s[0]) && head[1] == uint8_t(s[1])) return true;
    }
    return false;
}

}  // namespace pxtool
