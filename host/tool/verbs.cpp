// The verbs of the command line (load, convert, --version) and the choice of a command's verb.
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

#include "batch.h"
#include "bmp_header.h"
#include "file_record.h"
#include "gallery.h"
#include "image_files.h"
#include "load_reasons.h"
#include "output_files.h"
#include "platform.h"
#include "words.h"

#ifndef PIXLET_VERSION
#  error "PIXLET_VERSION (the project's version) must be defined"
#endif

namespace pxtool {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

// What a convert target names: its format and where it goes ("png:-" is PNG on standard
// output). Empty format when it names none.
struct Target {
    std::string format, path;
};

Target ParseTarget(const std::string& name) {
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && name.substr(colon + 1) == "-") {
        return {Lower(name.substr(0, colon)), "-"};
    }
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {"", name};
    return {Lower(name.substr(dot + 1)), name};
}

}  // namespace

std::string OutputPath(const std::string& name) { return ParseTarget(name).path; }

namespace {

bool KnownFormat(const std::string& format) {
    return format == "bmp" || format == "png" || format == "ppm" || format == "pgm";
}

int64_t FileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

std::string NoMemoryFor(const BMPImage& image) {
    return "not enough memory for a " + std::to_string(image.width) + " \u00D7 " +
           std::to_string(image.height) + " picture";
}

// The bytes that `make` encodes of the loaded `image`; false with the reason when the
// buffers they need cannot be had.
template <typename Make>
bool Encode(const BMPImage& image, Make make, std::vector<uint8_t>& bytes, std::string& why) {
    try {
        bytes = make();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    why = NoMemoryFor(image);
    return false;
}

// Writes to `out` what `put` hands to a sink a piece at a time, with the reason on failure.
template <typename Put>
bool Stream(const std::string& out, const BMPImage& image, Put put, int64_t& bytes,
            std::string& why) {
    bytes = 0;
    try {
        return WriteOutputPieces(
            out,
            [&](const ByteSink& sink) {
                return put([&](const uint8_t* data, std::size_t size) {
                    bytes += int64_t(size);
                    return sink(data, size);
                });
            },
            why);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    why = NoMemoryFor(image);
    return false;
}

// One plug-in, opened once for every file of a command.
class Run {
public:
    // Sets the command's options, once for all its files.
    Run(Tool& tool, const Args& args, Codec& codec, std::FILE* report)
        : tool_(tool), args_(args), codec_(codec), report_(report) {
        codec_.Config(BMP_OPT_FLIP, args_.flip);
        codec_.Config(BMP_OPT_INVERT_PALETTE, args_.invert);
        const bool writer = !args_.bare;
        codec_.Config(BMP_OPT_WRITE_HEADERS, writer || args_.headers);
        codec_.Config(BMP_OPT_WRITE_PALETTE, writer || args_.palette);
        codec_.Config(BMP_OPT_PAD_ROWS, writer || args_.pad);
        // Without --strict every option of the plug-in's own reading and writing is on:
        // alpha kept, a short file refused (unless --partial), the writer's depths and RLE
        // (unless --bare; RLE only with --rle).
        const bool extended = !args_.strict;
        codec_.Config(BMP_OPT_READ_EXTENDED, extended);
        codec_.Config(BMP_OPT_READ_ALPHA, extended);
        codec_.Config(BMP_OPT_CHECK_LENGTH, extended && !args_.partial);
        codec_.Config(BMP_OPT_WRITE_EXTENDED, extended && !args_.bare);
        codec_.Config(BMP_OPT_WRITE_RLE, extended && !args_.bare && args_.rle);
        reading_.extended = extended;
        reading_.checkLength = extended && !args_.partial;
        reading_.maxPixels = args_.maxPixels;
    }

    // The plug-in's extended writer is asked for (option 11).
    bool ExtendedWriter() const { return !args_.strict && !args_.bare; }

    // Loads `in` with the command's options. False (and the reason printed) unless the
    // image is there to use; `image` then holds nothing to free.
    bool Load(const std::string& in, BMPImage& image) {
        image = BMPImage{};
        record_ = FileRecord{};
        record_.name = in;
        started_ = NowMs();
        if (args_.json) ReadLayout(record_);
        const std::string irregular = NotARegularFile(in);
        if (!irregular.empty()) {
            Fail(in, irregular);
            ReportLoad({in, -1, 0, 0, 0, irregular});
            return false;
        }
        // A plug-in without the limit ignores it; the headers are checked here all the same,
        // so that no plug-in allocates for a picture beyond it.
        codec_.Config(BMP_OPT_MAX_PIXELS,
                      !args_.strict && args_.maxPixels <= INT32_MAX ? int32_t(args_.maxPixels) : 0);
        HeaderRead read;
        BmpHeader header;
        if (args_.maxPixels != 0 && ReadBmpHeader(in, read, header) && read == HeaderRead::kOk &&
            PixelCount(header) > args_.maxPixels) {
            image.status = BMP_ERR_TOO_LARGE;
            Line(in, LoadLine(image));
            Fail(in, TooManyPixels(header, args_.maxPixels));
            ReportLoad({in, image.status, 0, 0, 0, TooManyPixels(header, args_.maxPixels)});
            image = BMPImage{};
            return false;
        }
        codec_.Load(in.c_str(), &image);
        if (image.status != BMP_OK) {
            Line(in, LoadLine(image));
            const std::string why = LoadFailureReason(in, image.status, reading_);
            Fail(in, why);
            ReportLoad({in, image.status, 0, 0, 0, why});
            return false;
        }
        const std::string impossible = ImpossibleDescriptor(image);
        if (!impossible.empty()) {
            // Never used, not even to free: its sizes cannot be trusted.
            Fail(in, impossible);
            ReportLoad({in, image.status, 0, 0, 0, impossible});
            image = BMPImage{};
            return false;
        }
        Line(in, LoadLine(image));
        ReportLoad({in, image.status, image.width, image.height, image.bitsPerPixel, ""});
        return true;
    }

    // The end of one file: its JSON object with --json.
    void Finish() {
        if (!args_.json) return;
        record_.ms = int64_t(NowMs() - started_);
        std::fprintf(report_, "%s\n", JsonObject(record_).c_str());
    }
    // An output written for the current file.
    void Wrote(const std::string& out, int64_t bytes) {
        record_.output = out;
        record_.outputBytes = bytes;
    }

    // A result line for people; with --json the file's object says it instead.
    void Line(const std::string& name, const std::string& text) {
        if (text.compare(0, 7, "status=") == 0) {
            char* end = nullptr;
            record_.status = int32_t(std::strtol(text.c_str() + 7, &end, 10));
        }
        if (!args_.quiet && !args_.json) {
            std::fprintf(report_, "%s: %s\n", name.c_str(), text.c_str());
        }
    }
    void Note(const std::string& text) {
        if (args_.host.verbose) std::fprintf(stderr, "%s: note: %s\n", tool_.Name(), text.c_str());
    }
    void Fail(const std::string& name, const std::string& why) {
        Complain(tool_, name + ": " + why);
        status_ = kFailed;
        record_.exit = kFailed;
        if (record_.reason.empty()) record_.reason = why;
    }
    void Decoded(const BMPImage& image) {
        record_.width = image.width;
        record_.height = image.height;
        record_.bitsPerPixel = image.bitsPerPixel;
    }
    // Writes what `put` hands to a sink of `image` to `out`, a piece at a time.
    template <typename Put>
    void Write(const std::string& out, const BMPImage& image, Put put) {
        std::string why;
        int64_t bytes = 0;
        if (Stream(out, image, put, bytes, why)) {
            Wrote(out, bytes);
            Note("wrote " + out);
        } else {
            Fail(out, why);
        }
    }
    int Status() const { return codec_.Stopped() ? kStopped : status_; }

private:
    Tool& tool_;
    const Args& args_;
    Codec& codec_;
    std::FILE* report_;
    Reading reading_;
    FileRecord record_;  // the file in hand, for --json
    uint64_t started_ = 0;
    int status_ = kOk;
};

int RunLoad(Tool& tool, const Args& args) {
    if (args.positional.empty()) return Usage(tool, "load takes one or more input files");
    if ((args.raw || args.ppm) && args.positional.size() != 1) {
        return Usage(tool, "--raw and --ppm take one input file");
    }
    if (args.depth || args.headers || args.palette || args.pad || args.bare || args.asLoaded) {
        return Usage(tool,
                     "--depth, --bare, --headers, --palette, --pad and --as-loaded belong "
                     "to convert");
    }
    const bool toStdout = (args.raw && IsStdout(args.raw)) || (args.ppm && IsStdout(args.ppm));
    if (args.raw && args.ppm && IsStdout(args.raw) && IsStdout(args.ppm))
        return Usage(tool, "only one output can be -");
    int status = kOk;
    std::unique_ptr<Codec> codec = tool.Open(args.host, status);
    if (codec == nullptr) return status;
    Run run(tool, args, *codec, toStdout ? stderr : stdout);
    for (const std::string& in : args.positional) {
        BMPImage image;
        if (!run.Load(in, image)) {
            run.Finish();
            continue;
        }
        run.Decoded(image);
        if (args.raw) {
            run.Write(args.raw, image, [&](const ByteSink& sink) { return PutRaw(image, sink); });
        }
        if (args.ppm) {
            run.Write(args.ppm, image,
                      [&](const ByteSink& sink) { return PutPpm(image, args.flip, sink); });
        }
        codec->Free(&image);
        run.Finish();
    }
    return run.Status();
}

void SwapRedAndBlue(BMPImage& image) {
    uint8_t* p = image.pixels;
    uint8_t* end = p + PixelBytes(image);
    for (; p != end; p += 3) std::swap(p[0], p[2]);
}

// The largest palette index of an 8-bit image.
int LargestIndex(const BMPImage& image) {
    int largest = 0;
    const uint8_t* p = image.pixels;
    for (const uint8_t* end = p + PixelBytes(image); p != end; ++p)
        largest = *p > largest ? *p : largest;
    return largest;
}

// Why SaveBMP answered 1 for a save that the tool asked for, `extended` when the plug-in's
// extended writer (option 11) was on.
std::string SaveFailure(const BMPImage& image, long outputBits, const std::string& out,
                        bool extended) {
    const long bits = image.bitsPerPixel;
    const bool base = bits == 8 ? outputBits == 8
                                : bits == 24 &&
                                      (outputBits == 15 || outputBits == 16 || outputBits == 24);
    const bool wider = bits == 8 ? outputBits == 1 || outputBits == 4
                                 : outputBits == 15 || outputBits == 16 || outputBits == 24 ||
                                       outputBits == 32;
    const std::string what = (bits == 8 ? "an " : "a ") + std::to_string(bits) +
                             "-bit image at depth " + std::to_string(outputBits);
    if (!base && !wider) {
        return "the plug-in does not write " + what +
               (bits == 8 ? " (an 8-bit image: 8, and 1 or 4 when its indices fit)"
                          : " (a true-colour image: 15, 16, 24 or 32)");
    }
    if (!base && !extended) {
        return "the plug-in writes " + what + " only with its extended writer, which --strict " +
               "and --bare turn off";
    }
    if (bits == 8 && !base) {
        const int largest = LargestIndex(image);
        if (largest >= (1 << outputBits)) {
            return "index " + std::to_string(largest) + " does not fit in " +
                   std::to_string(outputBits) + " bits; write it at depth 8 (--depth 8)";
        }
    }
    if (!base) {
        return "the plug-in refused " + what + ": its extended writer (option 11) does not " +
               "write it; --depth " + (bits == 8 ? "8" : "24") + " does";
    }
    if (!IsStdout(out) && FreeBytesBeside(out) < PixelBytes(image)) return "disk full";
    return "the plug-in could not write it";
}

int RunConvert(Tool& tool, const Args& args) {
    if (args.positional.size() != 2)
        return Usage(tool, "convert takes an input and an output file");
    if (args.raw || args.ppm) return Usage(tool, "--raw and --ppm belong to load");
    const std::string& in = args.positional[0];
    const Target target = ParseTarget(args.positional[1]);
    if (target.path == "-" && target.format.empty()) {
        return Usage(tool, "name the format of standard output: bmp:-, png:-, ppm:- or pgm:-");
    }
    if (!KnownFormat(target.format)) {
        return Usage(tool, args.positional[1] + ": name a .bmp, .png, .ppm or .pgm file");
    }
    const bool bmp = target.format == "bmp";
    if (!bmp &&
        (args.depth || args.bare || args.headers || args.palette || args.pad || args.asLoaded)) {
        return Usage(tool,
                     "--depth, --bare, --headers, --palette, --pad and --as-loaded belong to "
                     ".bmp output");
    }
    long depth = 0;
    if (args.depth != nullptr) {
        char* end = nullptr;
        errno = 0;
        depth = std::strtol(args.depth, &end, 0);
        if (*args.depth == 0 || *end != 0 || errno != 0) {
            return Usage(tool, std::string("--depth ") + args.depth + " is not a number");
        }
    }
    int status = kOk;
    std::unique_ptr<Codec> codec = tool.Open(args.host, status);
    if (codec == nullptr) return status;
    const std::string& out = target.path;
    Run run(tool, args, *codec, IsStdout(out) ? stderr : stdout);
    BMPImage image;
    if (!run.Load(in, image)) {
        run.Finish();
        return run.Status();
    }
    run.Decoded(image);
    std::string why;
    bool saved = false;
    if (bmp) {
        BMPImage wanted = {};
        wanted.width = image.width;
        wanted.height = image.height;
        wanted.bitsPerPixel = static_cast<int32_t>(args.depth ? depth : image.bitsPerPixel);
        const long outputBits = wanted.bitsPerPixel & 0xFFFF;  // SaveBMP reads the low 16 bits
        // A loaded 24-bit pixel holds blue first, as in the file; the 15- and 16-bit writer
        // packs the first byte into the red field, so true colours need red first.
        const bool swap = !args.asLoaded && image.bitsPerPixel == 24 &&
                          (outputBits == 15 || outputBits == 16);
        if (swap) SwapRedAndBlue(image);
        PendingOutput pending;
        if (pending.Begin(out, why)) {
            if (codec->Save(pending.TempPath().c_str(), &image, &wanted) == 0) {
                saved = pending.Commit(why);
            } else {
                why = SaveFailure(image, outputBits, out, run.ExtendedWriter());
            }
        }
        if (swap) SwapRedAndBlue(image);
    } else if (target.format == "pgm" && image.bitsPerPixel != 8) {
        why = "PGM holds the palette indices of an 8-bit image; " + in + " is " +
              std::to_string(image.bitsPerPixel) + "-bit";
    } else if (target.format == "png") {
        std::vector<uint8_t> bytes;
        saved = Encode(
                    image, [&] { return PngBytes(image, args.flip); }, bytes, why) &&
                WriteOutput(out, bytes, why);
    } else {
        const bool ppm = target.format == "ppm";
        int64_t bytes = 0;
        saved = Stream(
            out, image,
            [&](const ByteSink& sink) {
                return ppm ? PutPpm(image, args.flip, sink) : PutPgm(image, args.flip, sink);
            },
            bytes, why);
    }
    run.Line(IsStdout(out) ? args.positional[1] : out, saved ? "save=0" : "save=1");
    if (saved) {
        run.Wrote(out, IsStdout(out) ? -1 : FileBytes(out));
        run.Note("wrote " + out);
    } else {
        run.Fail(IsStdout(out) ? args.positional[1] : out, why);
    }
    codec->Free(&image);
    run.Finish();
    return run.Status();
}

// The layout of each file from its headers, decoding nothing.
int RunInfo(Tool& tool, const Args& args) {
    if (args.positional.empty()) return Usage(tool, "info takes one or more files");
    int status = kOk;
    for (const std::string& in : args.positional) {
        FileRecord record;
        record.name = in;
        record.reason = NotARegularFile(in);
        if (record.reason.empty()) {
            ReadLayout(record);
            if (!record.readable || record.read != HeaderRead::kOk) {
                record.reason = PredictLoad(in, Reading()).reason;
            }
        }
        if (!record.reason.empty()) {
            record.exit = kFailed;
            status = kFailed;
            Complain(tool, in + ": " + record.reason);
        }
        const std::string text = args.json ? JsonObject(record) + "\n" : InfoText(record);
        if (!args.quiet || args.json) std::fputs(text.c_str(), stdout);
    }
    return status;
}

int Version(Tool& tool, const Args& args) {
    std::printf("%s %s\nplug-in: %s\n", tool.Name(), PIXLET_VERSION,
                tool.PluginPath(args.host).c_str());
    return kOk;
}

int RunWords(Tool& tool, const std::vector<std::string>& words) {
    if (words.empty()) {
        std::fputs(UsageText(tool.Name()).c_str(), stderr);
        return kUsage;
    }
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        std::fputs(UsageText(tool.Name()).c_str(), stdout);
        return kOk;
    }
    Args args;
    std::string why;
    if (!ParseArgs(words, args, why)) return Usage(tool, why);
    if (args.maxPixelsWord != nullptr) {
        const char* word = args.maxPixelsWord;
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(word, &end, 10);
        if (*word < '0' || *word > '9' || *end != 0 || errno != 0) {
            return Usage(tool, std::string("--max-pixels ") + word +
                                   " is not a number of pixels (0 for no limit)");
        }
        args.maxPixels = n;
    }
    if (args.command == "--version") return Version(tool, args);
    if (!tool.Prepare(args, why)) return Usage(tool, why);
    int status = kOk;
    if (tool.RunOwnVerb(args, status)) return status;
    if (args.jobs && args.command != "batch" && args.command != "gallery") {
        return Usage(tool, "-j belongs to batch and gallery");
    }
    if (args.command == "load") return RunLoad(tool, args);
    if (args.command == "info") return RunInfo(tool, args);
    if (args.command == "convert") return RunConvert(tool, args);
    if (args.command == "batch") return RunBatch(tool, args);
    if (args.command == "gallery") {
        int jobs = 1;
        if (ParseJobs(args, jobs) != kOk) return Usage(tool, "-j takes a number from 1 to 64");
        if (args.positional.size() != 2)
            return Usage(tool, "gallery takes a folder and an output folder");
        return RunGallery(tool, args, jobs);
    }
    return Usage(tool, "unknown command " + args.command);
}

}  // namespace

int RunCommandLine(Tool& tool, const std::vector<std::string>& words) {
    int status = kOk;
    try {
        status = RunWords(tool, words);
    } catch (const std::bad_alloc&) {
        // Every picture's buffers are caught where the picture is known; this is the rest
        // (a batch list, a worker's output), never an abort.
        Complain(tool, "not enough memory");
        return kFailed;
    } catch (const std::length_error&) {
        Complain(tool, "not enough memory");
        return kFailed;
    }
    // Result lines that did not reach standard output (a full disk, a closed pipe) are a
    // failure like any other write; a command that failed already said so.
    // Standard output is line-buffered, so the failed write may be long past and its errno
    // gone: the reason is named only when this flush is the write that fails.
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if ((!flushed || std::ferror(stdout) != 0) && status == kOk) {
        Complain(tool, "cannot write to standard output" +
                           (flushed ? std::string() : ": " + WriteFailure(error)));
        return kFailed;
    }
    return status;
}

}  // namespace pxtool
