// Why a load failed, in words: pixlet answers with a status code only, so the tool reads the
// file's headers itself (bmp_header.h), goes through the checks a load makes in the order it
// makes them, and names the first one the file fails: what the file holds, and what would
// read it.
#pragma once

#include <cstdint>
#include <string>

namespace pxtool {

struct BmpHeader;

// The reading a load was made with.
struct Reading {
    bool extended = true;     // option 9 (and 10)
    bool checkLength = true;  // option 12: a file shorter than its rows is refused
    uint64_t maxPixels = 0;   // option 13 and the tool's own cap; 0: none
};

// The status a load of the file at `path` gives under `reading`, predicted from its headers,
// with the reason in words (empty for BMP_OK): "top-down RLE8, which BMP does not allow",
// "16-bit masks FF00/00FF/0000 leave blue empty", "the file ends after 18 of 37 rows". A file
// that cannot be read predicts BMP_ERR_OPEN with the system's reason.
struct Prediction {
    int32_t status = 0;
    std::string reason;
};
Prediction PredictLoad(const std::string& path, const Reading& reading);

// The reason for `status`, LoadBMP's answer for `path`: the prediction's words when the
// plug-in gave the predicted status, else words for the status alone.
std::string LoadFailureReason(const std::string& path, int32_t status, const Reading& reading);

// "70000 × 70000 pixels, more than the limit of 268435456 (--max-pixels N sets it, 0 for
// none)": why a file whose header promises more than `maxPixels` is not loaded.
std::string TooManyPixels(const BmpHeader& header, uint64_t maxPixels);

// Empty for a regular file; otherwise why it is not read: "a folder, not a file".
std::string NotARegularFile(const std::string& path);

}  // namespace pxtool
