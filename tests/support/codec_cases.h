// Case tables that every flavour runs against its own build of the codec: the files LoadBMP
// must refuse, the reads a load makes, and what ConfigBMP calls leave in force. Expected
// results are written by hand; the files are built with the BMP model.
#ifndef PIXLET_TESTS_SUPPORT_CODEC_CASES_H
#define PIXLET_TESTS_SUPPORT_CODEC_CASES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bmp_model.h"
#include "option_record.h"

namespace pixtest {

// A file LoadBMP must refuse, and the status it must give.
struct RefusedFile {
    std::string name;
    bmpmodel::Bytes file;
    int32_t status;
};
std::vector<RefusedFile> RefusedFiles();

// A file and the byte counts of every ReadFile call its load makes, with every option off:
// the file header, the size word, the rest of the header, the palette entries the file
// defines, then one read per chunk of whole rows of at most 51200 bytes (rows longer than
// that in pieces).
struct ReadSeries {
    std::string name;
    bmpmodel::Bmp bmp;
    std::vector<uint32_t> reads;
};
std::vector<ReadSeries> ReadSeriesCases();

// ConfigBMP calls made from every option off, and their effect on the 8-bit 3 x 2 file of
// rows {1, 2, 3} and {4, 5, 6} (OptionProbe): `on` tells which options are then in force;
// `saveSize` is the length of the file SaveBMP writes of that image at 8 bits (6 with no
// headers, palette or padding; 1086 with all three).
struct ConfigStep {
    uint32_t code;
    int32_t value;
};
struct OptionCase {
    std::string name;
    std::vector<ConfigStep> steps;
    Options on;
    size_t saveSize;
};
std::vector<OptionCase> OptionCases();

// The file the option cases load: 8 bits, 3 x 2, a full palette.
bmpmodel::Bmp OptionProbe();

}  // namespace pixtest

#endif  // PIXLET_TESTS_SUPPORT_CODEC_CASES_H
