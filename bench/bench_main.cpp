// pixlet_bench: LoadBMP and SaveBMP on large images, each beside its baselines in one run.
//
//   pixlet_bench --work <folder> [--dll <pixlet.dll>] [--width W] [--height H] [--rounds N]
//
// It writes its input files into the work folder, checks once that every contender yields
// the same pixels or file bytes as pixlet, then times all contenders in interleaved rounds
// and prints the best and median time of each, the ratios, and whether each goal is met.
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
            // Rows of every file must fit the staging buffer whole: 24-bit stride <= 51200.
            ok = ParseInt(value, 1, 17066, &s->width);
        } else if (!strcmp(name, "--height")) {
            ok = ParseInt(value, 1, 30000, &s->height);
        } else if (!strcmp(name, "--rounds")) {
            ok = ParseInt(value, 1, 1000, &s->rounds);
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    return argc % 2 == 1 && !s->work.empty();
}

// 24-bit pixels packed into 5-5-5 words as the writer packs them, low byte first. Written
// in place: growing buffers here would leave the heap in another state for the timed calls.
std::vector<uint8_t> Pack555(const uint8_t* pixels, size_t count) {
    std::vector<uint8_t> packed(count * 2);
    for (size_t i = 0; i < count; ++i, pixels += 3) {
        const uint16_t word = bmpmodel::Pack555(pixels[0], pixels[1], pixels[2]);
        packed[2 * i] = (uint8_t)word;
        packed[2 * i + 1] = (uint8_t)(word >> 8);
    }
    return packed;
}

class Benchmark {
public:
    Benchmark(const Settings& settings, const Codec& codec)
        : s_(settings), codec_(codec),
          layout24_(MakeLayout(settings.width, settings.height, 3, 24)),
          layout8_(MakeLayout(settings.width, settings.height, 1, 8)),
          layout15_(MakeLayout(settings.width, settings.height, 2, 16)) {}

    ~Benchmark() {
        if (source24_.pixels) codec_.free(&source24_);
        if (source8_.pixels) codec_.free(&source8_);
        for (const std::string& path : files_) RemoveFile(path.c_str());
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
    void AddSaveCases();
    void CheckLoad(const std::string& path, const Layout& l);
    void CheckSameFile(const std::string& a, const std::string& b, const char* what);

    const Settings& s_;
    Codec codec_;
    Layout layout24_, layout8_, layout15_;
    std::vector<std::string> files_;
    std::string input24_, input8_;
    std::string out8_, limit8_, out15_, limit15_, unpacked_;
    BMPImage source24_ = {}, source8_ = {};  // the save cases' sources, loaded by pixlet
    std::vector<uint8_t> packed_;           // source24_ packed to 5-5-5
    std::vector<Case> cases_;
    std::vector<Goal> goals_;
};

bool Benchmark::Prepare() {
    input24_ = Path("input24.bmp");
    input8_ = Path("input8.bmp");
    if (!Check(pixtest::WriteWholeFile(input24_, MakeInputFile(s_.width, s_.height, 24)) &&
                   pixtest::WriteWholeFile(input8_, MakeInputFile(s_.width, s_.height, 8)),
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
    if (!Check(source24_.status == BMP_OK && source8_.status == BMP_OK, "loading the inputs")) {
        return false;
    }
    packed_ = Pack555(source24_.pixels, (size_t)s_.width * (size_t)s_.height);

    AddLoadCase("LoadBMP 24-bit", input24_, layout24_);
    AddLoadCase("LoadBMP 8-bit", input8_, layout8_);
    AddSaveCases();
    return true;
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
    out15_ = Path("pixlet15.bmp");
    limit15_ = Path("limit15.bmp");
    unpacked_ = Path("unpacked24.bmp");
    std::string out8 = out8_, limit8 = limit8_, out15 = out15_, limit15 = limit15_,
                unpacked = unpacked_;

    WriterHeaders headers8 = MakeWriterHeaders(w, h, 8);
    WriterHeaders headers15 = MakeWriterHeaders(w, h, 15);
    WriterHeaders headers24 = MakeWriterHeaders(w, h, 24);
    double bytes8 = (double)kFileHeaderSize + kInfoHeaderSize + kPaletteBytes +
                    (double)layout8_.stride * h;
    double bytes15 = (double)kFileHeaderSize + kInfoHeaderSize + kMasksSize +
                     (double)layout15_.stride * h;
    double bytes24 = (double)kFileHeaderSize + kInfoHeaderSize + (double)layout24_.stride * h;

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

    Case save15;
    save15.name = "SaveBMP 15-bit";
    save15.contenders.push_back({"pixlet SaveBMP", bytes15, [this, out15, w, h] {
                                     BMPImage target = {};
                                     target.width = w;
                                     target.height = h;
                                     target.bitsPerPixel = 15;
                                     return codec_.save(out15.c_str(), &source24_, &target) == 0;
                                 }});
    save15.contenders.push_back({"limit: pre-packed write", bytes15,
                                 [this, limit15, headers15] {
                                     return LimitSave(limit15.c_str(), headers15, nullptr,
                                                      packed_.data(), layout15_);
                                 }});
    save15.contenders.push_back({"same pixels unpacked (24-bit)", bytes24,
                                 [this, unpacked, headers24] {
                                     return LimitSave(unpacked.c_str(), headers24, nullptr,
                                                      source24_.pixels, layout24_);
                                 }});
    cases_.push_back(save15);
    goals_.push_back({cases_.size() - 1, 0, 2, "pixlet / unpacked", 1.25, true});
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
            Check(memcmp(palette, image.palette, 768) == 0,
                  (what + ": palette = limit's").c_str());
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
    printf("pixlet benchmark, %s: %d x %d pixels, best and median of %d rounds\n",
           PlatformName(), s_.width, s_.height, s_.rounds);
    printf("%-16s %-30s %9s %9s %9s %9s\n", "case", "contender", "best ms", "median ms",
           "MB/s", "/ pixlet");
    for (const Case& c : cases_) {
        double pixlet = c.contenders[0].Best();
        for (size_t i = 0; i < c.contenders.size(); ++i) {
            const Contender& k = c.contenders[i];
            printf("%-16s %-30s %9.2f %9.2f %9.0f %9.2f\n", i == 0 ? c.name.c_str() : "",
                   k.name.c_str(), k.Best() * 1e3, k.Median() * 1e3,
                   k.bytes / k.Best() / 1e6, k.Best() / pixlet);
        }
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
        fprintf(stderr, "usage: pixlet_bench --work <folder> [--dll <pixlet.dll>] "
                        "[--width W] [--height H] [--rounds N]\n");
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
