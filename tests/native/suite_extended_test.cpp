// The conformance suite with the extended reading on: every file REFERENCE.tsv names decodes to
// its reference picture exactly, the files it marks as refusable give their status, and every
// file of b/ gives a status without a fault with the option on and off.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include <stb/stb_image.h>

#include "codec_test.h"
#include "files.h"

using namespace fixture;
namespace mk = memkernel;

namespace {

const std::string kSuite = PIXLET_SUITE_DIR;

// What the suite's table does not say by a picture: the status of each file it marks as one
// a reader may refuse, and the file whose stored colours are the picture.
struct Refusal {
    const char* name;
    int32_t status;
};
const Refusal kRefusals[] = {
    {"q/pal1huffmsb.bmp", BMP_ERR_FORMAT},  // OS/2 Huffman 1D
    {"q/rgb24jpeg.bmp", BMP_ERR_FORMAT},   {"q/rgb24png.bmp", BMP_ERR_FORMAT},
    {"q/rgb24rle24.bmp", BMP_ERR_FORMAT},  // OS/2 RLE24
    {"q/rgba64.bmp", BMP_ERR_DEPTH},
};

// The one listed file whose picture the scaling rule does not give exactly: its 11-bit fields
// were made from the 8-bit picture with a rounding of their own, and two of their values (357
// and 1690, 44.47 and 210.53 by the rule) land one step away from the picture's.
struct Tolerance {
    const char* name;
    int difference;
};
const Tolerance kTolerances[] = {{"q/rgb32-111110.bmp", 1}};

int ToleranceOf(const std::string& name) {
    for (const Tolerance& t : kTolerances) {
        if (name == t.name) return t.difference;
    }
    return 0;
}

struct Entry {
    std::string file;
    std::string picture;  // empty: no picture
};

std::vector<Entry> ReadTable() {
    std::vector<Entry> entries;
    std::ifstream in(kSuite + "/REFERENCE.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Entry e{line.substr(0, tab), line.substr(tab + 1)};
        if (e.picture.empty() || e.picture[0] == '(') e.picture.clear();
        entries.push_back(e);
    }
    return entries;
}

// The picture as red, green, blue, alpha bytes. A picture of 16 bits per channel is brought
// to 8 by the same rule as a wide bit field, round(v * 255 / 65535), halves up.
Bytes LoadPicture(const Bytes& png, int* w, int* h) {
    int n = 0;
    Bytes rgba;
    if (stbi_is_16_bit_from_memory(png.data(), (int)png.size())) {
        uint16_t* wide = stbi_load_16_from_memory(png.data(), (int)png.size(), w, h, &n, 4);
        if (!wide) return rgba;
        rgba.resize((size_t)*w * *h * 4);
        for (size_t i = 0; i < rgba.size(); ++i) {
            rgba[i] = (uint8_t)(((uint32_t)wide[i] * 510 + 65535) / 131070);
        }
        stbi_image_free(wide);
        return rgba;
    }
    uint8_t* narrow = stbi_load_from_memory(png.data(), (int)png.size(), w, h, &n, 4);
    if (!narrow) return rgba;
    rgba.assign(narrow, narrow + (size_t)*w * *h * 4);
    stbi_image_free(narrow);
    return rgba;
}

class SuiteExtended : public CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        Bytes probe;
        ASSERT_TRUE(pixtest::ReadWholeFile(kSuite + "/REFERENCE.tsv", &probe))
            << "no suite at " << kSuite << " (set PIXLET_SUITE_DIR)";
    }
    BMPImage LoadSuiteFile(const std::string& name) {
        Bytes file;
        EXPECT_TRUE(pixtest::ReadWholeFile(kSuite + "/" + name, &file)) << name;
        PutInput(file);
        mk::GetFaults().ignoreZeroInit = true;
        BMPImage image = Sentinel();
        LoadBMP("in.bmp", &image);
        return image;
    }
};

TEST_F(SuiteExtended, EveryListedFileDecodesToItsReferencePicture) {
    std::vector<Entry> table = ReadTable();
    ASSERT_GT(table.size(), 60u) << "REFERENCE.tsv lists too few files";
    ConfigBMP(BMP_OPT_READ_EXTENDED, 1);
    ConfigBMP(BMP_OPT_FLIP, 1);  // top row first, as the pictures hold them
    size_t compared = 0;
    for (const Entry& e : table) {
        if (e.picture.empty()) continue;
        SCOPED_TRACE(e.file);
        Bytes png;
        ASSERT_TRUE(pixtest::ReadWholeFile(kSuite + "/" + e.picture, &png));
        int w = 0, h = 0;
        Bytes rgba = LoadPicture(png, &w, &h);
        ASSERT_FALSE(rgba.empty()) << "the picture does not decode";
        BMPImage image = LoadSuiteFile(e.file);
        if (image.status != BMP_OK) {
            ADD_FAILURE() << "status " << image.status;
            continue;
        }
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        if (image.width == w && image.height == h) {
            Bytes rgb = ToRgb(image);
            int tolerance = ToleranceOf(e.file);
            size_t differing = 0, first = 0;
            for (size_t i = 0; i < (size_t)w * h; ++i) {
                if (rgba[4 * i + 3] == 0) continue;  // no colour where the picture is clear
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same = same && abs(rgb[3 * i + k] - rgba[4 * i + k]) <= tolerance;
                if (!same && differing++ == 0) first = i;
            }
            EXPECT_EQ(differing, 0u)
                << "first at pixel " << first % w << "," << first / w << ": got "
                << (int)rgb[3 * first] << " " << (int)rgb[3 * first + 1] << " "
                << (int)rgb[3 * first + 2] << ", picture " << (int)rgba[4 * first] << " "
                << (int)rgba[4 * first + 1] << " " << (int)rgba[4 * first + 2];
            ++compared;
        }
        FreeBMP(&image);
        EXPECT_EQ(mk::LiveBlocks(), 0u);
    }
    EXPECT_GT(compared, 60u);
}

TEST_F(SuiteExtended, RefusableFilesGiveTheirStatusAndTheRestLoad) {
    ConfigBMP(BMP_OPT_READ_EXTENDED, 1);
    for (const Entry& e : ReadTable()) {
        if (!e.picture.empty()) continue;
        SCOPED_TRACE(e.file);
        int32_t expected = BMP_OK;
        for (const Refusal& r : kRefusals) {
            if (e.file == r.name) expected = r.status;
        }
        BMPImage image = LoadSuiteFile(e.file);
        EXPECT_EQ(image.status, expected);
        if (image.status == BMP_OK) {
            FreeBMP(&image);
        } else {
            EXPECT_TRUE(SameDescriptor(image, Sentinel()));
        }
        EXPECT_EQ(mk::LiveBlocks(), 0u);
    }
}

TEST_F(SuiteExtended, EveryBadFileGivesAStatusWithOrWithoutTheOption) {
    DIR* dir = opendir((kSuite + "/b").c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp") names.push_back(name);
    }
    closedir(dir);
    ASSERT_GT(names.size(), 15u);
    for (bool extended : {false, true}) {
        ConfigBMP(BMP_OPT_READ_EXTENDED, extended);
        for (const std::string& name : names) {
            SCOPED_TRACE(name + (extended ? " extended" : " strict"));
            BMPImage image = LoadSuiteFile("b/" + name);
            EXPECT_GE(image.status, BMP_OK);
            EXPECT_LE(image.status, BMP_ERR_READ);
            EXPECT_EQ(mk::OpenHandles(), 0u);
            if (image.status == BMP_OK) {
                EXPECT_GE(mk::BlockSize(image.pixels),
                          (size_t)image.width * image.height * (image.bitsPerPixel / 8));
                FreeBMP(&image);
            } else {
                EXPECT_TRUE(SameDescriptor(image, Sentinel()));
            }
            EXPECT_EQ(mk::LiveBlocks(), 0u);
        }
    }
}

}  // namespace
