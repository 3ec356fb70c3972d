// CRC-32 by slicing (eight tables, 8 bytes a step) and by folding with carry-less
// multiplication: four 128-bit lanes each carried 512 bits ahead by multiplying with
// x^(512+64) and x^512 modulo the polynomial, then merged into one lane, folded to 64 bits
// and reduced to 32 by Barrett's method. The folding constants are the published ones for the
// reflected polynomial (each a 33-bit value: x^n mod P, bit-reflected and shifted left once).
#include "crc32.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <smmintrin.h>
#include <wmmintrin.h>

#include "image_files.h"

namespace pxtool {
namespace {

const uint32_t kPolynomial = 0xEDB88320u;

struct Tables {
    uint32_t t[8][256];
    Tables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1)));
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n) {
            for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
        }
    }
};

const Tables& SliceTables() {
    static const Tables tables;
    return tables;
}

uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// `c` is the running register (inverted), as are the results of the two below.
uint32_t Slice(uint32_t c, const uint8_t* data, std::size_t size) {
    const auto& t = SliceTables().t;
    for (; size >= 8; data += 8, size -= 8) {
        const uint32_t low = Load32(data) ^ c, high = Load32(data + 4);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; size > 0; ++data, --size) c = (c >> 8) ^ t[0][(c ^ *data) & 0xFF];
    return c;
}

const std::size_t kLanes = 4;
const std::size_t kLaneBytes = 16;
const std::size_t kFoldStep = kLanes * kLaneBytes;  // the folding loop's bytes a step

#define PXTOOL_CLMUL __attribute__((target("pclmul,sse4.1"), always_inline)) inline

PXTOOL_CLMUL __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Carry one lane forward over a distance whose pair of constants is `k`, and add `next`.
PXTOOL_CLMUL __m128i FoldLane(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// `size` is a multiple of 16, at least kFoldStep.
__attribute__((target("pclmul,sse4.1"))) uint32_t Fold(uint32_t c, const uint8_t* data,
                                                       std::size_t size) {
    const __m128i by512 = _mm_set_epi64x(0x01C6E41596, 0x0154442BD4);
    const __m128i by128 = _mm_set_epi64x(0x00CCAA009E, 0x01751997D0);
    const __m128i by64 = _mm_set_epi64x(0, 0x0163CD6124);
    const __m128i barrett = _mm_set_epi64x(0x01F7011641, 0x01DB710641);
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
    __m128i lane[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) lane[i] = Load(data + i * kLaneBytes);
    lane[0] = _mm_xor_si128(lane[0], _mm_cvtsi32_si128(static_cast<int>(c)));
    data += kFoldStep;
    size -= kFoldStep;
    for (; size >= kFoldStep; data += kFoldStep, size -= kFoldStep) {
        for (std::size_t i = 0; i < kLanes; ++i) {
            lane[i] = FoldLane(lane[i], by512, Load(data + i * kLaneBytes));
        }
    }
    __m128i x = lane[0];
    for (std::size_t i = 1; i < kLanes; ++i) x = FoldLane(x, by128, lane[i]);
    for (; size >= kLaneBytes; data += kLaneBytes, size -= kLaneBytes) {
        x = FoldLane(x, by128, Load(data));
    }
    // 128 bits to 64: the low half carried over the high one.
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, by128, 0x10));
    // 64 to 32 bits plus the part that Barrett's step removes.
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low32), by64, 0x00));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

bool Detect() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0 && (edx & bit_SSE2) != 0;
}

}  // namespace

bool HasCarrylessMultiply() {
    static const bool has = Detect();
    return has;
}

uint32_t Crc32Sliced(uint32_t crc, const uint8_t* data, std::size_t size) {
    return ~Slice(~crc, data, size);
}

uint32_t Crc32Folded(uint32_t crc, const uint8_t* data, std::size_t size) {
    uint32_t c = ~crc;
    if (size >= kFoldStep && HasCarrylessMultiply()) {
        const std::size_t whole = size / kLaneBytes * kLaneBytes;
        c = Fold(c, data, whole);
        data += whole;
        size -= whole;
    }
    return ~Slice(c, data, size);
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, std::size_t size) {
    return Crc32Folded(crc, data, size);
}

}  // namespace pxtool
