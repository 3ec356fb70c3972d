// The verbs of the command line (load, convert, --version) and the choice of a command's verb.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

#include "batch.h"
#include "bmp_bridge.h"
#include "bmp_header.h"
#include "file_record.h"
#include "formats/formats.h"
#include "gallery.h"
#include "image_files.h"
#include "load_reasons.h"
#include "output_files.h"
#include "picture_input.h"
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

// ".bmp, .png, .jpg or .pgm": every extension this program writes under.
std::string OutputExtensions() {
    std::vector<std::string> names = {"bmp"};
    for (const FileFormat& format : Formats()) {
        if (format.write == nullptr) continue;
        const std::string list = format.extensions;
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            names.push_back(list.substr(at, comma - at));
            at = comma + 1;
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "." : i + 1 == names.size() ? " or ." : ", .") + names[i];
    }
    return text;
}

// A picture that is not a BMP file, as one of this program's formats read it.
struct Foreign {
    const FileFormat* format = nullptr;
    Picture picture;
};

// "format=PNG status=0 width=W height=H bpp=B": bpp is the bits a pixel of the decoded
// picture (a palette's index 8).
std::string ForeignLine(const Foreign& source) {
    const Picture& p = source.picture;
    char line[160];
    std::snprintf(line, sizeof line, "format=%s status=0 width=%ld height=%ld bpp=%d",
                  source.format->name, long(p.width), long(p.height), int(p.SamplesPerPixel() * 8));
    return line;
}

}  // namespace

std::string OutputPath(const std::string& name) { return ParseTarget(name).path; }

namespace {

// Tells the supervisor (and the gallery) of one picture's load.
void ReportPicture(const std::string& name, const Picture& p) {
    ReportLoad({name, 0, p.width, p.height, int32_t(p.SamplesPerPixel() * 8), ""});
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
        return LoadBmp(in, in, image);
    }

    // Loads `in`, a BMP file through the plug-in (`image` set) or a picture of another format
    // this program reads, found by its content (`foreign.format` set). Standard input is read
    // whole; a BMP there goes to the plug-in through a temporary file.
    bool LoadAny(const std::string& in, BMPImage& image, Foreign& foreign) {
        image = BMPImage{};
        foreign = Foreign{};
        record_ = FileRecord{};
        record_.name = in;
        started_ = NowMs();
        if (args_.json && !IsStdinName(in)) ReadLayout(record_);
        std::string why;
        std::vector<uint8_t> bytes;
        if (IsStdinName(in)) {
            if (!ReadInput(in, bytes, why)) {
                Fail(in, why);
                return false;
            }
            if (LooksLikeBmp(bytes)) {
                PendingOutput temp;
                if (!temp.Begin("-", why) || !WriteOutput(temp.TempPath(), bytes, why)) {
                    // A confined worker may create no file but its prepared outputs.
                    why =
                        "a BMP file on standard input goes to the plug-in through a temporary "
                        "file, which cannot be made here (" +
                        why + ")" +
                        (args_.host.noSandbox ? "" : "; name the file, or give --no-sandbox");
                    Fail(in, why);
                    ReportLoad({in, -1, 0, 0, 0, why});
                    return false;
                }
                return LoadBmp(temp.TempPath(), in, image);
            }
            return Decode(in, bytes, foreign);
        }
        const std::string irregular = NotARegularFile(in);
        if (!irregular.empty()) {
            Fail(in, irregular);
            ReportLoad({in, -1, 0, 0, 0, irregular});
            return false;
        }
        std::vector<uint8_t> head;
        const bool readable = ReadHead(in, 16, head, why);
        if (!readable || LooksLikeBmp(head) ||
            FormatOfContent(head.data(), head.size()) == nullptr) {
            return LoadBmp(in, in, image);  // the plug-in names what is wrong with it
        }
        if (!ReadInput(in, bytes, why)) {
            Fail(in, why);
            ReportLoad({in, -1, 0, 0, 0, why});
            return false;
        }
        return Decode(in, bytes, foreign);
    }

    // Loads the BMP file `path` through the plug-in, reporting it as `shown`.
    bool LoadBmp(const std::string& path, const std::string& shown, BMPImage& image) {
        // A plug-in without the limit ignores it; the headers are checked here all the same,
        // so that no plug-in allocates for a picture beyond it.
        codec_.Config(BMP_OPT_MAX_PIXELS,
                      !args_.strict && args_.maxPixels <= INT32_MAX ? int32_t(args_.maxPixels) : 0);
        HeaderRead read;
        BmpHeader header;
        if (args_.maxPixels != 0 && ReadBmpHeader(path, read, header) && read == HeaderRead::kOk &&
            PixelCount(header) > args_.maxPixels) {
            image.status = BMP_ERR_TOO_LARGE;
            Line(shown, LoadLine(image));
            Fail(shown, TooManyPixels(header, args_.maxPixels));
            ReportLoad({shown, image.status, 0, 0, 0, TooManyPixels(header, args_.maxPixels)});
            image = BMPImage{};
            return false;
        }
        codec_.Load(path.c_str(), &image);
        if (image.status != BMP_OK) {
            Line(shown, LoadLine(image));
            const std::string why = LoadFailureReason(path, image.status, reading_);
            Fail(shown, why);
            ReportLoad({shown, image.status, 0, 0, 0, why});
            return false;
        }
        const std::string impossible = ImpossibleDescriptor(image);
        if (!impossible.empty()) {
            // Never used, not even to free: its sizes cannot be trusted.
            Fail(shown, impossible);
            ReportLoad({shown, image.status, 0, 0, 0, impossible});
            image = BMPImage{};
            return false;
        }
        Line(shown, LoadLine(image));
        ReportLoad({shown, image.status, image.width, image.height, image.bitsPerPixel, ""});
        return true;
    }

    // Decodes a picture of another format; the failure is named with the format.
    bool Decode(const std::string& in, const std::vector<uint8_t>& bytes, Foreign& foreign) {
        const FileFormat* format = FormatOfContent(bytes.data(), bytes.size());
        if (format == nullptr || format->read == nullptr) {
            const std::string why = format == nullptr
                                        ? std::string("not a picture ") + tool_.Name() + " reads"
                                        : std::string("a ") + format->name + " file, which " +
                                              tool_.Name() + " does not read";
            Fail(in, why);
            ReportLoad({in, -1, 0, 0, 0, why});
            return false;
        }
        std::string why;
        ReadLimits limits;
        limits.maxPixels = args_.maxPixels;
        if (!format->read(bytes.data(), bytes.size(), limits, foreign.picture, why)) {
            Fail(in, std::string(format->name) + ": " + why);
            ReportLoad({in, -1, 0, 0, 0, std::string(format->name) + ": " + why});
            return false;
        }
        foreign.format = format;
        Line(in, ForeignLine(foreign));
        ReportPicture(in, foreign.picture);
        record_.status = 0;
        record_.width = foreign.picture.width;
        record_.height = foreign.picture.height;
        record_.bitsPerPixel = int32_t(foreign.picture.SamplesPerPixel() * 8);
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
    if (args.depth || args.headers || args.palette || args.pad || args.bare || args.asLoaded ||
        args.dither || args.rle || args.quality || args.compression || args.lossless) {
        return Usage(tool,
                     "--depth, --dither, --rle, --bare, --headers, --palette, --pad, "
                     "--as-loaded, --quality, --compression and --lossless belong to convert");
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
        Foreign foreign;
        if (!run.LoadAny(in, image, foreign)) {
            run.Finish();
            continue;
        }
        if (foreign.format != nullptr) {
            const Picture& p = foreign.picture;
            BMPImage shape = {};  // the sizes, for the message when memory runs out
            shape.width = p.width;
            shape.height = p.height;
            // The decoded samples, top row first, then the palette's red, green, blue.
            if (args.raw) {
                run.Write(args.raw, shape, [&](const ByteSink& sink) {
                    std::vector<uint8_t> palette;
                    for (const Colour& c : p.palette)
                        palette.insert(palette.end(), {c.r, c.g, c.b});
                    return sink(p.pixels.data(), p.pixels.size()) &&
                           sink(palette.data(), palette.size());
                });
            }
            if (args.ppm) {
                run.Write(args.ppm, shape, [&](const ByteSink& sink) {
                    std::vector<uint8_t> ppm;
                    std::string why;
                    WritePpm(p, WriteOptions{}, ppm, why);
                    return sink(ppm.data(), ppm.size());
                });
            }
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

// A number option's value, when given; false with a usage message's reason when it is not a
// number from `low` to `high`.
bool NumberOption(const char* name, const char* text, long low, long high, int& value,
                  std::string& why) {
    if (text == nullptr) return true;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || errno != 0 || n < low || n > high) {
        why = std::string(name) + " takes a number from " + std::to_string(low) + " to " +
              std::to_string(high);
        return false;
    }
    value = int(n);
    return true;
}

// True when the plug-in's own writer takes a loaded image of `bits` at `depth` as it is.
bool PluginWritesAsLoaded(int32_t bits, long depth) {
    return bits == 8 ? depth == 8 : bits == 24 && (depth == 15 || depth == 16 || depth == 24);
}

// A loaded BMP image goes to SaveBMP as the plug-in loaded it (at its own depth, or one the
// plug-in's writer packs it at) unless --depth asks for a BMP depth that the writer does not
// make of it (a 24-bit image at 8 bits, an 8-bit one at 24): then it is converted as any
// picture is. A depth that no BMP file has goes to the plug-in, which refuses it.
bool HandedOverAsLoaded(const Args& args, const BMPImage& image, long depth) {
    if (args.depth == nullptr || args.bare || args.asLoaded) return true;
    const bool bmpDepth = depth == 1 || depth == 4 || depth == 8 || depth == 15 || depth == 16 ||
                          depth == 24 || depth == 32;
    return !bmpDepth || PluginWritesAsLoaded(image.bitsPerPixel, depth);
}

// With --rle, whether the file the plug-in wrote at `path` is RLE8 or RLE4 (biCompression 1
// or 2), which a plug-in without RLE writing, or a depth other than 4 and 8, does not give.
bool RleKept(const Args& args, const std::string& path, std::string& why) {
    if (!args.rle) return true;
    std::vector<uint8_t> head;
    if (!ReadHead(path, 34, head, why) || head.size() < 34) {
        why = "the plug-in wrote no BMP header";
        return false;
    }
    const unsigned bits = head[28] | unsigned(head[29]) << 8;
    const bool compressed = (head[30] == 1 || head[30] == 2) && head[31] == 0 && head[32] == 0 &&
                            head[33] == 0;
    if (compressed) return true;
    why = bits != 4 && bits != 8
              ? "RLE holds 4- and 8-bit files only, not " + std::to_string(bits) +
                    "-bit ones (--depth 8 or 4)"
              : "the plug-in does not write RLE files (its extended writing is missing, or "
                "--strict or --bare is given)";
    return false;
}

// The depth a BMP file keeps when it is written again without --depth, from its headers: 1, 4
// and 8 bits stay, 2 becomes 4, 16-bit 5-5-5 gives 15 and 5-6-5 16, other bit fields 24 (32
// when the image kept alpha), 32 and 64 bits 32 with alpha and 24 without; a compressed file
// is written uncompressed (RLE with --rle). The loaded depth when the headers cannot be read.
long OwnDepthOfFile(const std::string& path, const BMPImage& image) {
    HeaderRead read;
    BmpHeader header;
    if (!ReadBmpHeader(path, read, header) || read != HeaderRead::kOk) return image.bitsPerPixel;
    const long colour = image.bitsPerPixel == 32 ? 32 : 24;
    switch (header.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
            return image.bitsPerPixel == 8 ? long(header.bitsPerPixel) : image.bitsPerPixel;
        case 2:
            return image.bitsPerPixel == 8 ? 4 : image.bitsPerPixel;
        case 16: {
            const bool masked = header.red != 0 || header.green != 0 || header.blue != 0;
            if (!masked ||
                (header.red == 0x7C00 && header.green == 0x03E0 && header.blue == 0x001F))
                return image.bitsPerPixel == 32 ? 32 : 15;
            if (header.red == 0xF800 && header.green == 0x07E0 && header.blue == 0x001F)
                return image.bitsPerPixel == 32 ? 32 : 16;
            return colour;
        }
        default:
            return header.bitsPerPixel == 24 ? 24 : colour;
    }
}

// Writes a loaded BMP image at a depth the plug-in writes it at, as the plug-in takes it.
bool SaveAsLoaded(Codec& codec, const Args& args, BMPImage& image, long depth,
                  const std::string& out, std::string& why) {
    BMPImage wanted = {};
    wanted.width = image.width;
    wanted.height = image.height;
    wanted.bitsPerPixel = static_cast<int32_t>(depth);
    const long outputBits = wanted.bitsPerPixel & 0xFFFF;  // SaveBMP reads the low 16 bits
    // A loaded 24-bit pixel holds blue first, as in the file; the 15- and 16-bit writer
    // packs the first byte into the red field, so true colours need red first.
    const bool swap = !args.asLoaded && image.bitsPerPixel == 24 &&
                      (outputBits == 15 || outputBits == 16);
    if (swap) SwapRedAndBlue(image);
    bool saved = false;
    PendingOutput pending;
    if (pending.Begin(out, why)) {
        if (codec.Save(pending.TempPath().c_str(), &image, &wanted) == 0) {
            saved = RleKept(args, pending.TempPath(), why) && pending.Commit(why);
        } else {
            why = SaveFailure(image, outputBits, out, !args.strict && !args.bare);
        }
    }
    if (swap) SwapRedAndBlue(image);
    return saved;
}

// Writes a picture as a BMP file at `depth` (0: its own), through SaveBMP (its extended
// writing is asked for unless --strict or --bare). A depth of its own that the plug-in does not
// write (1, 4 or 32 bits from a plug-in without extended writing) falls back to 8 or 24 bits, with
// a note.
bool SavePicture(Codec& codec, const Args& args, Picture& picture, int depth,
                 const std::string& out, std::string& note, std::string& why) {
    const bool own = depth == 0;
    if (own) depth = OwnBmpDepth(picture);
    for (;;) {
        BmpHandOver handOver;
        if (!HandOver(picture, depth, args.dither, handOver, why)) return false;
        PendingOutput pending;
        if (!pending.Begin(out, why)) return false;
        const bool written = codec.Save(pending.TempPath().c_str(), &handOver.image,
                                        &handOver.target) == 0;
        if (written) return RleKept(args, pending.TempPath(), why) && pending.Commit(why);
        const int fallback = depth == 1 || depth == 4 ? 8 : depth == 32 ? 24 : 0;
        if (!own || fallback == 0) {
            why = depth == 1 || depth == 4 || depth == 32
                      ? "the plug-in does not write " + std::to_string(depth) +
                            "-bit files (its extended writing is missing, or --strict or "
                            "--bare is given)"
                      : "the plug-in could not write it";
            if (!IsStdout(out) && FreeBytesBeside(out) < handOver.pixels.size()) why = "disk full";
            return false;
        }
        note = "the plug-in does not write " + std::to_string(depth) + "-bit files: written at " +
               std::to_string(fallback) + " bits";
        depth = fallback;
    }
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
    const bool bmp = target.format == "bmp";
    const FileFormat* format = bmp ? nullptr : FormatOfExtension(target.format);
    if (!bmp && format == nullptr) {
        return Usage(tool, args.positional[1] + ": name a " + OutputExtensions() + " file");
    }
    if (!bmp && (args.depth || args.dither || args.rle || args.bare || args.headers ||
                 args.palette || args.pad || args.asLoaded)) {
        return Usage(tool,
                     "--depth, --dither, --rle, --bare, --headers, --palette, --pad and "
                     "--as-loaded belong to .bmp output");
    }
    const std::string name = bmp ? "BMP" : format->name;
    if ((args.quality && name != "JPEG" && name != "WebP") || (args.lossless && name != "WebP") ||
        (args.compression && name != "PNG")) {
        return Usage(tool,
                     "--quality belongs to JPEG and WebP output, --lossless to WebP, "
                     "--compression to PNG");
    }
    WriteOptions options;
    options.lossless = args.lossless;
    std::string why;
    if (!NumberOption("--quality", args.quality, 1, 100, options.quality, why) ||
        !NumberOption("--compression", args.compression, 0, 9, options.compression, why)) {
        return Usage(tool, why);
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
    Foreign foreign;
    if (!run.LoadAny(in, image, foreign)) {
        run.Finish();
        return run.Status();
    }
    const bool loadedBmp = foreign.format == nullptr;
    if (loadedBmp) run.Decoded(image);
    bool saved = false;
    std::string note;
    if (bmp && loadedBmp && HandedOverAsLoaded(args, image, depth)) {
        const long own = args.depth ? depth : OwnDepthOfFile(in, image);
        saved = SaveAsLoaded(*codec, args, image, own, out, why);
        if (!saved && !args.depth && own != image.bitsPerPixel &&
            why.rfind("the plug-in", 0) == 0) {
            // The file's own depth needs the plug-in's extended writer (--strict, --bare, or a
            // plug-in without it): the loaded depth then.
            note = "the plug-in does not write this file's own " + std::to_string(own) +
                   "-bit depth: written at " + std::to_string(image.bitsPerPixel) + " bits";
            saved = SaveAsLoaded(*codec, args, image, image.bitsPerPixel, out, why);
        }
    } else {
        BMPImage shape = {};  // the sizes, for the message when memory runs out
        shape.width = loadedBmp ? image.width : foreign.picture.width;
        shape.height = loadedBmp ? image.height : foreign.picture.height;
        try {
            Picture converted = loadedBmp ? PictureOfBmp(image, args.flip) : Picture{};
            Picture& picture = loadedBmp ? converted : foreign.picture;
            std::vector<uint8_t> bytes;
            if (bmp) {
                codec->Config(BMP_OPT_FLIP, 0);  // the hand-over is bottom row first
                saved = SavePicture(*codec, args, picture, int(depth), out, note, why);
            } else if (format->write(picture, options, bytes, why)) {
                saved = WriteOutput(out, bytes, why);
            }
        } catch (const std::bad_alloc&) {
            why = NoMemoryFor(shape);
        }
    }
    if (!note.empty()) run.Note(note);
    run.Line(IsStdout(out) ? args.positional[1] : out, saved ? "save=0" : "save=1");
    if (saved) {
        run.Wrote(out, IsStdout(out) ? -1 : FileBytes(out));
        run.Note("wrote " + out);
    } else {
        run.Fail(IsStdout(out) ? args.positional[1] : out, why);
    }
    if (loadedBmp) codec->Free(&image);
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
