// The fuzz corpus of the PE parse, loaded for real: every file is either refused with the
// message the inspection gives, or mapped, bound against the test kernel and unloaded. This
// runs the mapping steps (protections, bindings, traps) that the native fuzz target cannot.
#include <dirent.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "pxhost/pe_loader.h"

namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return files;
}

TEST(Corpus, EveryFileIsRefusedAsInspectedOrLoadsAndUnloads) {
    auto kernel = fixtures::Load("testkernel.dll");
    ASSERT_NE(kernel, nullptr);
    std::vector<std::string> files = FilesIn(PXHOST_FUZZ_DIR "/corpus");
    const std::vector<std::string> crashers = FilesIn(PXHOST_FUZZ_DIR "/crashers");
    ASSERT_GT(files.size(), 50u);
    files.insert(files.end(), crashers.begin(), crashers.end());
    int loaded = 0, refused = 0;
    for (const std::string& path : files) {
        pxhost::ImageInfo info;
        std::string inspectError, loadError;
        const bool inspected = pxhost::InspectFile(path, info, inspectError);
        pxhost::LoadOptions options;
        options.exporter = kernel.get();
        auto module = pxhost::Module::Load(path, options, loadError);
        // Mapping comes before the export and import directories, so the address space can
        // refuse a file first; otherwise both refuse it for the same reason.
        const bool byProcess = loadError.find("preferred base") != std::string::npos ||
                               loadError.find("cannot map") != std::string::npos;
        if (!inspected) {
            ++refused;
            EXPECT_EQ(module, nullptr) << path;
            if (!byProcess) EXPECT_EQ(loadError, inspectError) << path;
        } else if (module == nullptr) {
            ++refused;
            EXPECT_TRUE(byProcess) << path << ": " << loadError;
        } else {
            ++loaded;
            EXPECT_EQ(module->Exports().size(), info.exports.size()) << path;
            EXPECT_EQ(module->Imports().size(), info.imports.size()) << path;
        }
    }
    EXPECT_GT(loaded, 10);
    EXPECT_GT(refused, 10);
}

}  // namespace
