// The POSIX stand-in: real files, a save that replaces an existing file, and a load back.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pixlet.h"

namespace {

std::string TempPath(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/pixlet_posix_" + name;
}

// A file that cannot be opened and an empty file both give an empty vector, so a caller has to
// check the size as well as the bytes.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    // The result stays an int so that a 0xFF byte is distinct from EOF; a char could end the loop
    // early.
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back((uint8_t)c);
    fclose(f);
    return bytes;
}

TEST(Posix, SaveReplacesAFileAndLoadReadsItBack) {
    std::string path = TempPath("round.bmp");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("an older and much longer file that the save must truncate entirely", f);
    fclose(f);

    std::vector<uint8_t> pixels(7 * 5 * 3);
    // 13 is odd, so the 105 bytes all differ modulo 256 and a shifted or swapped byte cannot go
    // unnoticed.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint8_t)(i * 13);
    BMPImage source = {}, target = {};
    source.pixels = pixels.data();
    source.bitsPerPixel = 24;
    target.width = 7;
    target.height = 5;
    target.bitsPerPixel = 24;
    ConfigBMP(BMP_OPT_WRITE_HEADERS, 1);
    ConfigBMP(BMP_OPT_PAD_ROWS, 1);
    ASSERT_EQ(SaveBMP(path.c_str(), &source, &target), 0);
    // A row is 7 * 3 = 21 bytes, padded to 24. With 14 + 40 bytes of headers the file is 54 + 120
    // = 174 bytes.
    EXPECT_EQ(ReadAll(path).size(), 54u + 5 * 24);

    BMPImage image = {};
    LoadBMP(path.c_str(), &image);
    ASSERT_EQ(image.status, BMP_OK);
    EXPECT_EQ(image.width, 7);
    EXPECT_EQ(image.height, 5);
    // Loaded rows are packed at 21 bytes, so the padding must be gone before this comparison can
    // hold.
    EXPECT_EQ(memcmp(image.pixels, pixels.data(), pixels.size()), 0);
    EXPECT_EQ(FreeBMP(&image), nullptr);
    remove(path.c_str());
}

TEST(Posix, MissingFilesAndFoldersFailCleanly) {
    BMPImage image = {};
    LoadBMP(TempPath("missing.bmp").c_str(), &image);
    EXPECT_EQ(image.status, BMP_ERR_OPEN);
    uint8_t pixel = 0;
    BMPImage source = {}, target = {};
    source.pixels = &pixel;
    source.bitsPerPixel = 8;
    target.width = target.height = 1;
    target.bitsPerPixel = 8;
    // The 1x1 request is otherwise valid, which leaves the missing folder as the reason for the 1.
    EXPECT_EQ(SaveBMP("/nonexistent-folder/x.bmp", &source, &target), 1);
}

}  // namespace
