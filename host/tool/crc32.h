// The CRC-32 of the result line (the polynomial of zlib and PNG, reflected, 0xEDB88320), in
// two ways that give the same value: eight table lookups per 8 bytes on any processor, and
// carry-less multiplication folding 64 bytes at a time where the processor has it. Crc32()
// (image_files.h) picks one at run time; the two are public so that tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxtool {

// Both continue a CRC the way Crc32() does: `crc` is a finished value (0 to start).
uint32_t Crc32Sliced(uint32_t crc, const uint8_t* data, std::size_t size);
// Falls back to the tables where the processor cannot multiply without carries.
uint32_t Crc32Folded(uint32_t crc, const uint8_t* data, std::size_t size);
// True where the processor has PCLMULQDQ and SSE4.1.
bool HasCarrylessMultiply();

}  // namespace pxtool
