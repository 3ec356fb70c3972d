// Replays files through the fuzz entry point, for ctest and for reproducing a crash without
// libFuzzer: each argument is a file or a folder of files.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds each file's bytes to the linked fuzz target within this one process, so a check that
// aborts ends the replay at that input. The exit status comes from the count of paths that failed
// to open, as the target's return value is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

int RunFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    // The empty braces become the end-of-stream iterator, so the range runs to the end of the
    // file. An empty file still reaches the target, with size 0 and a possibly null pointer.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    std::size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "replay: no such file or folder %s\n", argv[i]);
            ++failures;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            failures += RunFile(argv[i]);
            ++files;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        std::vector<std::string> names;
        while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
            // The dot test drops "." and ".." along with hidden files.
            if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
        }
        if (dir != nullptr) closedir(dir);
        for (const std::string& name : names) {
            failures += RunFile(name);
            ++files;
        }
    }
    std::printf("replayed %zu files\n", files);
    return failures == 0 ? 0 : 1;
}
