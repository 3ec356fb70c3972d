/*
 * Turns what is known of one file into JSON or into lines for people. ReadLayout fills in the
 * header part of a record; JsonObject and InfoText then walk the same field table, whose small
 * functions each turn the record into a FieldValue. Tests such as HasLayout decide first whether a
 * field applies, and one that does not yields a null value, which JSON prints as null and the text
 * form leaves out. The order of the table is therefore the order of both outputs.
 */
#include "file_record.h"

namespace pxtool {

namespace {

FieldValue Null() { return {}; }
FieldValue Number(int64_t n) {
    FieldValue v;
    v.kind = FieldValue::kNumber;
    v.number = n;
    return v;
}
FieldValue Text(std::string text) {
    FieldValue v;
    v.kind = FieldValue::kText;
    v.text = std::move(text);
    return v;
}
FieldValue Bool(bool truth) {
    FieldValue v;
    v.kind = FieldValue::kBool;
    v.truth = truth;
    return v;
}

// Both conditions matter: a file can be readable and still have headers that did not parse. A
// record that never went through ReadLayout keeps `readable` false, so its layout fields come out
// null.
bool HasLayout(const FileRecord& r) { return r.readable && r.read == HeaderRead::kOk; }

// The fields below a header's size, or of a kind it does not have, are null.
bool HasCompressionField(const FileRecord& r) {
    return HasLayout(r) && r.header.infoBytes >= kBmpInfoHeaderBytes;
}
bool HasMasks(const FileRecord& r) {
    const BmpHeader& h = r.header;
    // One nonzero mask is enough to show all four, so a 5-6-5 picture without alpha gives its
    // alpha mask as 00000000 rather than null.
    return HasLayout(r) && h.complete && (h.red | h.green | h.blue | h.alpha) != 0;
}
bool HasColourSpace(const FileRecord& r) {
    return HasLayout(r) && r.header.complete && r.header.infoBytes >= kBmpV4HeaderBytes &&
           r.header.infoBytes != kBmpOs2HeaderBytes;
}
bool HasProfile(const FileRecord& r) {
    return HasColourSpace(r) && r.header.infoBytes >= kBmpV5HeaderBytes &&
           r.header.profileSize != 0;
}

FieldValue Mask(const FileRecord& r, uint32_t mask) {
    if (!HasMasks(r)) return Null();
    char text[16];
    // Eight digits and the closing zero take 9 of the 16 bytes; a red mask of 0xF800 becomes
    // 0000F800.
    std::snprintf(text, sizeof text, "%08X", unsigned(mask));
    return Text(text);
}

BmpLayout Layout(const FileRecord& r) { return LayoutOf(r.header, r.fileBytes); }

// Widened before the sign is changed, because the lowest 32-bit value, -2147483648, has no
// positive counterpart in 32 bits.
int64_t Magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

}  // namespace

// clang-format off
const FileField kFileFields[] = {
    {"name", nullptr, [](const FileRecord& r) { return Text(r.name); }},
    {"exit", nullptr, [](const FileRecord& r) { return Number(r.exit); }},
    {"reason", nullptr, [](const FileRecord& r) { return r.reason.empty() ? Null() : Text(r.reason); }},
    {"file_bytes", "file size", [](const FileRecord& r) {
        // Needs only a readable file, so the size is still given when the headers are not usable.
        return r.readable ? Number(int64_t(r.fileBytes)) : Null(); }},
    {"header", "header", [](const FileRecord& r) {
        return HasLayout(r) ? Text(HeaderKind(r.header.infoBytes)) : Null(); }},
    {"header_bytes", "header size", [](const FileRecord& r) {
        return HasLayout(r) ? Number(r.header.infoBytes) : Null(); }},
    {"width", "width", [](const FileRecord& r) {
        return HasLayout(r) ? Number(r.header.width) : Null(); }},
    {"height", "height", [](const FileRecord& r) {
        // A height of -480 is shown as 480 here; its sign survives in the row order field below.
        return HasLayout(r) ? Number(Magnitude(r.header.height)) : Null(); }},
    {"row_order", "row order", [](const FileRecord& r) {
        return HasLayout(r) ? Text(r.header.height < 0 ? "top-down" : "bottom-up") : Null(); }},
    {"bits_per_pixel", "depth", [](const FileRecord& r) {
        return HasLayout(r) ? Number(r.header.bitsPerPixel) : Null(); }},
    {"compression", "compression", [](const FileRecord& r) {
        return HasLayout(r) ? Text(CompressionName(r.header)) : Null(); }},
    {"compression_code", "compression code", [](const FileRecord& r) {
        return HasCompressionField(r) ? Number(r.header.compression) : Null(); }},
    {"red_mask", "red mask", [](const FileRecord& r) { return Mask(r, r.header.red); }},
    {"green_mask", "green mask", [](const FileRecord& r) { return Mask(r, r.header.green); }},
    {"blue_mask", "blue mask", [](const FileRecord& r) { return Mask(r, r.header.blue); }},
    {"alpha_mask", "alpha mask", [](const FileRecord& r) { return Mask(r, r.header.alpha); }},
    {"palette_entries", "palette entries", [](const FileRecord& r) {
        return HasLayout(r) ? Number(Layout(r).paletteEntries) : Null(); }},
    {"colour_space", "colour space", [](const FileRecord& r) {
        return HasColourSpace(r) ? Text(ColourSpaceName(r.header)) : Null(); }},
    {"profile_offset", "profile offset", [](const FileRecord& r) {
        // The header counts the profile's offset from the start of the info header, so the 14-byte
        // file header is added to get a position in the file; the sum is made in 64 bits so that
        // it cannot wrap.
        return HasProfile(r) ? Number(int64_t(kBmpFileHeaderBytes) + r.header.profileData) : Null(); }},
    {"profile_bytes", "profile size", [](const FileRecord& r) {
        return HasProfile(r) ? Number(r.header.profileSize) : Null(); }},
    {"pixel_offset", "pixel data offset", [](const FileRecord& r) {
        return HasLayout(r) ? Number(int64_t(Layout(r).pixelOffset)) : Null(); }},
    {"pixel_bytes", "pixel data length", [](const FileRecord& r) {
        return HasLayout(r) ? Number(int64_t(Layout(r).pixelBytes)) : Null(); }},
    {"rows_in_file", "rows in the file", [](const FileRecord& r) {
        return HasLayout(r) && !Layout(r).compressed ? Number(int64_t(Layout(r).rowsInFile)) : Null(); }},
    {"short", "shorter than its rows", [](const FileRecord& r) {
        if (!HasLayout(r) || Layout(r).compressed) return Null();
        const BmpLayout l = Layout(r);
        // With 100 rows declared and 60 present this is true.
        return Bool(l.rowsInFile < l.rows); }},
    {"status", nullptr, [](const FileRecord& r) { return r.status < 0 ? Null() : Number(r.status); }},
    {"decoded_width", nullptr, [](const FileRecord& r) {
        // The decoded sizes are given only after a load with status 0; the default of -1, for no
        // load, and other statuses give null.
        return r.status == 0 ? Number(r.width) : Null(); }},
    {"decoded_height", nullptr, [](const FileRecord& r) {
        return r.status == 0 ? Number(r.height) : Null(); }},
    {"decoded_bits_per_pixel", nullptr, [](const FileRecord& r) {
        return r.status == 0 ? Number(r.bitsPerPixel) : Null(); }},
    {"output", nullptr, [](const FileRecord& r) { return r.output.empty() ? Null() : Text(r.output); }},
    {"output_bytes", nullptr, [](const FileRecord& r) {
        return r.outputBytes < 0 ? Null() : Number(r.outputBytes); }},
    {"ms", nullptr, [](const FileRecord& r) { return r.ms < 0 ? Null() : Number(r.ms); }},
};
// clang-format on
const std::size_t kFileFieldCount = sizeof kFileFields / sizeof kFileFields[0];

void ReadLayout(FileRecord& record) {
    // The name doubles as the path to open, so it must be set before this call.
    record.readable = ReadBmpHeader(record.name, record.read, record.header, record.fileBytes);
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped; other bytes as they are.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned, since where char is signed a byte of 0x80 or more, as in UTF-8 text, would
    // be negative and be taken for a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Json(const FieldValue& v) {
    switch (v.kind) {
        case FieldValue::kNumber:
            return std::to_string(v.number);
        case FieldValue::kText:
            return Quoted(v.text);
        case FieldValue::kBool:
            return v.truth ? "true" : "false";
        case FieldValue::kNull:
            break;
    }
    return "null";
}

}  // namespace

std::string JsonObject(const FileRecord& record) {
    std::string out = "{";
    for (std::size_t i = 0; i < kFileFieldCount; ++i) {
        if (i > 0) out += ", ";
        out += Quoted(kFileFields[i].key) + ": " + Json(kFileFields[i].value(record));
    }
    return out + "}";
}

std::string InfoText(const FileRecord& record) {
    std::string out = record.name + ":\n";
    for (std::size_t i = 0; i < kFileFieldCount; ++i) {
        const FileField& f = kFileFields[i];
        if (f.label == nullptr) continue;
        const FieldValue v = f.value(record);
        if (v.kind == FieldValue::kNull) continue;
        std::string text = v.kind == FieldValue::kNumber ? std::to_string(v.number)
                           : v.kind == FieldValue::kBool ? (v.truth ? "yes" : "no")
                                                         : v.text;
        std::string label = f.label;
        // Pads to a column of 24; the longest label, at 21 characters, still leaves three spaces,
        // but a label over 24 would be cut.
        label.resize(24, ' ');
        out += "  " + label + text + "\n";
    }
    // The reason has no label in the table, so it is added here; 8 characters and 16 spaces make
    // the same 24 columns.
    if (!record.reason.empty())
        out += "  " + std::string("not read").append(16, ' ') + record.reason + "\n";
    return out;
}

}  // namespace pxtool
