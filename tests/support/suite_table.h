// The conformance suite's files as LoadBMP must take them: suite_files.tsv, read once by every
// test that walks the suite (the native reference test, pixlet on the DOS-extender stand-in,
// the BMP peers in Python).
#ifndef PIXLET_TESTS_SUPPORT_SUITE_TABLE_H
#define PIXLET_TESTS_SUPPORT_SUITE_TABLE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace pixtest {

struct SuiteFile {
    std::string name;       // "g/pal8.bmp", under the suite's folder
    int32_t status;         // what LoadBMP gives with every option off
    bool inScope;           // pixlet must deliver the picture peers decode
    std::string reference;  // a plainer file of the same picture, or empty
    int entries;            // palette entries of an 8-bit file out of scope that loads, or -1
};

// The rows of the table at `path`; empty when it cannot be read or a row is malformed.
inline std::vector<SuiteFile> ReadSuiteTable(const std::string& path) {
    std::vector<SuiteFile> files;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return files;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n') continue;
        char name[256], scope[16], reference[256], entries[16];
        int status = 0;
        if (sscanf(line, "%255s %d %15s %255s %15s", name, &status, scope, reference, entries) !=
            5) {
            files.clear();  // a malformed row spoils the table: the tests then see none
            break;
        }
        SuiteFile file;
        file.name = name;
        file.status = status;
        file.inScope = std::string(scope) == "in";
        file.reference = std::string(reference) == "-" ? "" : reference;
        file.entries = std::string(entries) == "-" ? -1 : atoi(entries);
        files.push_back(file);
    }
    fclose(f);
    return files;
}

#ifdef PIXLET_SUITE_TABLE
inline const std::vector<SuiteFile>& SuiteTable() {
    static const std::vector<SuiteFile> table = ReadSuiteTable(PIXLET_SUITE_TABLE);
    return table;
}

inline std::vector<SuiteFile> InScopeSuiteFiles() {
    std::vector<SuiteFile> in;
    for (const SuiteFile& f : SuiteTable())
        if (f.inScope) in.push_back(f);
    return in;
}
#endif

}  // namespace pixtest

#endif  // PIXLET_TESTS_SUPPORT_SUITE_TABLE_H
