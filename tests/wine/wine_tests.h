// The Windows test host's cases: every group gets the loaded DLL and a folder of its own; a
// failed expectation is printed and counted, and the case goes on.
// The DLL's memory and file-transfer imports are watched (kernel_watch.h).
#ifndef PIXLET_TESTS_WINE_WINE_TESTS_H
#define PIXLET_TESTS_WINE_WINE_TESTS_H

#include <string>
#include <vector>

#include "bmp_model.h"
#include "check_harness.h"
#include "files.h"
#include "kernel_watch.h"
#include "option_record.h"
#include "pixlet_dll.h"

using Bytes = bmpmodel::Bytes;
using pixtest::ReadWholeFile;
using pixtest::WriteWholeFile;

// A group's loaded DLL and folder. Its checks go to the harness's tally (check_harness.h),
// each failure printed with the case named in `caseName`.
struct TestContext {
    const char* dllPath = nullptr;
    PixletDll dll;
    std::string work;           // folder for this group's files
    const char* caseName = "";  // must outlive the checks of its case: tables stay static

    std::string Path(const std::string& name) const { return work + "/" + name; }
    // Records a failure when `ok` is false; returns `ok`.
    bool Expect(bool ok, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Compares two byte strings and reports the first difference.
    bool ExpectBytes(const Bytes& got, const Bytes& want, const char* file, int line,
                     const char* what);
    bool ExpectBytes(const uint8_t* got, const Bytes& want, const char* file, int line,
                     const char* what);
    // Compares the byte counts of a series of reads or writes.
    bool ExpectSizes(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                     const char* file, int line, const char* what);
    // Expects `live` blocks of pixlet's still held.
    bool ExpectLiveBlocks(int live, const char* file, int line);
    // Expects that pixlet holds no handle to `path`: it opens without sharing.
    bool ExpectClosed(const std::string& path, const char* file, int line);
};

#define EXPECT(ctx, cond, ...) (ctx).Expect((cond), __FILE__, __LINE__, __VA_ARGS__)
#define EXPECT_BYTES(ctx, got, want, what) \
  (ctx).ExpectBytes((got), (want), __FILE__, __LINE__, (what))
#define EXPECT_SIZES(ctx, got, want, what) \
  (ctx).ExpectSizes((got), (want), __FILE__, __LINE__, (what))
#define EXPECT_LIVE_BLOCKS(ctx, live) (ctx).ExpectLiveBlocks((live), __FILE__, __LINE__)
#define EXPECT_CLOSED(ctx, path) (ctx).ExpectClosed((path), __FILE__, __LINE__)

// Sets every option, so that nothing carries over from an earlier case.
inline void ApplyOptions(const PixletDll& dll, const pixtest::Options& options) {
    pixtest::ApplyOptions(options, dll.config);
}

void RunExportCases(TestContext& ctx);
void RunFailureCases(TestContext& ctx);
void RunLoadCases(TestContext& ctx);
void RunLoadErrorCases(TestContext& ctx);
void RunOptionCases(TestContext& ctx);
void RunSaveCases(TestContext& ctx);
void RunSaveErrorCases(TestContext& ctx);
void RunSaveExtendedCases(TestContext& ctx);

#endif
