/*
 * Passes fixture paths, file reads and writes, and module loads on to the hosttest helpers,
 * converting between byte vectors and strings.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include "host_test.h"

namespace fixtures {

std::string Path(const std::string& dll) { return hosttest::FixturePath(dll); }

std::vector<uint8_t> ReadFile(const std::string& path) {
    const std::string bytes = hosttest::ReadWholeFile(path);
    // Copying by iterator range keeps zero bytes, which a C string would end at.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
    return hosttest::ProgramScratch().Write(name, std::string(bytes.begin(), bytes.end()));
}

std::unique_ptr<pxhost::Module> Load(const std::string& dll, const pxhost::LoadOptions& options) {
    return hosttest::LoadModule(Path(dll), options);
}

}  // namespace fixtures
