#include "fixtures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace fixtures {

std::string Path(const std::string& dll) { return std::string(PXHOST_FIXTURE_DIR) + "/" + dll; }

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {

std::string& ScratchPath() {
    static std::string dir;
    return dir;
}

// The scratch folder holds plain files only; it goes when the test process ends.
void RemoveScratch() {
    const std::string& dir = ScratchPath();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                unlink((dir + "/" + e->d_name).c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

}  // namespace

std::string ScratchDir() {
    std::string& dir = ScratchPath();
    if (dir.empty()) {
        char pattern[] = "/tmp/pxhost-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "cannot make a scratch folder in /tmp";
            return "/tmp";
        }
        dir = pattern;
        std::atexit(RemoveScratch);
    }
    return dir;
}

std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ScratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

std::unique_ptr<pxhost::Module> Load(const std::string& dll, const pxhost::LoadOptions& options) {
    std::string error;
    auto module = pxhost::Module::Load(Path(dll), options, error);
    EXPECT_NE(module, nullptr) << error;
    return module;
}

}  // namespace fixtures
