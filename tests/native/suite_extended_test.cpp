// The conformance suite with the extended reading on: every file REFERENCE.tsv names decodes to
// its reference picture (exactly, or within the difference the table allows), alpha included
// when it is kept; the files it marks as refusable give their status; and every file of b/
// gives a status without a fault with the options on and off.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include "codec_test.h"
#include "files.h"

using namespace fixture;
namespace mk = memkernel;

namespace {

const std::string kSuite = PIXLET_SUITE_DIR;

// What the suite's table does not say by a picture: the status of each file it marks as one
// a reader may refuse.
struct Refusal {
    const char* name;
    int32_t status;
};
const Refusal kRefusals[] = {
    {"q/rgb24jpeg.bmp", BMP_ERR_FORMAT},
};

// The listed files whose format carries alpha (an alpha mask, 64-bit rows): with alpha kept
// they load as 32 bits, the alpha of each pixel as the picture's.
const char* const kAlphaFiles[] = {
    "q/rgba16-1924.bmp",    "q/rgba16-4444.bmp", "q/rgba16-5551.bmp",  "q/rgba32-1.bmp",
    "q/rgba32-1010102.bmp", "q/rgba32-2.bmp",    "q/rgba32-61754.bmp", "q/rgba32-81284.bmp",
    "q/rgba32abf.bmp",      "q/rgba32h56.bmp",   "q/rgba64.bmp",
};

bool CarriesAlpha(const std::string& name) {
    for (const char* f : kAlphaFiles) {
        if (name == f) return true;
    }
    return false;
}

struct Entry {
    std::string file;
    std::string picture;  // empty: no picture
    int tolerance;        // the table's "within N", else 0
};

std::vector<Entry> ReadTable() {
    std::vector<Entry> entries;
    std::ifstream in(kSuite + "/REFERENCE.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        size_t rule = line.find('\t', tab + 1);
        Entry e{line.substr(0, tab),
                line.substr(tab + 1, rule == std::string::npos ? rule : rule - tab - 1), 0};
        if (rule != std::string::npos && line.compare(rule + 1, 7, "within ") == 0) {
            e.tolerance = atoi(line.c_str() + rule + 8);
        }
        if (e.picture.empty() || e.picture[0] == '(') e.picture.clear();
        entries.push_back(e);
    }
    return entries;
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

// The first pixel whose colour (where the picture's alpha is not 0) or, with `alpha`, whose
// alpha differs from the picture's by more than `tolerance`; -1 when there is none.
long FirstDifference(const BMPImage& image, const Bytes& rgba, int tolerance, bool alpha) {
    Bytes rgb = ToRgb(image);
    for (size_t i = 0; i < (size_t)image.width * image.height; ++i) {
        if (alpha && abs(image.pixels[4 * i + 3] - rgba[4 * i + 3]) > tolerance) return (long)i;
        if (rgba[4 * i + 3] == 0) continue;  // no colour where the picture is clear
        for (int k = 0; k < 3; ++k) {
            if (abs(rgb[3 * i + k] - rgba[4 * i + k]) > tolerance) return (long)i;
        }
    }
    return -1;
}

// Every listed file, with alpha dropped and with alpha kept: the same colours, and with alpha
// kept the files that carry it load as 32 bits with the picture's alpha, the rest as before.
TEST_F(SuiteExtended, EveryListedFileDecodesToItsReferencePicture) {
    std::vector<Entry> table = ReadTable();
    ASSERT_GT(table.size(), 60u) << "REFERENCE.tsv lists too few files";
    size_t compared = 0;
    for (bool keepAlpha : {false, true}) {
        for (const Entry& e : table) {
            if (e.picture.empty()) continue;
            SCOPED_TRACE(e.file + (keepAlpha ? ", alpha kept" : ""));
            Bytes png;
            ASSERT_TRUE(pixtest::ReadWholeFile(kSuite + "/" + e.picture, &png));
            int w = 0, h = 0;
            Bytes rgba = ReferencePicture(png.data(), png.size(), &w, &h);
            ASSERT_FALSE(rgba.empty()) << "the picture does not decode";
            ConfigBMP(BMP_OPT_READ_EXTENDED, 1);
            ConfigBMP(BMP_OPT_READ_ALPHA, keepAlpha);
            ConfigBMP(BMP_OPT_FLIP, 1);  // top row first, as the pictures hold them
            BMPImage image = LoadSuiteFile(e.file);
            if (image.status != BMP_OK) {
                ADD_FAILURE() << "status " << image.status;
                continue;
            }
            EXPECT_EQ(image.width, w);
            EXPECT_EQ(image.height, h);
            bool alpha = keepAlpha && CarriesAlpha(e.file);
            if (image.bitsPerPixel != 8) EXPECT_EQ(image.bitsPerPixel, alpha ? 32 : 24);
            bool depthAsKept = !alpha || image.bitsPerPixel == 32;
            if (image.width == w && image.height == h && depthAsKept) {
                long first = FirstDifference(image, rgba, e.tolerance, alpha);
                if (first >= 0) {
                    size_t at = (size_t)first;
                    Bytes rgb = ToRgb(image);
                    ADD_FAILURE() << "first at pixel " << at % w << "," << at / w << ": got "
                                  << (int)rgb[3 * at] << " " << (int)rgb[3 * at + 1] << " "
                                  << (int)rgb[3 * at + 2] << " alpha "
                                  << (alpha ? (int)image.pixels[4 * at + 3] : 255) << ", picture "
                                  << (int)rgba[4 * at] << " " << (int)rgba[4 * at + 1] << " "
                                  << (int)rgba[4 * at + 2] << " alpha " << (int)rgba[4 * at + 3];
                }
                ++compared;
            }
            FreeBMP(&image);
            EXPECT_EQ(mk::LiveBlocks(), 0u);
        }
    }
    EXPECT_GT(compared, 120u);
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
        ConfigBMP(BMP_OPT_READ_ALPHA, extended);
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
