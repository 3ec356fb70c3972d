// The result line's CRC-32 (host/tool/crc32.h): the table path and the carry-less multiply
// path against a bit-at-a-time model, over lengths around each path's step and at odd
// starting addresses, and continued across pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crc32.h"

namespace {

uint32_t BitwiseModel(uint32_t crc, const uint8_t* data, std::size_t size) {
    uint32_t c = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(ResultCrc, TheCheckValueOfTheDigits) {
    const uint8_t* digits = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(pxtool::Crc32Sliced(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(pxtool::Crc32Folded(0, digits, 9), 0xCBF43926u);
    std::vector<uint8_t> zeros(64 * 3, 0);
    // 192 zero bytes: long enough for the folding loop
    EXPECT_EQ(pxtool::Crc32Folded(0, zeros.data(), zeros.size()),
              BitwiseModel(0, zeros.data(), zeros.size()));
}

TEST(ResultCrc, BothPathsMatchTheModelAtEveryLengthAndAlignment) {
    if (!pxtool::HasCarrylessMultiply()) {
        std::printf("no carry-less multiply on this processor: the folded path is the tables\n");
    }
    std::vector<uint8_t> bytes(5000 + 16);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 23);
    }
    const std::size_t lengths[] = {0,  1,  7,  8,   15,  16,  63,  64,
                                   65, 79, 80, 127, 128, 129, 200, 4109};
    for (std::size_t offset : {0, 1, 3, 8}) {
        for (std::size_t length : lengths) {
            SCOPED_TRACE(testing::Message() << length << " bytes at offset " << offset);
            const uint8_t* data = bytes.data() + offset;
            const uint32_t expected = BitwiseModel(0, data, length);
            EXPECT_EQ(pxtool::Crc32Sliced(0, data, length), expected);
            EXPECT_EQ(pxtool::Crc32Folded(0, data, length), expected);
            // continued from a first piece, as the result line adds the palette
            const std::size_t first = length / 3;
            const uint32_t part = pxtool::Crc32Folded(0, data, first);
            EXPECT_EQ(pxtool::Crc32Folded(part, data + first, length - first), expected);
            EXPECT_EQ(pxtool::Crc32Sliced(0x89ABCDEFu, data, length),
                      BitwiseModel(0x89ABCDEFu, data, length));
            EXPECT_EQ(pxtool::Crc32Folded(0x89ABCDEFu, data, length),
                      BitwiseModel(0x89ABCDEFu, data, length));
        }
    }
}

}  // namespace
