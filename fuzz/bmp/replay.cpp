// Runs the fuzz target over files and folders (recursively, in name order), for the corpus,
// the crashers and the conformance suite as a regular test, without libFuzzer.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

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
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(f);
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
