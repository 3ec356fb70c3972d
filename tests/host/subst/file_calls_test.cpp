// CreateFileA, ReadFile, WriteFile and CloseHandle over a recording stand-in of the primitives:
// subst-recorder.dll links the same file-call objects as subst-linux and subst-dos. Each case
// scripts the primitives' answers and checks the result, every primitive call and the
// last-error word.
#include <gtest/gtest.h>

#include <array>

#include "recorder/recorder.h"
#include "subst_harness.h"

namespace {

using namespace subst_test;
using recorder::Primitive;

// Runs the file calls against primitives that do no input or output but answer from a script. Each
// case goes through the same steps: Script loads the answers and sets the last-error word, Call
// runs the export, and Calls and LastError read back what happened. Script has to come first in
// each case, since one Recorder, and so one loaded library with its state, serves all cases of a
// test. Most cases are table rows, so a new behaviour usually needs a new row and no new code.
constexpr uint32_t kRead = 0x80000000;
constexpr uint32_t kWrite = 0x40000000;
// Both access bits together: 0x80000000 | 0x40000000.
constexpr uint32_t kReadWrite = 0xC0000000;
constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4;
// A valid disposition in Windows, but outside the 1 to 4 handled here, so its row expects error
// 50.
constexpr uint32_t kTruncateExisting = 5;
// The sequential-scan flag 0x08000000 plus the normal attribute 0x80. Rows that create a file with
// it expect creation attribute 0, so the flag must not disturb the mapping.
constexpr uint32_t kSequentialNormal = 0x08000080;
constexpr uint32_t kFailed = 0xFFFFFFFF;
// No script answers with 77, and neither 50 nor 183 equals it, so a word that still reads 77 was
// left alone.
constexpr uint32_t kBefore = 77;  // the last-error word before each case
constexpr int32_t kNotOpened = -1;

// Pointer arguments that the file calls must not read: any read of them would fault.
constexpr uint32_t kUnreadable = 1;

class Recorder {
public:
    // A failed load leaves lib_ null, and a constructor cannot use ASSERT. Each test therefore
    // asserts Loaded() before anything else, because the other methods dereference lib_ unchecked.
    Recorder() : lib_(LoadModule(PeBinPath("fixtures/subst-recorder.dll"))) {}
    bool Loaded() const { return lib_ != nullptr; }

    // The library returns the number of steps, so a script that it did not take whole is reported
    // here and not as a puzzling failure later in the case.
    void Script(const std::vector<recorder::Step>& steps) {
        const pxhost::CallResult r = CallExport(*lib_, "RecorderReset", Ptr(steps.data()),
                                                steps.size(), kBefore);
        EXPECT_EQ(r.eax, steps.size());
    }
    // The export returns the address of the records in eax and writes their number through the
    // pointer. The records are copied out, so the vector stays valid whatever the next Script does
    // to the library's own list.
    std::vector<recorder::Call> Calls() const {
        uint32_t count = 0;
        const uint32_t at = CallExport(*lib_, "RecorderCalls", Ptr(&count)).eax;
        EXPECT_LE(count, recorder::kMaxCalls);
        const auto* calls = reinterpret_cast<const recorder::Call*>(static_cast<uintptr_t>(at));
        // EXPECT_LE reports a count that is too large but lets the method go on, so the count is
        // limited here to keep the copy within kMaxCalls records.
        return std::vector<recorder::Call>(calls, calls + std::min(count, recorder::kMaxCalls));
    }
    uint32_t LastError() const { return CallExport(*lib_, "RecorderLastError").eax; }
    // Returns the whole CallResult, so that a test can check the stack balance as well as eax.
    pxhost::CallResult Call(const std::string& name, const std::vector<uint32_t>& args) {
        return CallExportArgs(*lib_, name, args);
    }

private:
    std::unique_ptr<pxhost::Module> lib_;
};

// One primitive call that a row foresees. The name pointer is not listed, because the test derives
// it from the primitive. errorOnEntry pins the order of steps: 183 on entry to _lclose shows that
// the error was stored before the close and not after it.
struct Expected {
    Primitive primitive;
    int32_t value;          // open mode or creation attribute; 0 for _lclose
    int32_t handle;         // what _lclose is given; -1 for the opens
    uint32_t errorOnEntry;  // the last-error word when the primitive is called
};

// One CreateFileA call with its script and everything it should leave behind. The rows are
// brace-initialized by position, so a field added or moved here shifts the meaning of each row.
struct CreateCase {
    const char* what;
    // Only three whole values are accepted: read gives open mode 0, write 1 and both 2. One extra
    // bit, as in kRead | 1, is refused before any primitive is called.
    uint32_t access;
    // Looked at only after the access: access 0 with disposition 5 leaves the word at 77, whereas
    // a good access with disposition 5 gives 50.
    uint32_t disposition;
    // Only the low 16 bits count, compared whole: 0xFFFF0080 maps to 0 and 0x00010002 to 2, while
    // 0x0081 matches nothing. CREATE_ALWAYS refuses such a value at once, CREATE_NEW only after
    // its probe, and OPEN_ALWAYS creates with attribute 0 instead.
    uint32_t attributes;
    // Answers in call order, each a result and an error. Rows that should be refused mostly script
    // a success all the same, so a primitive called by mistake would yield a handle and not the
    // expected failure.
    std::vector<recorder::Step> script;
    // Handle 0 is a success; only 0xFFFFFFFF means failure. Several rows answer 0 to catch a test
    // for zero or for a positive value.
    uint32_t result;
    // The complete list, in order; an empty one means that no primitive may be called.
    std::vector<Expected> calls;
    // Success does not clear the word: a file created after a failed probe still leaves the
    // probe's 2. A later failure replaces an earlier error, so when closing the probe handle fails
    // with 9, the word ends as 9 and not 183.
    uint32_t lastError;
};

using recorder::kLclose;
using recorder::kLcreat;
using recorder::kLopen;

// The row "new, missing, normal" traced: _lopen is called with mode 0 while the word is 77 and
// answers -1 with error 2. A missing file allows creation, so _lcreat is called with attribute 0
// while the word is 2 and answers 11. The result is 11 and the word stays 2. Had the probe
// answered 13 or 5, the call would have ended there with 0xFFFFFFFF, and the second answer would
// have stayed unused.
const CreateCase kCreateCases[] = {
    // The access mapping, compared whole.
    {"read open",
     kRead,
     kOpenExisting,
     kSequentialNormal,
     {{5, 0}},
     5,
     {{kLopen, 0, kNotOpened, kBefore}},
     kBefore},
    {"write open",
     kWrite,
     kOpenExisting,
     kSequentialNormal,
     {{5, 0}},
     5,
     {{kLopen, 1, kNotOpened, kBefore}},
     kBefore},
    {"read-write open",
     kReadWrite,
     kOpenExisting,
     kSequentialNormal,
     {{5, 0}},
     5,
     {{kLopen, 2, kNotOpened, kBefore}},
     kBefore},
    {"access 0", 0, kOpenExisting, 0x80, {{5, 0}}, kFailed, {}, kBefore},
    {"read with another bit", kRead | 1, kOpenExisting, 0x80, {{5, 0}}, kFailed, {}, kBefore},
    {"read with GENERIC_ALL",
     kRead | 0x10000000,
     kOpenExisting,
     0x80,
     {{5, 0}},
     kFailed,
     {},
     kBefore},
    {"read-write with GENERIC_EXECUTE",
     kReadWrite | 0x20000000,
     kOpenAlways,
     0x80,
     {{5, 0}},
     kFailed,
     {},
     kBefore},
    {"write with another bit", kWrite | 0x100, kCreateAlways, 0x80, {{5, 0}}, kFailed, {}, kBefore},
    {"access 0 before a bad disposition", 0, kTruncateExisting, 0x80, {}, kFailed, {}, kBefore},
    {"access 0 with CREATE_ALWAYS", 0, kCreateAlways, 0x80, {{5, 0}}, kFailed, {}, kBefore},
    // CREATE_ALWAYS: the attribute mapping, no probe, the mode unused.
    {"save open",
     kWrite,
     kCreateAlways,
     kSequentialNormal,
     {{6, 0}},
     6,
     {{kLcreat, 0, kNotOpened, kBefore}},
     kBefore},
    {"normal",
     kReadWrite,
     kCreateAlways,
     0x0080,
     {{6, 0}},
     6,
     {{kLcreat, 0, kNotOpened, kBefore}},
     kBefore},
    {"hidden",
     kRead,
     kCreateAlways,
     0x0002,
     {{6, 0}},
     6,
     {{kLcreat, 2, kNotOpened, kBefore}},
     kBefore},
    {"read-only",
     kRead,
     kCreateAlways,
     0x0001,
     {{6, 0}},
     6,
     {{kLcreat, 1, kNotOpened, kBefore}},
     kBefore},
    {"normal with all high bits",
     kRead,
     kCreateAlways,
     0xFFFF0080,
     {{6, 0}},
     6,
     {{kLcreat, 0, kNotOpened, kBefore}},
     kBefore},
    {"hidden with a high bit",
     kRead,
     kCreateAlways,
     0x00010002,
     {{6, 0}},
     6,
     {{kLcreat, 2, kNotOpened, kBefore}},
     kBefore},
    {"attribute 0", kWrite, kCreateAlways, 0, {{6, 0}}, kFailed, {}, kBefore},
    {"archive", kWrite, kCreateAlways, 0x0020, {{6, 0}}, kFailed, {}, kBefore},
    {"normal with read-only", kWrite, kCreateAlways, 0x0081, {{6, 0}}, kFailed, {}, kBefore},
    {"hidden read-only", kWrite, kCreateAlways, 0x0003, {{6, 0}}, kFailed, {}, kBefore},
    {"create gives handle 0",
     kWrite,
     kCreateAlways,
     0x80,
     {{0, 0}},
     0,
     {{kLcreat, 0, kNotOpened, kBefore}},
     kBefore},
    {"create fails",
     kWrite,
     kCreateAlways,
     0x80,
     {{-1, 3}},
     kFailed,
     {{kLcreat, 0, kNotOpened, kBefore}},
     3},
    // CREATE_NEW: probe first; 183 is stored before the probe handle is closed.
    {"new over an existing file",
     kRead,
     kCreateNew,
     0x80,
     {{9, 0}, {0, 0}},
     kFailed,
     {{kLopen, 0, kNotOpened, kBefore}, {kLclose, 0, 9, 183}},
     183},
    {"new over an existing file, archive",
     kWrite,
     kCreateNew,
     0x20,
     {{9, 0}, {0, 0}},
     kFailed,
     {{kLopen, 1, kNotOpened, kBefore}, {kLclose, 0, 9, 183}},
     183},
    {"new over a file opened as handle 0",
     kReadWrite,
     kCreateNew,
     0x80,
     {{0, 0}, {-1, 9}},
     kFailed,
     {{kLopen, 2, kNotOpened, kBefore}, {kLclose, 0, 0, 183}},
     9},
    {"new, missing, normal",
     kRead,
     kCreateNew,
     kSequentialNormal,
     {{-1, 2}, {11, 0}},
     11,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 0, kNotOpened, 2}},
     2},
    {"new, missing, hidden",
     kRead,
     kCreateNew,
     0x0002,
     {{-1, 2}, {11, 0}},
     11,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 2, kNotOpened, 2}},
     2},
    {"new, missing, read-only",
     kRead,
     kCreateNew,
     0x0001,
     {{-1, 2}, {11, 0}},
     11,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 1, kNotOpened, 2}},
     2},
    {"new, missing, archive",
     kRead,
     kCreateNew,
     0x0020,
     {{-1, 2}, {11, 0}},
     kFailed,
     {{kLopen, 0, kNotOpened, kBefore}},
     2},
    {"new, missing, create fails",
     kRead,
     kCreateNew,
     0x80,
     {{-1, 2}, {-1, 5}},
     kFailed,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 0, kNotOpened, 2}},
     5},
    // The mend: a probe that failed for any reason but a missing file creates nothing.
    {"new, probe refused",
     kRead,
     kCreateNew,
     0x80,
     {{-1, 13}, {11, 0}},
     kFailed,
     {{kLopen, 0, kNotOpened, kBefore}},
     13},
    {"new, probe denied",
     kRead,
     kCreateNew,
     0x80,
     {{-1, 5}, {11, 0}},
     kFailed,
     {{kLopen, 0, kNotOpened, kBefore}},
     5},
    // OPEN_EXISTING never looks at the attribute.
    {"open, archive",
     kRead,
     kOpenExisting,
     0x0020,
     {{4, 0}},
     4,
     {{kLopen, 0, kNotOpened, kBefore}},
     kBefore},
    {"open, missing",
     kRead,
     kOpenExisting,
     0x80,
     {{-1, 2}},
     kFailed,
     {{kLopen, 0, kNotOpened, kBefore}},
     2},
    {"open gives handle 0",
     kRead,
     kOpenExisting,
     0x80,
     {{0, 0}},
     0,
     {{kLopen, 0, kNotOpened, kBefore}},
     kBefore},
    // OPEN_ALWAYS: open, else create; an unknown attribute creates an ordinary file.
    {"always, opens",
     kReadWrite,
     kOpenAlways,
     0x0020,
     {{6, 0}},
     6,
     {{kLopen, 2, kNotOpened, kBefore}},
     kBefore},
    {"always, opens handle 0",
     kRead,
     kOpenAlways,
     0x80,
     {{0, 0}},
     0,
     {{kLopen, 0, kNotOpened, kBefore}},
     kBefore},
    {"always, missing, normal",
     kRead,
     kOpenAlways,
     0x0080,
     {{-1, 2}, {8, 0}},
     8,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 0, kNotOpened, 2}},
     2},
    {"always, missing, hidden",
     kWrite,
     kOpenAlways,
     0x0002,
     {{-1, 2}, {8, 0}},
     8,
     {{kLopen, 1, kNotOpened, kBefore}, {kLcreat, 2, kNotOpened, 2}},
     2},
    {"always, missing, read-only",
     kRead,
     kOpenAlways,
     0x0001,
     {{-1, 2}, {8, 0}},
     8,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 1, kNotOpened, 2}},
     2},
    {"always, missing, archive",
     kRead,
     kOpenAlways,
     0x0020,
     {{-1, 2}, {8, 0}},
     8,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 0, kNotOpened, 2}},
     2},
    {"always, missing, attribute 0",
     kRead,
     kOpenAlways,
     0,
     {{-1, 2}, {8, 0}},
     8,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 0, kNotOpened, 2}},
     2},
    {"always, missing, normal with read-only",
     kRead,
     kOpenAlways,
     0x0081,
     {{-1, 2}, {0, 0}},
     0,
     {{kLopen, 0, kNotOpened, kBefore}, {kLcreat, 0, kNotOpened, 2}},
     2},
    {"always, open refused",
     kRead,
     kOpenAlways,
     0x80,
     {{-1, 13}, {8, 0}},
     kFailed,
     {{kLopen, 0, kNotOpened, kBefore}},
     13},
    // Dispositions outside 1 to 4.
    {"disposition 0", kRead, 0, 0x80, {{5, 0}}, kFailed, {}, 50},
    {"TRUNCATE_EXISTING", kWrite, kTruncateExisting, 0x80, {{5, 0}}, kFailed, {}, 50},
    {"disposition 6", kRead, 6, 0x80, {{5, 0}}, kFailed, {}, 50},
    {"disposition -1", kReadWrite, 0xFFFFFFFF, 0x80, {{5, 0}}, kFailed, {}, 50},
};

TEST(FileCalls, CreateFileAMapsAccessAttributesAndDispositions) {
    Recorder rec;
    ASSERT_TRUE(rec.Loaded());
    const char name[] = "some\\Name.BMP";
    for (const CreateCase& c : kCreateCases) {
        SCOPED_TRACE(c.what);
        rec.Script(c.script);
        // The arguments are name, access, share mode, security attributes, disposition, attributes
        // and template. The share mode has all its bits set, so a call that examined it would be
        // likely to show it in the result.
        const pxhost::CallResult r = rec.Call(
            "CreateFileA", {Ptr(name), c.access, 0xFFFFFFFF, kUnreadable, c.disposition,
                            c.attributes, kUnreadable});
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.eax, c.result);
        const std::vector<recorder::Call> calls = rec.Calls();
        // The loop indexes both lists together, so a wrong number of calls must stop the test
        // here; the rows after it are then not run.
        ASSERT_EQ(calls.size(), c.calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(calls[i].primitive, c.calls[i].primitive);
            EXPECT_EQ(calls[i].value, c.calls[i].value);
            EXPECT_EQ(calls[i].handle, c.calls[i].handle);
            EXPECT_EQ(calls[i].errorOnEntry, c.calls[i].errorOnEntry);
            // Both opens must receive the caller's own pointer, not the address of a converted
            // copy. _lclose takes no name, and its record holds 0.
            const bool named = c.calls[i].primitive != kLclose;
            EXPECT_EQ(calls[i].pointer, named ? Ptr(name) : 0u) << "the name goes unchanged";
        }
        EXPECT_EQ(rec.LastError(), c.lastError);
    }
}

// One ReadFile or WriteFile call that is answered by a single primitive call. The answer's result
// is the byte count, or -1 for failure.
struct TransferCase {
    const char* call;  // "ReadFile" or "WriteFile"
    Primitive primitive;
    uint32_t handle;
    uint32_t count;
    recorder::Step answer;
    uint32_t result;
    bool stored;  // the count word receives the answer
    uint32_t lastError;
};

// Differs from every answer in the table, so a word that was never written can be told from a
// stored 0, as at end of file.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// A read of 64 that is answered with 10 returns 1 and stores 10: a short transfer is a success. An
// answer of -1 with error 9 returns 0, leaves the count word as it was and sets the last error to
// 9. The row with 0x80000000 shows that a count with its top bit set is neither refused nor
// reduced.
const TransferCase kTransferCases[] = {
    {"ReadFile", recorder::kLread, 7, 64, {64, 0}, 1, true, kBefore},
    {"ReadFile", recorder::kLread, 7, 64, {10, 0}, 1, true, kBefore},
    {"ReadFile", recorder::kLread, 7, 64, {0, 0}, 1, true, kBefore},  // end of file
    {"ReadFile", recorder::kLread, 0, 3, {3, 0}, 1, true, kBefore},   // handle 0
    {"ReadFile", recorder::kLread, 7, 0, {0, 0}, 1, true, kBefore},
    {"ReadFile", recorder::kLread, 7, 64, {-1, 9}, 0, false, 9},
    {"ReadFile", recorder::kLread, 7, 0x80000000, {0x7FFFFFFF, 0}, 1, true, kBefore},
    {"WriteFile", recorder::kLwrite, 7, 64, {64, 0}, 1, true, kBefore},
    {"WriteFile", recorder::kLwrite, 7, 64, {20, 0}, 1, true, kBefore},  // short write
    {"WriteFile", recorder::kLwrite, 0, 0, {0, 0}, 1, true, kBefore},
    {"WriteFile", recorder::kLwrite, 7, 64, {-1, 28}, 0, false, 28},
};

TEST(FileCalls, ReadFileAndWriteFileMakeOnePrimitiveCallWithTheCallersBuffer) {
    Recorder rec;
    ASSERT_TRUE(rec.Loaded());
    for (const TransferCase& c : kTransferCases) {
        SCOPED_TRACE(std::string(c.call) + " count " + std::to_string(c.count) + " answer " +
                     std::to_string(c.answer.result));
        // The primitives here move no data, so 64 bytes are enough even for the row that asks for
        // 0x80000000.
        std::array<uint8_t, 64> buffer;
        buffer.fill(0x5A);
        uint32_t countWord = kUntouched;
        rec.Script({c.answer});
        const pxhost::CallResult r = rec.Call(
            c.call, {c.handle, Ptr(buffer.data()), c.count, Ptr(&countWord), kUnreadable});
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.eax, c.result);
        EXPECT_EQ(countWord, c.stored ? static_cast<uint32_t>(c.answer.result) : kUntouched);
        const std::vector<recorder::Call> calls = rec.Calls();
        // Exactly one call, even when 20 of 64 bytes were written: the rest is not retried but
        // left to the caller.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].primitive, c.primitive);
        EXPECT_EQ(calls[0].handle, static_cast<int32_t>(c.handle));
        EXPECT_EQ(calls[0].pointer, Ptr(buffer.data()));
        // The record keeps the count as a signed number, so 0x80000000 is held as a negative value
        // and is cast back for the comparison.
        EXPECT_EQ(static_cast<uint32_t>(calls[0].value), c.count);
        EXPECT_EQ(rec.LastError(), c.lastError);
        // ASSERT stops at the first changed byte; EXPECT could report the same fault 64 times.
        for (uint8_t b : buffer) ASSERT_EQ(b, 0x5A) << "no copy through the buffer";
    }
}

TEST(FileCalls, CloseHandleSucceedsForEveryResultButMinusOne) {
    Recorder rec;
    ASSERT_TRUE(rec.Loaded());
    // The answers 3 and -2 must both count as success, so neither a test for zero nor one for a
    // negative value would pass. Handle 0xFFFFFFFF is not filtered out beforehand: it reaches
    // _lclose, whose scripted -1 gives the result 0 and whose error 6 becomes the last error.
    const struct {
        uint32_t handle;
        recorder::Step answer;
        uint32_t result;
        uint32_t lastError;
    } cases[] = {{5, {0, 0}, 1, kBefore},  {0, {0, 0}, 1, kBefore}, {5, {3, 0}, 1, kBefore},
                 {5, {-2, 0}, 1, kBefore}, {5, {-1, 9}, 0, 9},      {0xFFFFFFFF, {-1, 6}, 0, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.result);
        rec.Script({c.answer});
        const pxhost::CallResult r = rec.Call("CloseHandle", {c.handle});
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.eax, c.result);
        const std::vector<recorder::Call> calls = rec.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].primitive, recorder::kLclose);
        // The record holds a signed handle, so 0xFFFFFFFF is compared as -1.
        EXPECT_EQ(calls[0].handle, static_cast<int32_t>(c.handle));
        EXPECT_EQ(rec.LastError(), c.lastError);
    }
}

}  // namespace
