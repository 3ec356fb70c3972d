// pixlet_bench: LoadBMP and SaveBMP on large images, each beside its baselines in one run.
//
//   pixlet_bench --work <folder> [--dll <pixlet.dll>] [--width W] [--height H] [--rounds N]
//                [--keep 1]
//
// It writes its input files into the work folder, checks once that every contender yields
// the same pixels or file bytes as pixlet, then times all contenders in interleaved rounds
// and prints the best and median time of each, the ratios, and whether each goal is met.
// With --keep 1 the input files (input_*.bmp) stay in the work folder.
// The exit status is 1 when a check fails or something cannot run; goals never decide it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <stb_image.h>

#include "baselines.h"
#include "bmp_files.h"
#include "platform.h"

namespace bench {

namespace {

struct Settings {
    std::string work;
    std::string dll = "pixlet.dll";
    int32_t width = 3999;
    int32_t height = 3000;
    int rounds = 30;
    bool keep = false;  // leave the input files in the work folder, for peers timed after
};

// One way of doing a case's work. `run` does it once, start to finish, and says whether it
// succeeded.
struct Contender {
    Contender(std::string n, double b, std::function<bool()> r)
        : name(std::move(n)), bytes(b), run(std::move(r)) {}

    std::string name;
    double bytes;  // file bytes read or written, for the throughput column
    std::function<bool()> run;
    std::vector<double> seconds;

    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The first contender is always pixlet's.
struct Case {
    std::string name;
    std::vector<Contender> contenders;
    std::vector<size_t> order;  // the order of this round's runs
};

// A goal compares the best times of two contenders of one case: numerator / denominator
// must stay at or below `bound` (atMost) or reach at least `bound`. A bound of 0 shows the
// ratio without a goal.
struct Goal {
    size_t caseIndex;
    size_t numerator;
    size_t denominator;
    const char* what;
    double bound;
    bool atMost;
};

bool failed = false;

// The RLE8 save of the runs picture, kept with --keep 1 for bench/run.sh to set beside
// ImageMagick's RLE8 of the same picture.
const char kSavedRle[] = "saved_rle8.bmp";

bool Check(bool ok, const char* what) {
    if (!ok) {
        printf("CHECK FAILED: %s\n", what);
        failed = true;
    }
    return ok;
}

bool ParseInt(const char* text, int lowest, int highest, int* value) {
    char* end = nullptr;
    long parsed = strtol(text, &end, 10);
    if (!*text || *end || parsed < lowest || parsed > highest) return false;
    *value = (int)parsed;
    return true;
}

bool ParseSettings(int argc, char** argv, Settings* s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* name = argv[i];
        const char* value = argv[i + 1];
        bool ok = true;
        if (!strcmp(name, "--work")) {
            s->work = value;
        } else if (!strcmp(name, "--dll")) {
            s->dll = value;
        } else if (!strcmp(name, "--width")) {
            // Rows of every file must fit the staging buffer whole: 32-bit stride <= 51200.
            ok = ParseInt(value, 1, 12800, &s->width);
        } else if (!strcmp(name, "--height")) {
            ok = ParseInt(value, 1, 30000, &s->height);
        } else if (!strcmp(name, "--rounds")) {
            ok = ParseInt(value, 1, 1000, &s->rounds);
        } else if (!strcmp(name, "--keep")) {
            int keep = 0;
            ok = ParseInt(value, 0, 1, &keep);
            s->keep = keep != 0;
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    return argc % 2 == 1 && !s->work.empty();
}

class Benchmark {
public:
    Benchmark(const Settings& settings, const Codec& codec)
        : s_(settings),
          codec_(codec),
          layout24_(MakeLayout(settings.width, settings.height, 3, 24)),
          layout8_(MakeLayout(settings.width, settings.height, 1, 8)),
          layout15_(MakeLayout(settings.width, settings.height, 2, 16)),
          layout32_(MakeLayout(settings.width, settings.height, 4, 32)),
          layout32Alpha_(layout32_),
          layout565_(layout15_) {
        layout32Alpha_.headerBytes += kAlphaMasksSize;
        layout565_.headerBytes += kMasksSize;
    }

    ~Benchmark() {
        if (source24_.pixels) codec_.free(&source24_);
        if (source8_.pixels) codec_.free(&source8_);
        if (sourceRuns_.pixels) codec_.free(&sourceRuns_);
        for (const std::string& path : files_) {
            if (!s_.keep || (path.compare(0, s_.work.size() + 7, s_.work + "/input_") != 0 &&
                             path != s_.work + "/" + kSavedRle)) {
                RemoveFile(path.c_str());
            }
        }
    }

    bool Prepare();
    void CheckContenders();
    void Time();
    void Print() const;

private:
    std::string Path(const char* name) {
        files_.push_back(s_.work + "/" + name);
        return files_.back();
    }
    void AddLoadCase(const char* name, const std::string& path, const Layout& l);
    void AddExtendedLoadCases();
    void AddPngLoadCase();
    void CheckPngLoad();
    void AddPackedSaveCase(int32_t depth);
    void AddSaveCases();
    void AddRleSaveCase(const char* name, const BMPImage* source, int32_t depth,
                        const std::string& out, const std::string& plain);
    int32_t SaveExtended(const std::string& path, const BMPImage* source, int32_t depth, bool rle);
    bool LoadExtended(const std::string& path, BMPImage* image, bool alpha = false);
    void CheckLoad(const std::string& path, const Layout& l);
    void CheckSameFile(const std::string& a, const std::string& b, const char* what);
    void CheckExtendedLoads();
    void CheckRleSaves();

    const Settings& s_;
    Codec codec_;
    Layout layout24_, layout8_, layout15_, layout32_, layout32Alpha_, layout565_;
    std::vector<std::string> files_;
    std::string input24_, input8_, input32_, input32Alpha_, input565_, inputRle_, inputRuns_,
        inputPng_, inputPngBmp_;
    size_t pngBytes_ = 0;
    size_t rleFileBytes_ = 0;
    std::string out8_, limit8_, out15_, limit15_, streamed15_, out16_, limit16_, unpacked_;
    std::string outRle_, outRlePlain_, outRleNoise_, outRleNoisePlain_, outRle4_;
    BMPImage source24_ = {}, source8_ = {};  // the save cases' sources, loaded by pixlet
    BMPImage sourceRuns_ = {};               // the runs picture, uncompressed
    std::vector<uint8_t> runs4_;             // its indices below 16, for RLE4
    BMPImage sourceRuns4_ = {};              // the runs picture with runs4_'s pixels
    std::vector<uint8_t> packed_[2];         // source24_ packed to 5-5-5 and 5-6-5
    std::vector<Case> cases_;
    std::vector<Goal> goals_;
};

bool Benchmark::Prepare() {
    input24_ = Path("input_24.bmp");
    input8_ = Path("input_8.bmp");
    input32_ = Path("input_32.bmp");
    input32Alpha_ = Path("input_32a.bmp");
    input565_ = Path("input_565.bmp");
    inputRle_ = Path("input_rle8.bmp");
    inputRuns_ = Path("input_runs8.bmp");
    inputPng_ = Path("input_png.png");
    inputPngBmp_ = Path("input_png.bmp");
    Bytes rle = MakeRunsPicture(s_.width, s_.height, true);
    rleFileBytes_ = rle.size();
    Bytes png = MakePngPicture(s_.width, s_.height);
    pngBytes_ = png.size();
    if (!Check(
            pixtest::WriteWholeFile(input24_, MakeInputFile(s_.width, s_.height, 24)) &&
                pixtest::WriteWholeFile(input8_, MakeInputFile(s_.width, s_.height, 8)) &&
                pixtest::WriteWholeFile(input32_, MakeInput32(s_.width, s_.height)) &&
                pixtest::WriteWholeFile(input32Alpha_, MakeInput32Alpha(s_.width, s_.height)) &&
                pixtest::WriteWholeFile(input565_, MakeInput565(s_.width, s_.height)) &&
                pixtest::WriteWholeFile(inputRle_, rle) &&
                pixtest::WriteWholeFile(inputRuns_, MakeRunsPicture(s_.width, s_.height, false)) &&
                pixtest::WriteWholeFile(inputPng_, png) &&
                pixtest::WriteWholeFile(inputPngBmp_, EmbedPng(png, s_.width, s_.height)),
            "writing the input files")) {
        return false;
    }
    // Loads give top-down images, as stbi_load does; saves write standard files from them.
    codec_.config(BMP_OPT_FLIP, 1);
    codec_.config(BMP_OPT_INVERT_PALETTE, 0);
    codec_.config(BMP_OPT_WRITE_HEADERS, 1);
    codec_.config(BMP_OPT_WRITE_PALETTE, 1);
    codec_.config(BMP_OPT_PAD_ROWS, 1);
    codec_.load(input24_.c_str(), &source24_);
    codec_.load(input8_.c_str(), &source8_);
    codec_.load(inputRuns_.c_str(), &sourceRuns_);
    if (!Check(
            source24_.status == BMP_OK && source8_.status == BMP_OK && sourceRuns_.status == BMP_OK,
            "loading the inputs")) {
        return false;
    }
    size_t pixels = (size_t)s_.width * (size_t)s_.height;
    packed_[0] = PackPixels(source24_.pixels, pixels, 15);
    packed_[1] = PackPixels(source24_.pixels, pixels, 16);

    AddLoadCase("LoadBMP 24-bit", input24_, layout24_);
    AddLoadCase("LoadBMP 8-bit", input8_, layout8_);
    AddExtendedLoadCases();
    AddPngLoadCase();
    AddSaveCases();
    return true;
}

// A load with the extended reading on (and alpha kept, with `alpha`); the other cases run
// with them off, as hosts get it.
bool Benchmark::LoadExtended(const std::string& path, BMPImage* image, bool alpha) {
    codec_.config(BMP_OPT_READ_EXTENDED, 1);
    codec_.config(BMP_OPT_READ_ALPHA, alpha);
    codec_.load(path.c_str(), image);
    codec_.config(BMP_OPT_READ_EXTENDED, 0);
    codec_.config(BMP_OPT_READ_ALPHA, 0);
    return image->status == BMP_OK;
}

// The 32-bit load beside the chunked read-and-copy of the same file bytes; the RLE8 load
// beside the same picture's uncompressed load and a chunked read of the compressed file.
// Pillow and ImageMagick are timed on the same files by bench/run.sh.
void Benchmark::AddExtendedLoadCases() {
    std::string file32 = input32_, rle = inputRle_, runs = inputRuns_;
    double bytes32 = (double)kFileHeaderSize + kInfoHeaderSize +
                     (double)layout32_.stride * s_.height;
    size_t rleBytes = rleFileBytes_;
    size_t indices = (size_t)s_.width * (size_t)s_.height;
    Layout l32 = layout32_;

    Case c32;
    c32.name = "LoadBMP 32-bit";
    c32.contenders.push_back({"pixlet LoadBMP (extended)", bytes32, [this, file32] {
                                  BMPImage image = {};
                                  if (!LoadExtended(file32, &image)) return false;
                                  codec_.free(&image);
                                  return true;
                              }});
    c32.contenders.push_back({"limit: chunked read+copy", bytes32, [file32, l32] {
                                  uint8_t palette[768];
                                  uint8_t* pixels = LimitLoad(file32.c_str(), l32, palette);
                                  if (!pixels) return false;
                                  FreeZeroed(pixels);
                                  return true;
                              }});
    c32.contenders.push_back({"stbi_load", bytes32, [file32] {
                                  int w, h, n;
                                  stbi_uc* pixels = stbi_load(file32.c_str(), &w, &h, &n, 0);
                                  if (!pixels) return false;
                                  stbi_image_free(pixels);
                                  return true;
                              }});
    cases_.push_back(c32);
    goals_.push_back({cases_.size() - 1, 0, 1, "pixlet / limit", 1.3, true});
    goals_.push_back({cases_.size() - 1, 2, 0, "stbi_load / pixlet", 0, false});

    // With alpha kept the pixel buffer holds the file's four bytes a pixel, as the limit does.
    std::string file32a = input32Alpha_;
    Layout l32a = layout32Alpha_;
    Case c32a;
    c32a.name = "LoadBMP 32+alpha";
    c32a.contenders.push_back(
        {"pixlet LoadBMP (ext., alpha)", bytes32 + kAlphaMasksSize, [this, file32a] {
             BMPImage image = {};
             if (!LoadExtended(file32a, &image, true)) return false;
             codec_.free(&image);
             return true;
         }});
    c32a.contenders.push_back(
        {"limit: chunked read+copy", bytes32 + kAlphaMasksSize, [file32a, l32a] {
             uint8_t palette[768];
             uint8_t* pixels = LimitLoad(file32a.c_str(), l32a, palette);
             if (!pixels) return false;
             FreeZeroed(pixels);
             return true;
         }});
    cases_.push_back(c32a);
    goals_.push_back({cases_.size() - 1, 0, 1, "pixlet / limit", 1.3, true});

    // 5-6-5 rows: the file's two bytes a pixel become three, beside the copy of the two and
    // stb_image's decoding.
    std::string file565 = input565_;
    Layout l565 = layout565_;
    double bytes565 = (double)l565.headerBytes + (double)l565.stride * s_.height;
    Case c565;
    c565.name = "LoadBMP 5-6-5";
    c565.contenders.push_back({"pixlet LoadBMP (extended)", bytes565, [this, file565] {
                                   BMPImage image = {};
                                   if (!LoadExtended(file565, &image)) return false;
                                   codec_.free(&image);
                                   return true;
                               }});
    c565.contenders.push_back({"limit: chunked read+copy", bytes565, [file565, l565] {
                                   uint8_t palette[768];
                                   uint8_t* pixels = LimitLoad(file565.c_str(), l565, palette);
                                   if (!pixels) return false;
                                   FreeZeroed(pixels);
                                   return true;
                               }});
    c565.contenders.push_back({"stbi_load", bytes565, [file565] {
                                   int w, h, n;
                                   stbi_uc* pixels = stbi_load(file565.c_str(), &w, &h, &n, 0);
                                   if (!pixels) return false;
                                   stbi_image_free(pixels);
                                   return true;
                               }});
    cases_.push_back(c565);
    goals_.push_back({cases_.size() - 1, 0, 1, "pixlet / limit", 0, true});
    goals_.push_back({cases_.size() - 1, 2, 0, "stbi_load / pixlet", 0, false});

    Case cRle;
    cRle.name = "LoadBMP RLE8";
    cRle.contenders.push_back({"pixlet LoadBMP (extended)", (double)rleBytes, [this, rle] {
                                   BMPImage image = {};
                                   if (!LoadExtended(rle, &image)) return false;
                                   codec_.free(&image);
                                   return true;
                               }});
    cRle.contenders.push_back({"pixlet, same picture 8-bit", (double)indices + 1078, [this, runs] {
                                   BMPImage image = {};
                                   codec_.load(runs.c_str(), &image);
                                   if (image.status != BMP_OK) return false;
                                   codec_.free(&image);
                                   return true;
                               }});
    cRle.contenders.push_back(
        {"limit: chunked read+copy", (double)rleBytes,
         [rle, rleBytes, indices] { return LimitReadFile(rle.c_str(), rleBytes, indices); }});
    cases_.push_back(cRle);
    goals_.push_back({cases_.size() - 1, 0, 1, "RLE8 / uncompressed", 2.0, true});
    goals_.push_back({cases_.size() - 1, 0, 2, "pixlet / limit", 0, true});
}

// The embedded PNG load beside stbi_load decoding the same PNG; bench/run.sh times Pillow on
// that PNG.
void Benchmark::AddPngLoadCase() {
    std::string bmp = inputPngBmp_, png = inputPng_;
    double bytes = (double)pngBytes_;
    Case c;
    c.name = "LoadBMP BI_PNG";
    c.contenders.push_back({"pixlet LoadBMP (extended)", bytes, [this, bmp] {
                                BMPImage image = {};
                                if (!LoadExtended(bmp, &image)) return false;
                                codec_.free(&image);
                                return true;
                            }});
    c.contenders.push_back({"stbi_load of the PNG", bytes, [png] {
                                int w, h, n;
                                stbi_uc* pixels = stbi_load(png.c_str(), &w, &h, &n, 0);
                                if (!pixels) return false;
                                stbi_image_free(pixels);
                                return true;
                            }});
    cases_.push_back(c);
    goals_.push_back({cases_.size() - 1, 1, 0, "stbi_load / pixlet", 0, false});
}

// The embedded PNG loads to stbi_load's decoding of the PNG.
void Benchmark::CheckPngLoad() {
    BMPImage image = {};
    if (!Check(LoadExtended(inputPngBmp_, &image) && image.bitsPerPixel == 24 &&
                   image.width == s_.width && image.height == s_.height,
               "LoadBMP BI_PNG runs")) {
        return;
    }
    int w = 0, h = 0, n = 0;
    stbi_uc* reference = stbi_load(inputPng_.c_str(), &w, &h, &n, 3);
    bool same = reference && w == s_.width && h == s_.height;
    for (size_t i = 0; same && i < (size_t)w * h; ++i) {
        const uint8_t* bgr = image.pixels + 3 * i;
        same = reference[3 * i] == bgr[2] && reference[3 * i + 1] == bgr[1] &&
               reference[3 * i + 2] == bgr[0];
    }
    Check(same, "LoadBMP BI_PNG: colours = stbi_load's of the PNG");
    if (reference) stbi_image_free(reference);
    codec_.free(&image);
}

void Benchmark::AddLoadCase(const char* name, const std::string& path, const Layout& l) {
    double bytes = (double)kFileHeaderSize + kInfoHeaderSize +
                   (l.bitCount == 8 ? kPaletteBytes : 0) + (double)l.stride * l.height;
    std::string file = path;  // each run function keeps its own copy
    Case c;
    c.name = name;
    c.contenders.push_back({"pixlet LoadBMP", bytes, [this, file] {
                                BMPImage image = {};
                                codec_.load(file.c_str(), &image);
                                if (image.status != BMP_OK) return false;
                                codec_.free(&image);
                                return true;
                            }});
    c.contenders.push_back({"limit: chunked read+copy", bytes, [file, l] {
                                uint8_t palette[768];
                                uint8_t* pixels = LimitLoad(file.c_str(), l, palette);
                                if (!pixels) return false;
                                FreeZeroed(pixels);
                                return true;
                            }});
    c.contenders.push_back({"stbi_load", bytes, [file] {
                                int w, h, n;
                                stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &n, 0);
                                if (!pixels) return false;
                                stbi_image_free(pixels);
                                return true;
                            }});
    size_t index = cases_.size();
    cases_.push_back(c);
    bool wine = !strcmp(PlatformName(), "wine");
    goals_.push_back({index, 0, 1, "pixlet / limit", wine ? 1.3 : 1.15, true});
    goals_.push_back({index, 2, 0, "stbi_load / pixlet", 3.0, false});
}

void Benchmark::AddSaveCases() {
    int32_t w = s_.width, h = s_.height;
    // Every contender writes its own file, so that the check can compare what each wrote.
    out8_ = Path("pixlet8.bmp");
    limit8_ = Path("limit8.bmp");
    unpacked_ = Path("unpacked24.bmp");
    std::string out8 = out8_, limit8 = limit8_;

    WriterHeaders headers8 = MakeWriterHeaders(w, h, 8);
    double bytes8 = (double)kFileHeaderSize + kInfoHeaderSize + kPaletteBytes +
                    (double)layout8_.stride * h;

    Case save8;
    save8.name = "SaveBMP 8-bit";
    save8.contenders.push_back({"pixlet SaveBMP", bytes8, [this, out8, w, h] {
                                    BMPImage target = {};
                                    target.width = w;
                                    target.height = h;
                                    target.bitsPerPixel = 8;
                                    return codec_.save(out8.c_str(), &source8_, &target) == 0;
                                }});
    save8.contenders.push_back({"limit: copy+chunked write", bytes8, [this, limit8, headers8] {
                                    return LimitSave(limit8.c_str(), headers8, source8_.palette,
                                                     source8_.pixels, layout8_);
                                }});
    cases_.push_back(save8);
    goals_.push_back({cases_.size() - 1, 0, 1, "pixlet / limit", 0, true});

    AddPackedSaveCase(15);
    AddPackedSaveCase(16);

    outRle_ = Path(kSavedRle);
    outRlePlain_ = Path("pixlet_runs8.bmp");
    outRleNoise_ = Path("pixlet_noise_rle8.bmp");
    outRleNoisePlain_ = Path("pixlet_noise8.bmp");
    AddRleSaveCase("SaveBMP RLE8", &sourceRuns_, 8, outRle_, outRlePlain_);
    AddRleSaveCase("SaveBMP RLE8 noise", &source8_, 8, outRleNoise_, outRleNoisePlain_);
    size_t pixels = (size_t)s_.width * (size_t)s_.height;
    runs4_.assign(sourceRuns_.pixels, sourceRuns_.pixels + pixels);
    for (uint8_t& index : runs4_) index &= 15;
    sourceRuns4_ = sourceRuns_;
    sourceRuns4_.pixels = runs4_.data();
    outRle4_ = Path("pixlet_runs_rle4.bmp");
    AddRleSaveCase("SaveBMP RLE4", &sourceRuns4_, 4, outRle4_, Path("pixlet_runs4.bmp"));
}

// A save with the extended writer on, and RLE with `rle`; the other cases run with them off.
int32_t Benchmark::SaveExtended(const std::string& path, const BMPImage* source, int32_t depth,
                                bool rle) {
    BMPImage target = {};
    target.width = s_.width;
    target.height = s_.height;
    target.bitsPerPixel = depth;
    codec_.config(BMP_OPT_WRITE_EXTENDED, 1);
    codec_.config(BMP_OPT_WRITE_RLE, rle);
    int32_t result = codec_.save(path.c_str(), source, &target);
    codec_.config(BMP_OPT_WRITE_EXTENDED, 0);
    codec_.config(BMP_OPT_WRITE_RLE, 0);
    return result;
}

// The RLE save beside the uncompressed save of the same picture at the same depth: at 8 bits
// the runs picture of the RLE8 load, and the pseudo-random 8-bit input, where every pixel is
// its own run (the goal); at 4 bits the runs picture's indices below 16 (no goal).
void Benchmark::AddRleSaveCase(const char* name, const BMPImage* source, int32_t depth,
                               const std::string& out, const std::string& plain) {
    int32_t w = s_.width, h = s_.height;
    double bytes = (double)kFileHeaderSize + kInfoHeaderSize + (4 << depth) +
                   (double)(((depth * w + 31) >> 5) << 2) * h;
    bool eight = depth == 8;
    Case c;
    c.name = name;
    c.contenders.push_back(
        {eight ? "pixlet SaveBMP RLE8 (extended)" : "pixlet SaveBMP RLE4 (extended)", bytes,
         [this, out, source, depth] { return SaveExtended(out, source, depth, true) == 0; }});
    // The default writer's 8-bit save; the extended writer's 4-bit one.
    c.contenders.push_back({eight ? "pixlet, same picture 8-bit" : "pixlet, same picture 4-bit",
                            bytes, [this, plain, source, w, h, depth, eight] {
                                if (!eight) return SaveExtended(plain, source, depth, false) == 0;
                                BMPImage target = {};
                                target.width = w;
                                target.height = h;
                                target.bitsPerPixel = depth;
                                return codec_.save(plain.c_str(), source, &target) == 0;
                            }});
    cases_.push_back(c);
    goals_.push_back({cases_.size() - 1, 0, 1,
                      eight ? "RLE8 / uncompressed" : "RLE4 / uncompressed", eight ? 1.5 : 0,
                      true});
}

// The save at 15 or 16 bits beside the same bytes, packed beforehand, written by the limit;
// at 15 bits also beside the same pixels written unpacked at 24 bits.
void Benchmark::AddPackedSaveCase(int32_t depth) {
    int32_t w = s_.width, h = s_.height;
    std::string out = Path(depth == 15 ? "pixlet15.bmp" : "pixlet16.bmp");
    std::string limit = Path(depth == 15 ? "limit15.bmp" : "limit16.bmp");
    (depth == 15 ? out15_ : out16_) = out;
    (depth == 15 ? limit15_ : limit16_) = limit;
    WriterHeaders headers = MakeWriterHeaders(w, h, depth);
    WriterHeaders headers24 = MakeWriterHeaders(w, h, 24);
    double bytes = (double)kFileHeaderSize + kInfoHeaderSize + kMasksSize +
                   (double)layout15_.stride * h;
    double bytes24 = (double)kFileHeaderSize + kInfoHeaderSize + (double)layout24_.stride * h;
    const std::vector<uint8_t>* packed = &packed_[depth == 15 ? 0 : 1];

    Case save;
    save.name = depth == 15 ? "SaveBMP 15-bit" : "SaveBMP 16-bit";
    save.contenders.push_back({"pixlet SaveBMP", bytes, [this, out, w, h, depth] {
                                   BMPImage target = {};
                                   target.width = w;
                                   target.height = h;
                                   target.bitsPerPixel = depth;
                                   return codec_.save(out.c_str(), &source24_, &target) == 0;
                               }});
    save.contenders.push_back({"limit: pre-packed write", bytes, [this, limit, headers, packed] {
                                   return LimitSave(limit.c_str(), headers, nullptr, packed->data(),
                                                    layout15_);
                               }});
    if (depth == 15) {
        std::string streamed = streamed15_ = Path("limit15s.bmp");
        save.contenders.push_back(
            {"true limit: streamed+pre-packed", bytes, [this, streamed, headers, packed] {
                 return LimitSave(streamed.c_str(), headers, nullptr, packed->data(), layout15_,
                                  source24_.pixels, layout24_.rowBytes);
             }});
        std::string unpacked = unpacked_;
        save.contenders.push_back(
            {"same pixels unpacked (24-bit)", bytes24, [this, unpacked, headers24] {
                 return LimitSave(unpacked.c_str(), headers24, nullptr, source24_.pixels,
                                  layout24_);
             }});
    }
    cases_.push_back(save);
    goals_.push_back({cases_.size() - 1, 0, 1, "pixlet / pre-packed", 1.15, true});
    if (depth == 15) {
        goals_.push_back({cases_.size() - 1, 0, 2, "pixlet / true limit", 1.15, true});
        goals_.push_back({cases_.size() - 1, 0, 3, "pixlet / unpacked", 1.25, true});
    }
}

// pixlet's pixels against the limit's copy and against stbi_load's decoding.
void Benchmark::CheckLoad(const std::string& path, const Layout& l) {
    std::string what = "LoadBMP of " + path;
    BMPImage image = {};
    codec_.load(path.c_str(), &image);
    if (!Check(image.status == BMP_OK && image.width == l.width && image.height == l.height &&
                   image.bitsPerPixel == l.bitCount,
               (what + ": status and size").c_str())) {
        return;
    }
    size_t bytes = (size_t)l.rowBytes * (size_t)l.height;
    uint8_t palette[768];
    uint8_t* limit = LimitLoad(path.c_str(), l, palette);
    if (Check(limit != nullptr, (what + ": the limit's read").c_str())) {
        Check(memcmp(limit, image.pixels, bytes) == 0, (what + ": pixels = limit's").c_str());
        if (l.bitCount == 8) {
            Check(memcmp(palette, image.palette, 768) == 0, (what + ": palette = limit's").c_str());
        }
        FreeZeroed(limit);
    }

    int w = 0, h = 0, n = 0;
    stbi_uc* reference = stbi_load(path.c_str(), &w, &h, &n, 0);
    if (Check(reference && w == l.width && h == l.height && n == 3,
              (what + ": stbi_load's decoding").c_str())) {
        bool same = true;
        size_t pixels = (size_t)w * (size_t)h;
        for (size_t i = 0; same && i < pixels; ++i) {
            const uint8_t* rgb = reference + 3 * i;
            if (l.bitCount == 8) {
                same = !memcmp(rgb, image.palette + 3 * image.pixels[i], 3);
            } else {
                const uint8_t* bgr = image.pixels + 3 * i;
                same = rgb[0] == bgr[2] && rgb[1] == bgr[1] && rgb[2] == bgr[0];
            }
        }
        Check(same, (what + ": colours = stbi_load's").c_str());
    }
    if (reference) stbi_image_free(reference);
    codec_.free(&image);
}

// The 32-bit load gives each file pixel's first three bytes, with alpha kept all four; the
// RLE8 load gives the pixels
// and palette of the same picture stored uncompressed.
void Benchmark::CheckExtendedLoads() {
    BMPImage image = {};
    if (Check(LoadExtended(input32_, &image), "LoadBMP 32-bit runs")) {
        uint8_t palette[768];
        uint8_t* limit = LimitLoad(input32_.c_str(), layout32_, palette);
        bool same = limit != nullptr;
        for (size_t i = 0; same && i < (size_t)s_.width * s_.height; ++i) {
            same = !memcmp(image.pixels + 3 * i, limit + 4 * i, 3);
        }
        Check(same, "LoadBMP 32-bit: pixels = the file's blue, green, red");
        if (limit) FreeZeroed(limit);
        codec_.free(&image);
    }
    if (Check(LoadExtended(input32Alpha_, &image, true), "LoadBMP 32-bit alpha runs")) {
        uint8_t palette[768];
        uint8_t* limit = LimitLoad(input32Alpha_.c_str(), layout32Alpha_, palette);
        Check(image.bitsPerPixel == 32 && limit &&
                  !memcmp(image.pixels, limit, (size_t)s_.width * s_.height * 4),
              "LoadBMP 32-bit alpha: pixels = the file's blue, green, red, alpha");
        if (limit) FreeZeroed(limit);
        codec_.free(&image);
    }
    BMPImage rle = {}, plain = {};
    codec_.load(inputRuns_.c_str(), &plain);
    if (Check(LoadExtended(inputRle_, &rle) && plain.status == BMP_OK, "LoadBMP RLE8 runs")) {
        Check(!memcmp(rle.pixels, plain.pixels, (size_t)s_.width * s_.height) &&
                  !memcmp(rle.palette, plain.palette, 768),
              "LoadBMP RLE8: the uncompressed picture's pixels and palette");
    }
    if (rle.status == BMP_OK) codec_.free(&rle);
    if (plain.status == BMP_OK) codec_.free(&plain);
}

// Each RLE file loads back, with the extended reading, to the picture it was saved from and
// the palette entries its depth holds.
void Benchmark::CheckRleSaves() {
    struct Saved {
        std::string file;
        const BMPImage* source;
        size_t paletteBytes;
    };
    const Saved saved[] = {{outRle_, &sourceRuns_, 768},
                           {outRleNoise_, &source8_, 768},
                           {outRle4_, &sourceRuns4_, 48}};
    for (const Saved& s : saved) {
        BMPImage back = {};
        if (Check(LoadExtended(s.file, &back), "an RLE save loads")) {
            Check(!memcmp(back.pixels, s.source->pixels, (size_t)s_.width * s_.height) &&
                      !memcmp(back.palette, s.source->palette, s.paletteBytes),
                  "SaveBMP RLE: the file loads to the picture saved");
            codec_.free(&back);
        }
    }
}

void Benchmark::CheckSameFile(const std::string& a, const std::string& b, const char* what) {
    Bytes first, second;
    bool read = pixtest::ReadWholeFile(a, &first) && pixtest::ReadWholeFile(b, &second);
    Check(read && !first.empty() && first == second, what);
}

void Benchmark::CheckContenders() {
    CheckLoad(input24_, layout24_);
    CheckLoad(input8_, layout8_);
    for (Case& c : cases_) {
        for (Contender& contender : c.contenders) {
            Check(contender.run(), (c.name + ": " + contender.name + " runs").c_str());
        }
    }
    CheckSameFile(out8_, limit8_, "SaveBMP 8-bit writes the limit's bytes");
    CheckSameFile(out15_, limit15_, "SaveBMP 15-bit writes the limit's bytes");
    CheckSameFile(out15_, streamed15_, "SaveBMP 15-bit writes the true limit's bytes");
    CheckSameFile(out16_, limit16_, "SaveBMP 16-bit writes the limit's bytes");
    CheckExtendedLoads();
    CheckRleSaves();
    CheckPngLoad();
    // The unpacked baseline writes what SaveBMP writes at 24 bits.
    std::string out24 = Path("pixlet24.bmp");
    BMPImage target = {};
    target.width = s_.width;
    target.height = s_.height;
    target.bitsPerPixel = 24;
    Check(codec_.save(out24.c_str(), &source24_, &target) == 0, "SaveBMP 24-bit runs");
    CheckSameFile(out24, unpacked_, "the unpacked baseline writes SaveBMP 24-bit's bytes");
}

void Benchmark::Time() {
    // Each round runs a case's contenders in the next of all their orders, so that each
    // follows each other one equally often: what one leaves behind (the file's pages in the
    // processor's cache, freed memory) changes what the next one costs.
    for (Case& c : cases_) {
        c.order.clear();
        for (size_t i = 0; i < c.contenders.size(); ++i) c.order.push_back(i);
    }
    for (int round = 0; round < s_.rounds && !failed; ++round) {
        for (Case& c : cases_) {
            for (size_t index : c.order) {
                Contender& contender = c.contenders[index];
                double start = NowSeconds();
                bool ok = contender.run();
                contender.seconds.push_back(NowSeconds() - start);
                if (!Check(ok, (c.name + ": " + contender.name).c_str())) return;
            }
            std::next_permutation(c.order.begin(), c.order.end());
        }
    }
}

void Benchmark::Print() const {
    printf("pixlet benchmark, %s: %d x %d pixels, best and median of %d rounds\n", PlatformName(),
           s_.width, s_.height, s_.rounds);
    printf("%-16s %-30s %9s %9s %9s %9s\n", "case", "contender", "best ms", "median ms", "MB/s",
           "/ pixlet");
    for (const Case& c : cases_) {
        double pixlet = c.contenders[0].Best();
        for (size_t i = 0; i < c.contenders.size(); ++i) {
            const Contender& k = c.contenders[i];
            printf("%-16s %-30s %9.2f %9.2f %9.0f %9.2f\n", i == 0 ? c.name.c_str() : "",
                   k.name.c_str(), k.Best() * 1e3, k.Median() * 1e3, k.bytes / k.Best() / 1e6,
                   k.Best() / pixlet);
        }
    }
    // pixlet's best times, first word "time", for bench/run.sh to set beside the peers it
    // times on the same files: platform, case, milliseconds.
    for (const Case& c : cases_) {
        printf("time\t%s\t%s\t%.2f\n", PlatformName(), c.name.c_str(),
               c.contenders[0].Best() * 1e3);
    }
    // One tab-separated line per goal, first word "goal", for bench/run.sh to collect:
    // platform, case, ratio's name, ratio, bound, verdict.
    for (const Goal& g : goals_) {
        const Case& c = cases_[g.caseIndex];
        double ratio = c.contenders[g.numerator].Best() / c.contenders[g.denominator].Best();
        printf("goal\t%s\t%s\t%s\t%.2f\t", PlatformName(), c.name.c_str(), g.what, ratio);
        if (g.bound == 0) {
            printf("-\t-\n");
        } else {
            bool met = g.atMost ? ratio <= g.bound : ratio >= g.bound;
            printf("%s %.2f\t%s\n", g.atMost ? "<=" : ">=", g.bound, met ? "met" : "MISSED");
        }
    }
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    setvbuf(stdout, nullptr, _IONBF, 0);
    Settings settings;
    if (!ParseSettings(argc, argv, &settings)) {
        fprintf(stderr,
                "usage: pixlet_bench --work <folder> [--dll <pixlet.dll>] "
                "[--width W] [--height H] [--rounds N] [--keep 0|1]\n");
        return 2;
    }
    Codec codec;
    char why[512] = "";
    if (!OpenCodec(settings.dll.c_str(), &codec, why, sizeof why)) {
        fprintf(stderr, "pixlet_bench: %s\n", why);
        return 1;
    }
    {
        Benchmark benchmark(settings, codec);
        if (benchmark.Prepare()) {
            benchmark.CheckContenders();
            if (!failed) {
                benchmark.Time();
                if (!failed) benchmark.Print();
            }
        }
    }
    return failed ? 1 : 0;
}
