// Runs a fuzz target over files and folders (folders recursively, in name order) without
// libFuzzer: for the corpora, the kept crashers and the conformance suite as regular tests,
// and for reproducing a crash. Fails when a path is missing or unreadable, or when nothing
// was replayed.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int g_files = 0;

bool Run(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: %s does not exist\n", path.c_str());
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name[0] != '.') names.push_back(name);  // also skips .gitkeep
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        bool ok = true;
        for (const std::string& name : names) ok = Run(path + "/" + name) && ok;
        return ok;
    }
    std::vector<uint8_t> bytes;
    if (!pixtest::ReadWholeFile(path, &bytes)) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++g_files;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = Run(argv[i]) && ok;
    printf("replayed %d files\n", g_files);
    return ok && g_files > 0 ? 0 : 1;
}
