/*
 * Puts a failed BMP load into words by reading the file's header again and repeating the checks of
 * a load. PredictLoad goes from the signature and the header size to the form, the sides, the
 * pixel limit and, if asked, the length, and the first refusal decides both status and reason.
 * LoadFailureReason trusts that prediction only when its status equals the one the load returned;
 * otherwise it falls back on a general sentence for the status. The order of the checks therefore
 * matters: changing it can change the status, and the specific reason is then lost.
 */
#include "load_reasons.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bmp_header.h"
#include "formats/picture.h"
#include "pixlet.h"

namespace pxtool {

namespace {

// Follows a noun phrase, hence the leading comma. It belongs only on forms that the extended
// reading takes.
constexpr const char* kStrictOnly = ", which the plug-in reads only without --strict";

// The core and info header sizes are absent because PredictLoad accepts them in both readings.
bool ExtendedHeader(uint32_t bytes) {
    return bytes == kBmpOs2ShortHeaderBytes || bytes == kBmpInfoMasksHeaderBytes ||
           bytes == kBmpInfoAlphaHeaderBytes || bytes == kBmpOs2HeaderBytes ||
           bytes == kBmpV4HeaderBytes || bytes == kBmpV5HeaderBytes;
}

// StrictForm uses this too, to tell a depth that needs the extended reading from one that BMP
// lacks.
bool ExtendedDepth(uint32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
           bits == 32 || bits == 64;
}

// The number must stay in front: MaskReason cuts it out of this text by position.
std::string Bits(uint32_t bits) {
    return std::to_string(bits) + (bits == 1 ? " bit per pixel" : " bits per pixel");
}

// Pads with zeros but does not cut: 0x1F with 4 digits gives "001F", while a wider value is
// printed in full.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
    return text;
}

// "the file ends after 30 bytes, inside its 40-byte BITMAPINFOHEADER"
std::string EndsInHeaders(uint64_t fileBytes, const BmpHeader& h) {
    std::string where = "its file header";
    // With infoBytes at 0 no header size is known, so the file header is the place named.
    if (h.infoBytes != 0) {
        where = "its " + std::to_string(h.infoBytes) + "-byte " + HeaderKind(h.infoBytes);
        // From this length on the header itself is whole, so the cut lies in the masks. With a
        // 40-byte header that starts at 54 bytes; a file of 30 bytes ends inside the header.
        if (fileBytes >= kBmpFileHeaderBytes + h.infoBytes) where = "the masks after its header";
    }
    return "the file ends after " + std::to_string(fileBytes) + " bytes, inside " + where;
}

std::string UnreadHeader(uint32_t bytes, bool extended) {
    if (!extended && ExtendedHeader(bytes)) {
        return "a " + std::to_string(bytes) + "-byte " + HeaderKind(bytes) + kStrictOnly;
    }
    return "a " + std::to_string(bytes) + "-byte info header, a size no BMP header has";
}

// The first mask that a reader of bit fields cannot use, in the order a load checks them.
std::string MaskReason(const BmpHeader& h) {
    // Four digits cover a 16-bit pixel. A mask with higher bits still shows them, as Hex does not
    // shorten.
    const int digits = h.bitsPerPixel == 16 ? 4 : 8;
    std::string all = Hex(h.red, digits) + "/" + Hex(h.green, digits) + "/" + Hex(h.blue, digits);
    if (h.alpha != 0) all += "/" + Hex(h.alpha, digits);
    // Taking two characters works because ExtendedForm calls this for 16 and 32 bits only; a
    // one-digit depth would bring a space along.
    const std::string masks = Bits(h.bitsPerPixel).substr(0, 2) + "-bit masks " + all;
    // Shifting a 32-bit value by 32 is undefined, so that depth gets its constant directly. For 16
    // bits the result is 0xFFFF.
    const uint32_t inside = h.bitsPerPixel == 32 ? 0xFFFFFFFFu : (1u << h.bitsPerPixel) - 1;
    const struct {
        const char* name;
        uint32_t mask;
    } colours[] = {{"red", h.red}, {"green", h.green}, {"blue", h.blue}};
    uint32_t seen = 0;
    for (const auto& c : colours) {
        // An empty mask has to be caught before the division below, whose divisor would be 0.
        if (c.mask == 0) return masks + " leave " + c.name + " empty";
        if ((c.mask & ~inside) != 0) {
            return masks + ": " + c.name + " lies outside a " + std::to_string(h.bitsPerPixel) +
                   "-bit pixel";
        }
        // The divisor is the mask's lowest set bit, so the division moves the mask down to bit 0.
        // An unbroken run plus one then shares no bit with the run: 0x07E0 / 0x20 = 0x3F, and 0x3F
        // & 0x40 is 0. A mask of 0x0500 gives 5, and 5 & 6 is 4, so it is refused.
        const uint32_t run = c.mask / (c.mask & (0u - c.mask));
        if ((run & (run + 1)) != 0) return masks + ": " + c.name + " is not one run of bits";
        if ((c.mask & seen) != 0) return masks + ": " + c.name + " overlaps another colour";
        seen |= c.mask;
    }
    // Unlike a colour, alpha may be 0, which means that there is none.
    if (h.alpha != 0 && (h.alpha & seen) != 0) return masks + ": alpha overlaps a colour";
    return std::string();
}

// Checks that find nothing return {} instead, and PredictLoad goes on only while the status is
// BMP_OK.
Prediction Refused(int32_t status, std::string reason) { return {status, std::move(reason)}; }

// The checks of the strict reading: uncompressed 8- and 24-bit rows.
Prediction StrictForm(const BmpHeader& h) {
    // Depth comes before compression, so a 4-bit RLE4 file yields BMP_ERR_DEPTH here, not
    // BMP_ERR_FORMAT.
    if (h.bitsPerPixel != 8 && h.bitsPerPixel != 24) {
        return Refused(BMP_ERR_DEPTH, ExtendedDepth(h.bitsPerPixel)
                                          ? Bits(h.bitsPerPixel) + kStrictOnly
                                          : Bits(h.bitsPerPixel) + ", a depth BMP does not have");
    }
    // This gets no hint about --strict, since the extended reading refuses a JPEG as well. The
    // OS/2 header, under which the same code means something else, was already refused by
    // PredictLoad.
    if (h.compression == kBiJpeg) {
        return Refused(BMP_ERR_FORMAT,
                       "an embedded JPEG (BI_JPEG), which the plug-in does not "
                       "decode; a JPEG reader reads it");
    }
    if (h.compression == kBiPng) {
        return Refused(BMP_ERR_FORMAT, "an embedded PNG (BI_PNG)" + std::string(kStrictOnly));
    }
    // Embedded JPEG and PNG are dealt with above, so the codes up to this bound that reach the
    // next test are run-length and bit-field forms, which the extended reading knows.
    if (h.compression > kBiAlphaBitFields) {
        return Refused(BMP_ERR_FORMAT, "compression code " + std::to_string(h.compression) +
                                           ", which BMP does not define");
    }
    if (h.compression != kBiRgb) {
        return Refused(BMP_ERR_FORMAT, CompressionName(h) + " compression" + kStrictOnly);
    }
    return {};
}

// The checks of the extended reading, in the order a load makes them.
Prediction ExtendedForm(const BmpHeader& h) {
    const uint32_t bits = h.bitsPerPixel;
    const std::string name = CompressionName(h);
    // Under this OS/2 header the two codes stand for other compressions, with 1-bit and 24-bit
    // rows. They must be handled before the JPEG and mask checks below, which would take them for
    // something else.
    if (h.infoBytes == kBmpOs2HeaderBytes &&
        (h.compression == kBiBitFields || h.compression == kBiJpeg)) {
        const uint32_t wanted = h.compression == kBiBitFields ? 1 : 24;
        if (bits != wanted) {
            return Refused(BMP_ERR_FORMAT, name + " with " + Bits(bits) + "; " + name + " holds " +
                                               std::to_string(wanted) + "-bit rows");
        }
        if (h.height < 0)
            return Refused(BMP_ERR_FORMAT, "top-down " + name + ", which BMP does not allow");
        return {};
    }
    if (h.compression == kBiJpeg) {
        return Refused(BMP_ERR_FORMAT,
                       "an embedded JPEG (BI_JPEG), which the plug-in does not "
                       "decode; a JPEG reader reads it");
    }
    // An embedded PNG stream is read whatever the bit count says; only its decode can fail.
    if (h.compression == kBiPng) return {};
    // An RLE8 file that claims 5 bits stops here with BMP_ERR_DEPTH; one that claims 4 bits passes
    // and gets BMP_ERR_FORMAT from the switch.
    if (!ExtendedDepth(bits)) {
        return Refused(BMP_ERR_DEPTH, Bits(bits) + ", a depth BMP does not have");
    }
    switch (h.compression) {
        case kBiRgb:
            return {};
        case kBiRle8:
        case kBiRle4: {
            const uint32_t wanted = h.compression == kBiRle8 ? 8 : 4;
            if (bits != wanted) {
                return Refused(BMP_ERR_FORMAT, name + " with " + Bits(bits) + "; " + name +
                                                   " holds " + std::to_string(wanted) +
                                                   "-bit indices");
            }
            // A negative height marks rows stored from the top down.
            if (h.height < 0) {
                return Refused(BMP_ERR_FORMAT, "top-down " + name + ", which BMP does not allow");
            }
            return {};
        }
        case kBiBitFields:
        case kBiAlphaBitFields: {
            // MaskReason relies on this test, both for its shift and for the two characters it
            // cuts out.
            if (bits != 16 && bits != 32) {
                return Refused(BMP_ERR_FORMAT,
                               name + " with " + Bits(bits) + "; bit fields need 16 or 32");
            }
            const std::string masks = MaskReason(h);
            if (!masks.empty()) return Refused(BMP_ERR_FORMAT, masks);
            return {};
        }
    }
    return Refused(BMP_ERR_FORMAT, "compression code " + std::to_string(h.compression) +
                                       ", which BMP does not define");
}

// The sides and sizes, checked after the form.
Prediction Dimensions(const BmpHeader& h) {
    if (h.width <= 0) {
        return Refused(BMP_ERR_FORMAT,
                       "width " + std::to_string(h.width) + "; a picture is at least 1 wide");
    }
    // INT32_MIN is refused along with 0 because its positive counterpart, 2^31, does not fit in 32
    // signed bits.
    if (h.height == 0 || h.height == INT32_MIN) {
        return Refused(BMP_ERR_FORMAT, "height " + std::to_string(h.height) +
                                           "; a picture is at least 1 high, at most 2^31 - 1");
    }
    // The plug-in addresses the file's rows and its own buffer in 31 bits.
    const uint64_t rows = uint64_t(h.height < 0 ? -int64_t(h.height) : h.height);
    const uint64_t rowBits = uint64_t(h.width) * h.bitsPerPixel;
    // Rows in the file are padded to whole groups of 4 bytes: 3 pixels at 24 bits are 72 bits, (72
    // + 31) / 32 = 3, so 12 bytes.
    const uint64_t stride = (rowBits + 31) / 32 * 4;
    // Counts 1 byte per pixel up to 8 bits and 4 for any greater depth.
    const uint64_t bufferRow = uint64_t(h.width) * (h.bitsPerPixel <= 8 ? 1 : 4);
    // The row test must come first: it keeps the stride below 2^28, so that multiplying by the
    // rows cannot overflow 64 bits. As an example, 20000 by 30000 pixels at 32 bits make 80000 *
    // 30000 = 2400000000 bytes, above INT32_MAX, and are refused.
    if (rowBits + 31 > INT32_MAX || stride * rows > INT32_MAX || bufferRow * rows > INT32_MAX) {
        return Refused(BMP_ERR_FORMAT, std::to_string(h.width) + " \u00D7 " + std::to_string(rows) +
                                           " pixels at " + Bits(h.bitsPerPixel) +
                                           ", more bytes than the plug-in addresses (2 GiB)");
    }
    return {};
}

// What option 12 refuses: rows the file does not hold.
Prediction Length(const BmpHeader& h, uint64_t fileBytes) {
    const BmpLayout l = LayoutOf(h, fileBytes);
    if (l.compressed) return {};  // only a decode tells where a stream ends
    // A file that ends exactly at the offset passes this test and is left to the row count below.
    if (fileBytes < l.pixelOffset) {
        return Refused(BMP_ERR_READ, "the file ends after " + std::to_string(fileBytes) +
                                         " bytes, before its pixel rows (at byte " +
                                         std::to_string(l.pixelOffset) + ")");
    }
    if (l.rowsInFile < l.rows) {
        return Refused(BMP_ERR_READ, "file ends after " + std::to_string(l.rowsInFile) + " of " +
                                         std::to_string(l.rows) + " rows (--partial loads it)");
    }
    return {};
}

}  // namespace

// An empty result means a regular file or one that stat cannot examine. Since stat follows
// symbolic links, a link to a folder is reported as a folder.
std::string NotARegularFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();  // the load says why
    if (S_ISREG(st.st_mode)) return std::string();
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
#ifdef S_ISFIFO
    // Compiled only where the macro exists; elsewhere a FIFO gets the general wording at the end.
    if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(st.st_mode)) return "a socket, not a regular file";
#endif
    if (S_ISCHR(st.st_mode)) return "a device, not a regular file";
    return "not a regular file";
}

std::string TooManyPixels(const BmpHeader& header, uint64_t maxPixels) {
    // Widened to 64 bits before the sign is changed, because negating INT32_MIN would overflow in
    // 32.
    const int64_t width = header.width, height = header.height;
    return TooManyPixels(uint64_t(width < 0 ? -width : width),
                         uint64_t(height < 0 ? -height : height), maxPixels);
}

Prediction PredictLoad(const std::string& path, const Reading& reading) {
    // Cleared so that an error left by an earlier call is not reported as the cause for this file.
    errno = 0;
    HeaderRead read = HeaderRead::kEndsInHeader;
    BmpHeader h;
    uint64_t fileBytes = 0;
    if (!ReadBmpHeader(path, read, h, fileBytes)) {
        return Refused(BMP_ERR_OPEN, std::string("cannot be opened: ") + std::strerror(errno));
    }
    if (read == HeaderRead::kNoSignature) {
        return Refused(BMP_ERR_FORMAT, fileBytes < 2
                                           ? "not a BMP file (shorter than its BM signature)"
                                           : "not a BMP file (no BM signature)");
    }
    if (read == HeaderRead::kOddSize) {
        return Refused(BMP_ERR_FORMAT, UnreadHeader(h.infoBytes, reading.extended));
    }
    // Has to precede the size check, which would otherwise describe a file that is too short as
    // having a 0-byte info header.
    if (read == HeaderRead::kEndsInHeader && h.infoBytes == 0) {
        return Refused(BMP_ERR_FORMAT, EndsInHeaders(fileBytes, h));
    }
    // The size is judged before completeness, so a strict reading names an extended header as such
    // even when the file ends inside it.
    if (h.infoBytes != kBmpCoreHeaderBytes && h.infoBytes != kBmpInfoHeaderBytes &&
        !(reading.extended && ExtendedHeader(h.infoBytes))) {
        return Refused(BMP_ERR_FORMAT, UnreadHeader(h.infoBytes, reading.extended));
    }
    // The strict reading reads no masks after the header.
    const bool masksRead = reading.extended || h.maskBytes == 0;
    // Tells a cut header from cut masks. If only the masks are cut and the reader did not report
    // the end itself, a strict reading goes on to StrictForm, which refuses by depth or
    // compression.
    const bool headerCut = fileBytes < kBmpFileHeaderBytes + h.infoBytes;
    if (read == HeaderRead::kEndsInHeader || (!h.complete && (masksRead || headerCut))) {
        return Refused(BMP_ERR_FORMAT, EndsInHeaders(fileBytes, h));
    }
    Prediction p = reading.extended ? ExtendedForm(h) : StrictForm(h);
    if (p.status == BMP_OK) p = Dimensions(h);
    // A limit of 0 means no limit, and a picture of exactly maxPixels passes. Dimensions has run
    // by now, so the sides being multiplied are valid.
    if (p.status == BMP_OK && reading.maxPixels != 0 && PixelCount(h) > reading.maxPixels) {
        p = Refused(BMP_ERR_TOO_LARGE, TooManyPixels(h, reading.maxPixels));
    }
    if (p.status == BMP_OK && reading.checkLength) p = Length(h, fileBytes);
    return p;
}

std::string LoadFailureReason(const std::string& path, int32_t status, const Reading& reading) {
    const Prediction p = PredictLoad(path, reading);
    // A differing status means the load failed for something the header does not show, so the
    // predicted reason would mislead.
    if (p.status == status && !p.reason.empty()) return p.reason;
    switch (status) {
        case BMP_ERR_OPEN:
            return "the plug-in could not open it";
        case BMP_ERR_FORMAT: {
            HeaderRead read;
            BmpHeader h;
            // The header passed the checks and yet the load refused the format, which leaves the
            // pixel data as the cause. It is read again because a Prediction does not carry it.
            if (p.status == BMP_OK && ReadBmpHeader(path, read, h) && read == HeaderRead::kOk) {
                return "its " + CompressionName(h) +
                       " pixel data, which the plug-in could not decode";
            }
            return "a format the plug-in does not read";
        }
        case BMP_ERR_DEPTH:
            return "a depth the plug-in does not read";
        case BMP_ERR_MEMORY:
            return "the kernel library gave no memory";
        case BMP_ERR_READ: {
            HeaderRead read;
            BmpHeader h;
            // Uncompressed files with missing rows normally have their reason from Length already.
            // LayoutOf is asked only whether the data is compressed, so the file size is passed as
            // 0.
            if (reading.checkLength && ReadBmpHeader(path, read, h) && read == HeaderRead::kOk &&
                LayoutOf(h, 0).compressed) {
                return "the " + CompressionName(h) +
                       " data ends before its end-of-bitmap "
                       "(--partial loads it)";
            }
            return "reading the file failed";
        }
        case BMP_ERR_TOO_LARGE:
            return "more pixels than the plug-in's limit allows";
    }
    // Reached by a status that has no case above, which is then named by its number.
    return "status " + std::to_string(status) + ", which the plug-in does not define";
}

}  // namespace pxtool
