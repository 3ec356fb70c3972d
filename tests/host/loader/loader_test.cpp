// Loading, relocating, binding and calling the fixture DLLs of tests/pe.
#include <gtest/gtest.h>

#include <csignal>

#include "fixtures.h"
#include "pxhost/dos_extender.h"
#include "pxhost/pe_loader.h"

using pxhost::Call;
using pxhost::LoadOptions;
using pxhost::Module;

namespace {

// Load address that fxlib.dll asks for. Only one image can sit there at a time, so which modules a
// test still holds decides whether the next one has to move. Each test therefore relies on earlier
// modules having been released.
constexpr uint32_t kPreferredBase = 0x10000000;

// Ordinals start at the base of 1 and nine exports fill 1 to 9, so 0 and 10 are the nearest values
// on either side that must give null. A lookup by name and one by ordinal have to reach the same
// address for FxAdd.
TEST(Loader, MapsAtPreferredBaseWithExportsByNameAndOrdinal) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->Base(), kPreferredBase);
    EXPECT_FALSE(lib->Relocated());
    EXPECT_TRUE(lib->HasRelocations());
    // Holds both for a file with no import directory and for one whose directory lists nothing.
    EXPECT_FALSE(lib->HasImportDirectory() && !lib->Imports().empty());
    EXPECT_EQ(lib->ExportModuleName(), "fxlib.dll");
    EXPECT_EQ(lib->OrdinalBase(), 1u);

    void* add = lib->Export("FxAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(lib->ExportByOrdinal(1), add);
    EXPECT_EQ(lib->Export("fxadd"), nullptr) << "export names compare exactly";
    EXPECT_EQ(lib->Export("FxSecret"), nullptr) << "ordinal 7 has no name";
    EXPECT_EQ(lib->ExportByOrdinal(10), nullptr);
    EXPECT_EQ(lib->ExportByOrdinal(0), nullptr);

    const auto sum = Call(add, 40, 2);
    EXPECT_EQ(sum.eax, 42u);
    EXPECT_TRUE(sum.balanced);
    // Ordinal 7 has no name, so this lookup is the only way to reach it. The fxuser.dll test
    // expects the same value through its import by ordinal.
    EXPECT_EQ(Call(lib->ExportByOrdinal(7)).eax, 0x5EC2E7u);

    // The export list: every ordinal once, the one without a name included.
    int unnamed = 0;
    // The count of unnamed entries is checked after the loop, since the ordinal check inside it
    // would also pass if no unnamed entry were listed.
    for (const auto& entry : lib->Exports()) {
        if (entry.name.empty()) {
            ++unnamed;
            EXPECT_EQ(entry.ordinal, 7);
        }
        EXPECT_FALSE(entry.forwarded);
    }
    EXPECT_EQ(unnamed, 1);
    EXPECT_EQ(lib->Exports().size(), 9u);
}

// .bss takes up no bytes in the file, so the loader itself has to supply zeroed, writable memory.
// After storing 5 at index 2047 the sum must be exactly 5, which shows that the store took effect
// and that the rest still adds up to zero.
TEST(Loader, BssReadsZeroAndIsWritable) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(Call(lib->Export("FxBssSum")).eax, 0u);
    Call(lib->Export("FxBssSet"), 2047, 5);
    EXPECT_EQ(Call(lib->Export("FxBssSum")).eax, 5u);
}

// The first copy stays loaded and holds the preferred base, so the second has to land elsewhere
// and have its stored addresses adjusted.
TEST(Loader, SecondCopyIsRelocatedAndItsPointersWork) {
    auto first = fixtures::Load("fxlib.dll");
    auto second = fixtures::Load("fxlib.dll");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Base(), kPreferredBase);
    EXPECT_TRUE(second->Relocated());
    EXPECT_EQ(second->PreferredBase(), kPreferredBase);
    // A moved image must still start on a page boundary, because mapping and page protection work
    // in whole 4096-byte pages.
    EXPECT_EQ(second->Base() % 4096, 0u);
    EXPECT_EQ(Call(second->Export("FxReadPointer")).eax, 42u);
    EXPECT_EQ(Call(second->Export("FxWordLetter"), 1).eax, uint32_t('o'));
    EXPECT_EQ(Call(second->Export("FxWordLetter"), 2).eax, uint32_t('t'));
    // Each copy has its own data.
    Call(second->Export("FxBssSet"), 0, 9);
    // An address in the second copy's code that still pointed at the preferred base would send the
    // store into the first copy, whose sum would then be 9 instead of 0.
    EXPECT_EQ(Call(first->Export("FxBssSum")).eax, 0u);
    EXPECT_EQ(Call(second->Export("FxBssSum")).eax, 9u);
}

// Without relocations an image can run only at the base it was linked for. The test first shows
// that the fixture loads and runs there, then takes the base away.
TEST(Loader, RefusesModuleWithoutRelocationsWhenItsBaseIsTaken) {
    {
        // The inner scope releases this module before fxlib.dll is loaded. If it lived on,
        // fxlib.dll would be moved instead.
        auto alone = fixtures::Load("fxnoreloc.dll");
        ASSERT_NE(alone, nullptr);
        EXPECT_FALSE(alone->HasRelocations());
        EXPECT_EQ(Call(alone->Export("NoRelocValue@0")).eax, 1234u);
    }
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    std::string error;
    // fxlib.dll now occupies the base, so the load must fail with null, and the message must give
    // both the reason and the address that was wanted.
    auto refused = Module::Load(fixtures::Path("fxnoreloc.dll"), {}, error);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(error.find("no base relocations"), std::string::npos) << error;
    EXPECT_NE(error.find("0x10000000"), std::string::npos) << error;
}

// A missing export does not make the load fail: the entry is marked unbound and listed, and the
// other two imports work.
TEST(Loader, BindsImportsByNameAndOrdinalAndReportsTheMissingOne) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    LoadOptions options;
    // The exporter is passed as a plain pointer and the bound imports lead into its code, so it
    // has to outlive the importing module. Being declared first, lib is destroyed last.
    options.exporter = lib.get();
    auto user = fixtures::Load("fxuser.dll", options);
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->Relocated());
    EXPECT_EQ(Call(user->Export("UseAdd@8"), 20, 1).eax, 42u);
    EXPECT_EQ(Call(user->Export("UseSecret@0")).eax, 0x5EC2E7u);

    ASSERT_EQ(user->Imports().size(), 3u);
    int byOrdinal = 0;
    for (const auto& entry : user->Imports()) {
        EXPECT_EQ(entry.module, "fxlib.dll");
        // The import by ordinal has an empty name, which also differs from FxMissing, so it is
        // expected to be bound like FxAdd.
        EXPECT_EQ(entry.bound, entry.name != "FxMissing") << entry.name;
        if (entry.byOrdinal) {
            ++byOrdinal;
            EXPECT_EQ(entry.ordinal, 7);
            EXPECT_TRUE(entry.name.empty());
        }
    }
    EXPECT_EQ(byOrdinal, 1);
    EXPECT_EQ(user->UnboundImports(), std::vector<std::string>{"fxlib.dll!FxMissing"});
}

// fxuser.dll imports from fxlib.dll while the exporter offered calls itself kernel32.dll. The
// module name has to match before any name or ordinal is looked up; otherwise the import of
// ordinal 7 could bind to an unrelated routine.
TEST(Loader, ModuleNameComparesWithoutCaseAndAWrongModuleBindsNothing) {
    auto kernel = fixtures::Load("testkernel.dll");  // names itself "kernel32.dll"
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->ExportModuleName(), "kernel32.dll");
    LoadOptions options;
    options.exporter = kernel.get();
    auto user = fixtures::Load("fxuser.dll", options);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->UnboundImports().size(), 3u);
}

// Loading succeeds with the import unbound; only calling it stops the process. The call runs in a
// child process, where the message on standard error is matched.
TEST(LoaderDeathTest, CallOfUnboundImportStopsNamingIt) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    LoadOptions options;
    options.exporter = lib.get();
    auto user = fixtures::Load("fxuser.dll", options);
    ASSERT_NE(user, nullptr);
    EXPECT_DEATH(Call(user->Export("UseMissing@0")), "unbound import fxlib.dll!FxMissing");
}

// subst-dos raises the DOS extender's interrupts. Loaded with the stand-in started first its
// calls are served; without, the first interrupt stops the process saying what is missing.
// The death test runs in a fresh process, where no other test has created the stand-in.
TEST(LoaderDeathTest, DosExtenderModuleNeedsTheLoadOption) {
    // In this style the child starts the test program anew and runs this test from its beginning
    // up to the death statement, instead of continuing from a copy of the current process with all
    // its state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dll = std::string(PXHOST_PE_BIN) + "/subst-dos.dll";
    const char missing[] = "/nonexistent/file";
    std::string error;
    // The expected end is a signal, not an exit status: a software interrupt that user code may
    // not raise reaches the process as SIGSEGV, and the message has to be printed before it dies.
    EXPECT_EXIT(
        {
            auto kernel = Module::Load(dll, {}, error);
            if (kernel != nullptr) Call(kernel->Export("_lopen"), missing, 0);
        },
        testing::KilledBySignal(SIGSEGV),
        "int 21h raised at EIP 0x[0-9a-f]{8}, but the DOS-extender stand-in is not running: "
        "load the module with LoadOptions::beforeCode = pxhost::StartDosExtender");
    LoadOptions options;
    options.beforeCode = pxhost::StartDosExtender;
    auto kernel = Module::Load(dll, options, error);
    ASSERT_NE(kernel, nullptr) << error;
    // The file does not exist, so 0xFFFFFFFF, the failure value of _lopen, shows that the
    // interrupt was served and its error passed back.
    EXPECT_EQ(Call(kernel->Export("_lopen"), missing, 0).eax, 0xFFFFFFFFu);
}

// The unbound list keeps the order of the import table and writes an import without a name as #
// and its ordinal.
TEST(Loader, WithoutExporterEveryImportIsATrap) {
    auto user = fixtures::Load("fxuser.dll");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->UnboundImports(),
              (std::vector<std::string>{"fxlib.dll!FxAdd", "fxlib.dll!FxMissing", "fxlib.dll!#7"}));
}

// InspectFile reads the file without loading it, and its answers have to agree with those of the
// loaded module. One module sits at its base and the other has moved, so the comparison covers
// both.
TEST(Loader, InspectionReadsWhatTheLoaderBinds) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    LoadOptions options;
    options.exporter = lib.get();
    auto user = fixtures::Load("fxuser.dll", options);
    ASSERT_NE(user, nullptr);
    for (const Module* module : {lib.get(), user.get()}) {
        pxhost::ImageInfo info;
        std::string error;
        const std::string name = module == lib.get() ? "fxlib.dll" : "fxuser.dll";
        ASSERT_TRUE(pxhost::InspectFile(fixtures::Path(name), info, error)) << error;
        // The file knows only the base it asks for. Base() would differ here for fxuser.dll, which
        // was moved because fxlib.dll holds the address.
        EXPECT_EQ(info.imageBase, module->PreferredBase());
        EXPECT_EQ(info.imageSize, module->ImageSize());
        EXPECT_TRUE(info.isDll);
        EXPECT_EQ(info.hasRelocations, module->HasRelocations());
        EXPECT_EQ(info.exportModuleName, module->ExportModuleName());
        // The sizes are asserted before the loop because it indexes both lists with the same
        // counter.
        ASSERT_EQ(info.exports.size(), module->Exports().size());
        for (std::size_t i = 0; i < info.exports.size(); ++i) {
            EXPECT_EQ(info.exports[i].name, module->Exports()[i].name);
            EXPECT_EQ(info.exports[i].ordinal, module->Exports()[i].ordinal);
            EXPECT_EQ(info.exports[i].rva, module->Exports()[i].rva);
        }
        ASSERT_EQ(info.imports.size(), module->Imports().size());
        for (std::size_t i = 0; i < info.imports.size(); ++i) {
            EXPECT_EQ(info.imports[i].name, module->Imports()[i].name);
            EXPECT_EQ(info.imports[i].byOrdinal, module->Imports()[i].byOrdinal);
            // Inspection binds nothing, so even the imports that the loaded module has bound are
            // reported as unbound.
            EXPECT_FALSE(info.imports[i].bound);
        }
    }
}

// With callEntry set, loading runs the entry routine once: the attach count is 1 and its result is
// kept. Without it the entry stays uncalled until CallEntry.
TEST(Loader, EntryRoutineResultIsReported) {
    LoadOptions options;
    options.callEntry = true;
    auto lib = fixtures::Load("fxlib.dll", options);
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(lib->EntryCalled());
    EXPECT_EQ(lib->EntryResult(), 1u);
    EXPECT_EQ(Call(lib->Export("FxAttachCount")).eax, 1u);

    auto user = fixtures::Load("fxuser.dll");
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(user->EntryCalled());
    // The argument is the reason code handed to the entry routine: 1 is DLL_PROCESS_ATTACH and 3
    // is DLL_THREAD_DETACH. EntryResult gives the result of the latest call, so it reads 0 at the
    // end and not 7.
    EXPECT_EQ(user->CallEntry(1), 7u);
    EXPECT_EQ(user->CallEntry(3), 0u);
    EXPECT_EQ(user->EntryResult(), 0u);
}

TEST(Loader, SectionsCarryTheirProtections) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    // Code is not writable: a write into .text faults.
    auto* code = static_cast<volatile uint8_t*>(lib->Export("FxAdd"));
    // The volatile pointer keeps the compiler from dropping the store. The empty pattern accepts
    // any output, so only the death of the child counts.
    EXPECT_DEATH(*code = 0xC3, "");
}

TEST(Loader, SectionsSharingPagesGetTheUnionOfTheirProtections) {
    // fxtiny.dll's code, data and .bss all lie in the first page, with the headers.
    for (int copy = 0; copy < 2; ++copy) {
        // Has to be loaded before fxtiny.dll, so that on the second pass the preferred base is
        // already taken. On the first pass it is null and holds nothing.
        auto holder = copy == 1 ? fixtures::Load("fxlib.dll") : nullptr;  // forces relocation
        auto tiny = fixtures::Load("fxtiny.dll");
        ASSERT_NE(tiny, nullptr);
        EXPECT_EQ(tiny->Relocated(), copy == 1);
        void* bump = tiny->Export("TinyBump");
        ASSERT_NE(bump, nullptr);
        // An offset below 4096 shows that the code really lies in the first page, the one it
        // shares with data; without that the test would not exercise shared protections.
        EXPECT_LT(static_cast<uint8_t*>(bump) - reinterpret_cast<uint8_t*>(tiny->Base()), 4096);
        // The first result is 100 + 5 = 105 and the second 105 + 2 = 107. The total survives
        // between calls, so the page that runs the code also accepts writes. Each pass loads a new
        // copy and starts from 100 again.
        EXPECT_EQ(Call(bump, 5).eax, 105u);
        EXPECT_EQ(Call(bump, 2).eax, 107u);
    }
}

// The module is released at the end of each pass. If a mapping were left behind, the next pass
// would find the base taken and be moved, and the assertion would give the number of that load.
TEST(Loader, UnloadReleasesTheImageSoItsBaseIsFreeAgain) {
    for (int i = 0; i < 50; ++i) {
        auto lib = fixtures::Load("fxlib.dll");
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(lib->Base(), kPreferredBase) << "load " << i;
        Call(lib->Export("FxBssSet"), 0, 1);
    }
}

// FxWrong@8 declares 8 argument bytes, two words of 4, but removes only 4. Call has to come back
// with the result intact and report the mismatch, not return on a shifted stack.
TEST(Stdcall, CallStdcallReportsTheBytesRemoved) {
    auto lib = fixtures::Load("fxlib.dll");
    ASSERT_NE(lib, nullptr);
    void* wrong = lib->Export("FxWrong@8");
    ASSERT_NE(wrong, nullptr);
    const auto result = Call(wrong, 77, 88);
    EXPECT_EQ(result.eax, 77u);
    EXPECT_EQ(result.bytesRemoved, 4);
    EXPECT_FALSE(result.balanced);
    EXPECT_EQ(pxhost::StdcallArgumentBytes("FxWrong@8"), 8);
}

// A name counts as decorated only with some name before the @ and a plain number after it. A valid
// @0 gives 0, so -1 is what marks a name without usable decoration: no @, no digits, nothing but
// an underscore in front, a stray letter, or seven digits.
TEST(Stdcall, ArgumentBytesFromDecoration) {
    const struct {
        const char* name;
        int bytes;
    } cases[] = {{"_LoadBMP@8", 8},   {"SaveBMP@12", 12}, {"GetVersion@0", 0},
                 {"CreateFileA", -1}, {"Name@", -1},      {"@8", -1},
                 {"_@8", -1},         {"A@1x", -1},       {"A@1234567", -1}};
    for (const auto& c : cases) EXPECT_EQ(pxhost::StdcallArgumentBytes(c.name), c.bytes) << c.name;
}

}  // namespace
