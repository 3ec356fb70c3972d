// netpbm's formats by hand: PBM, PGM, PPM (plain and raw) and PAM read; PPM, PGM and PAM
// written, raw, eight bits a sample.
#include <cstdio>
#include <cstring>
#include <new>

#include "formats.h"

namespace pxtool {

namespace {

// A cursor over bytes that it borrows, so the caller's buffer must outlive it. at_ has to stay at
// or below size_, because Left() subtracts unsigned values. Headers and plain samples are read as
// tokens, raw samples through Here() and Advance().
class Tokens {
public:
    Tokens(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Skips white space and comments; false at the end of the data.
    bool SkipSpace() {
        // A comment is skipped up to its line end, which the next turn takes as white space, so
        // comments and blanks may follow each other in any order.
        while (at_ < size_) {
            const uint8_t c = data_[at_];
            if (c == '#') {
                while (at_ < size_ && data_[at_] != '\n' && data_[at_] != '\r') ++at_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at_;
            } else {
                return true;
            }
        }
        return false;
    }
    // A decimal number of at most nine digits.
    bool Number(uint32_t& value, std::size_t maxDigits = 9) {
        if (!SkipSpace() || data_[at_] < '0' || data_[at_] > '9') return false;
        value = 0;
        // Nine digits reach 999999999, which fits 32 bits, so the sum cannot overflow; a tenth
        // digit fails the call. The number ends at the first byte that is no digit, and that byte
        // stays unread.
        for (std::size_t n = 0; at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9'; ++n) {
            if (n == maxDigits) return false;
            value = value * 10 + uint32_t(data_[at_++] - '0');
        }
        return true;
    }
    // The word up to the next white space.
    std::string Word() {
        std::string word;
        // The word is empty at the end of the data, and also when a control byte that is not white
        // space comes next. ReadPamHeader treats an empty word as an error, which ends its loop.
        if (!SkipSpace()) return word;
        while (at_ < size_ && data_[at_] > ' ') word += char(data_[at_++]);
        return word;
    }
    // Past the one white-space byte that ends a raw header.
    bool EndHeader() {
        if (at_ >= size_) return false;
        // Takes one byte, whatever its value, and no more: the first raw sample may itself be 10
        // or 32, and SkipSpace would swallow it.
        ++at_;
        return true;
    }
    void SkipLine() {
        while (at_ < size_ && data_[at_] != '\n') ++at_;
        // Steps over the newline too, if there is one, so that Here() is the start of the next
        // line.
        if (at_ < size_) ++at_;
    }
    std::size_t At() const { return at_; }
    std::size_t Left() const { return size_ - at_; }
    const uint8_t* Here() const { return data_ + at_; }
    // Does not check for the end: callers first compare with Left(), or look at Here() after
    // SkipSpace has returned true.
    void Advance(std::size_t n) { at_ += n; }

private:
    const uint8_t* data_;
    std::size_t size_, at_ = 0;
};

struct Header {
    char kind = 0;  // '1' to '7'
    // maxval stays 1 for a PBM, whose header has none, and so passes the range check in
    // ReadNetpbm.
    uint32_t width = 0, height = 0, maxval = 1, depth = 1;
    std::string tupleType;
};

bool ReadPamHeader(Tokens& tokens, Header& header, std::string& why) {
    // The fields may come in any order, and a repeated one overwrites the earlier value. The flags
    // record which were seen, since the defaults in Header would otherwise hide a missing DEPTH or
    // MAXVAL.
    bool width = false, height = false, depth = false, maxval = false;
    for (;;) {
        const std::string key = tokens.Word();
        if (key.empty()) {
            why = "the PAM header has no ENDHDR";
            return false;
        }
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            header.tupleType = tokens.Word();
            continue;
        }
        // Each comma expression sets the flag, then yields the address of the field that Number
        // fills.
        uint32_t* value = key == "WIDTH"    ? (width = true, &header.width)
                          : key == "HEIGHT" ? (height = true, &header.height)
                          : key == "DEPTH"  ? (depth = true, &header.depth)
                          : key == "MAXVAL" ? (maxval = true, &header.maxval)
                                            : nullptr;
        if (value == nullptr) {
            why = "an unknown PAM header line " + key;
            return false;
        }
        if (!tokens.Number(*value)) {
            why = "PAM's " + key + " is not a number";
            return false;
        }
    }
    // Word() stopped before the newline that ends the ENDHDR line; the samples start after it.
    tokens.SkipLine();
    if (!width || !height || !depth || !maxval) {
        why = "the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
        return false;
    }
    // LayoutOf uses depth - 1 as an index into a table of four.
    if (header.depth < 1 || header.depth > 4) {
        why = "PAM depth " + std::to_string(header.depth) + " (1 to 4 are read)";
        return false;
    }
    return true;
}

bool ReadHeader(Tokens& tokens, Header& header, std::string& why) {
    if (tokens.Left() < 2 || tokens.Here()[0] != 'P' || tokens.Here()[1] < '1' ||
        tokens.Here()[1] > '7') {
        why = "not a netpbm file";
        return false;
    }
    header.kind = char(tokens.Here()[1]);
    tokens.Advance(2);
    if (header.kind == '7') return ReadPamHeader(tokens, header, why);
    const bool bitmap = header.kind == '1' || header.kind == '4';
    if (!tokens.Number(header.width) || !tokens.Number(header.height) ||
        (!bitmap && !tokens.Number(header.maxval))) {
        why = "a damaged header";
        return false;
    }
    header.depth = header.kind == '3' || header.kind == '6' ? 3 : 1;
    const bool raw = header.kind >= '4';
    // The plain kinds need no such step, because their samples are read by calls that skip white
    // space themselves.
    if (raw && !tokens.EndHeader()) {
        why = "the file ends after its header";
        return false;
    }
    return true;
}

// A PAM goes by its depth alone, so one with depth 1 and maxval 1 becomes kGrey with samples 0 and
// 255, not a palette picture.
Layout LayoutOf(const Header& header) {
    if (header.kind == '1' || header.kind == '4') return Layout::kPalette;
    static const Layout byDepth[] = {Layout::kGrey, Layout::kGreyAlpha, Layout::kRgb,
                                     Layout::kRgba};
    return byDepth[header.depth - 1];
}

// Samples of a PGM, PPM or PAM, scaled from 0..maxval to 0..255.
bool ReadSamples(Tokens& tokens, const Header& header, Picture& picture, std::string& why) {
    const bool plain = header.kind == '2' || header.kind == '3';
    const std::size_t bytes = header.maxval > 255 ? 2 : 1;
    // Equals width times header.depth, since the picture was allocated with LayoutOf(header).
    const std::size_t rowSamples = picture.RowBytes();
    const uint32_t max = header.maxval, half = max / 2;
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = picture.Row(y);
        // One check covers the whole row, so the raw reads below need none of their own.
        if (!plain && tokens.Left() < rowSamples * bytes) {
            why = "the file ends after " + std::to_string(y) + " of " +
                  std::to_string(picture.height) + " rows";
            return false;
        }
        for (std::size_t i = 0; i < rowSamples; ++i) {
            uint32_t v = 0;
            if (plain) {
                if (!tokens.Number(v)) {
                    why = "the file ends or is damaged after " + std::to_string(y) + " of " +
                          std::to_string(picture.height) + " rows";
                    return false;
                }
            } else {
                const uint8_t* p = tokens.Here();
                // Two-byte samples have the high byte first: bytes 1 and 2 give 258.
                v = bytes == 2 ? uint32_t(p[0]) << 8 | p[1] : p[0];
                tokens.Advance(bytes);
            }
            // A sample above maxval would scale past 255 and wrap in the cast: 200 with maxval 100
            // gives 510, stored as 254.
            if (v > max) v = max;
            // Adding half rounds to the nearest value: 512 of maxval 1023 gives (130560 + 511) /
            // 1023 = 128, where plain division gives 127. Even 65535 * 255 fits 32 bits.
            row[i] = max == 255 ? uint8_t(v) : uint8_t((v * 255 + half) / max);
        }
    }
    return true;
}

// PBM: 1 is black. Index 0 of the palette is white, 1 black, as the file's bits are.
bool ReadBits(Tokens& tokens, const Header& header, Picture& picture, std::string& why) {
    picture.palette = {Colour{255, 255, 255, 255}, Colour{0, 0, 0, 255}};
    // A raw row is padded to a whole byte: width 10 takes (10 + 7) / 8 = 2 bytes.
    const std::size_t rowBytes = (std::size_t(header.width) + 7) / 8;
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = picture.Row(y);
        if (header.kind == '4') {
            if (tokens.Left() < rowBytes) {
                why = "the file ends after " + std::to_string(y) + " of " +
                      std::to_string(picture.height) + " rows";
                return false;
            }
            const uint8_t* p = tokens.Here();
            // The highest bit of a byte is its leftmost pixel: x = 9 reads p[1] >> 6.
            for (int32_t x = 0; x < picture.width; ++x) row[x] = (p[x >> 3] >> (7 - (x & 7))) & 1;
            tokens.Advance(rowBytes);
            continue;
        }
        for (int32_t x = 0; x < picture.width; ++x) {
            // Digits are taken one at a time because plain PBM needs no space between them;
            // Number() would read 0110 as a single value.
            if (!tokens.SkipSpace() || (tokens.Here()[0] != '0' && tokens.Here()[0] != '1')) {
                why = "the file ends or is damaged after " + std::to_string(y) + " of " +
                      std::to_string(picture.height) + " rows";
                return false;
            }
            row[x] = uint8_t(tokens.Here()[0] - '0');
            tokens.Advance(1);
        }
    }
    return true;
}

std::vector<uint8_t> PlainHead(const char* magic, const Picture& picture, const char* rest) {
    char text[160];
    // snprintf returns the length it wanted, not the length it stored, so the text must stay below
    // 160 characters for n to be a valid end. With the arguments passed here it is 31 at most.
    // `rest` has to end with the newline after which the samples follow.
    const int n = std::snprintf(text, sizeof text, "%s\n%ld %ld\n%s", magic, long(picture.width),
                                long(picture.height), rest);
    return std::vector<uint8_t>(text, text + n);
}

}  // namespace

bool ReadNetpbm(const uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
                std::string& why) {
    Tokens tokens(data, size);
    Header header;
    if (!ReadHeader(tokens, header, why)) return false;
    // ReadSamples divides by maxval, so 0 must not get there, and its two-byte samples hold no
    // more than 65535.
    if (header.maxval < 1 || header.maxval > 65535) {
        why = "maxval " + std::to_string(header.maxval) + " (netpbm allows 1 to 65535)";
        return false;
    }
    // Has to come before the casts to int32_t and the allocation below, which rely on its bounds.
    why = CheckSize(header.width, header.height, limits);
    if (!why.empty()) return false;
    try {
        picture.Allocate(int32_t(header.width), int32_t(header.height), LayoutOf(header));
        // LayoutOf gives kPalette for kinds '1' and '4' only, so the layout tells bits from
        // samples.
        const bool ok = picture.layout == Layout::kPalette
                            ? ReadBits(tokens, header, picture, why)
                            : ReadSamples(tokens, header, picture, why);
        // Rows read before the failure are dropped, so no half-filled picture is left behind.
        if (!ok) picture = Picture{};
        return ok;
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
        picture = Picture{};
        return false;
    }
}

std::vector<FileFormat> NetpbmFormats() {
    // One reader serves all four, since ReadHeader goes by the digit after the P. PBM has a null
    // pointer where the others name their writer.
    return {
        {"PBM", "", IsPbm, ReadNetpbm, nullptr},
        {"PGM", "pgm", IsPgm, ReadNetpbm, WritePgm},
        {"PPM", "ppm,pnm", IsPpm, ReadNetpbm, WritePpm},
        {"PAM", "pam", IsPam, ReadNetpbm, WritePam},
    };
}

bool WritePpm(const Picture& picture, const WriteOptions&, std::vector<uint8_t>& out,
              std::string&) {
    // The assignment replaces whatever `out` held; the samples are then appended.
    out = PlainHead("P6", picture, "255\n");
    const std::vector<uint8_t> rgb = ToRgb(picture);
    out.insert(out.end(), rgb.begin(), rgb.end());
    return true;
}

bool WritePgm(const Picture& picture, const WriteOptions&, std::vector<uint8_t>& out,
              std::string&) {
    out = PlainHead("P5", picture, "255\n");
    // Colours become their luma here, and alpha is lost.
    const std::vector<uint8_t> grey = ToGrey(picture);
    out.insert(out.end(), grey.begin(), grey.end());
    return true;
}

bool WritePam(const Picture& picture, const WriteOptions&, std::vector<uint8_t>& out,
              std::string&) {
    // A palette picture counts as colour even if its entries are all grey: depth 3 when every
    // entry is opaque, depth 4 otherwise.
    const bool alpha = picture.HasAlpha();
    const bool grey = picture.layout == Layout::kGrey || picture.layout == Layout::kGreyAlpha;
    const int depth = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const char* type = grey ? (alpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE")
                            : (alpha ? "RGB_ALPHA" : "RGB");
    char text[200];
    // The text stays under 100 characters even with the longest numbers and type, so n lies within
    // the buffer.
    const int n = std::snprintf(
        text, sizeof text, "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
        long(picture.width), long(picture.height), depth, type);
    out.assign(text, text + n);
    if (grey && !alpha) {
        out.insert(out.end(), picture.pixels.begin(), picture.pixels.end());
    } else if (grey || !alpha) {
        // Reached by grey with alpha, whose pixels already are grey and alpha pairs, and by colour
        // without alpha.
        const std::vector<uint8_t> samples = grey ? picture.pixels : ToRgb(picture);
        out.insert(out.end(), samples.begin(), samples.end());
    } else {
        // What remains is kRgba, or a palette with an entry that is not opaque.
        const std::vector<uint8_t> rgba = ToRgba(picture);
        out.insert(out.end(), rgba.begin(), rgba.end());
    }
    return true;
}

}  // namespace pxtool
