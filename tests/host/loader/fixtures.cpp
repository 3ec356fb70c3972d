#include "fixtures.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace fixtures {

std::string Path(const std::string& dll) { return std::string(PXHOST_FIXTURE_DIR) + "/" + dll; }

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ScratchDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/pxhost-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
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
