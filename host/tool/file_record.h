// What the tools say of one file: its layout as read from its headers, what a load made of it,
// the output written and the time taken. One table of fields (kFileFields) gives both the
// text that `info` prints for people and the JSON object that --json prints for scripts; the
// README documents the same keys.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp_header.h"

namespace pxtool {

struct FileRecord {
    std::string name;
    int exit = 0;        // the command's exit status for this file
    std::string reason;  // why it failed, in words; empty when it did not
    // The headers, when the file could be read.
    bool readable = false;
    HeaderRead read = HeaderRead::kEndsInHeader;
    BmpHeader header;
    uint64_t fileBytes = 0;
    // A load: pixlet's status (-1: none was made) and the descriptor's sizes.
    int32_t status = -1;
    int32_t width = 0, height = 0, bitsPerPixel = 0;
    std::string output;        // the file written, empty for none
    int64_t outputBytes = -1;  // its length; -1 when nothing was written
    int64_t ms = -1;           // milliseconds the file took; -1 when not timed
};

// Fills the layout part of `record` from the headers of the file `record.name`.
void ReadLayout(FileRecord& record);

// One JSON object on one line, every field of kFileFields, null where a field does not apply.
std::string JsonObject(const FileRecord& record);

// The layout fields as `info` prints them: the name, then one indented line per field.
std::string InfoText(const FileRecord& record);

// The value a field gives a record: a number, a string, a truth value, or nothing.
struct FieldValue {
    enum Kind { kNull, kNumber, kText, kBool } kind = kNull;
    int64_t number = 0;
    std::string text;
    bool truth = false;
};

struct FileField {
    const char* key;    // the JSON key
    const char* label;  // the words `info` prints before it; null: not printed by info
    FieldValue (*value)(const FileRecord&);
};

extern const FileField kFileFields[];
extern const std::size_t kFileFieldCount;

}  // namespace pxtool
