// subst-linux's back end over real system calls and real files: the six primitives, the file
// calls on top of them, the console and memory calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "subst_harness.h"

namespace {

using namespace subst_test;

// Calls the Linux variant's exports by name and checks their effect on real files with the host's
// own system calls. Library and tests share one process, so a descriptor from one side can be
// examined, moved or closed by the other. LinuxLib holds the loaded library and turns C++
// arguments into 32-bit words. A failure leaves a code in the last-error word and a success leaves
// the word alone, so many tests plant a known code first to tell "stored again" from "not
// touched".
constexpr uint32_t kFailed = 0xFFFFFFFF;
// The Win32 generic access bits; the combined value is the other two joined by OR.
constexpr uint32_t kRead = 0x80000000, kWrite = 0x40000000, kReadWrite = 0xC0000000;
// CreateFileA's disposition numbers. Value 5, truncation, has no name here because the library
// refuses it.
constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4;
constexpr uint32_t kNormal = 0x80;
// Linux error numbers, stored as the system gave them.
constexpr uint32_t kNoFile = 2, kBadDescriptor = 9, kPermission = 13, kInvalid = 22;
// Windows error numbers that the library stores on its own account. Both numberings share the one
// last-error word.
constexpr uint32_t kAlreadyExists = 183, kNotSupported = 50;
constexpr int32_t kClosedDescriptor = 1000000;  // far above any descriptor limit

// Owns one loaded library. A new object starts with a last-error word of 0, which several tests
// rely on. Loaded() must be checked first, since the other methods use the pointer without a test.
class LinuxLib {
public:
    LinuxLib() : lib_(LoadVariant(Variant::kLinux)) {}
    bool Loaded() const { return lib_ != nullptr; }
    const pxhost::Module& Module() const { return *lib_; }

    // Returns EAX as a signed number, so a failure reads as -1. The stack check is an EXPECT, so
    // the result still reaches the caller when it fails.
    int32_t Call(const std::string& name, const std::vector<uint32_t>& args) const {
        const pxhost::CallResult r = CallExportArgs(*lib_, name, args);
        EXPECT_TRUE(r.balanced) << name;
        return static_cast<int32_t>(r.eax);
    }
    // Passes the address of the string's own bytes, so the string has to live until the call
    // returns; a temporary in the same expression does.
    int32_t Lopen(const std::string& path, int32_t mode) const {
        return Call("_lopen", {Ptr(path.c_str()), static_cast<uint32_t>(mode)});
    }
    int32_t Lcreat(const std::string& path, int32_t attribute) const {
        return Call("_lcreat", {Ptr(path.c_str()), static_cast<uint32_t>(attribute)});
    }
    // A negative offset keeps its bit pattern in the cast: -1 travels as 0xFFFFFFFF.
    int32_t Llseek(int32_t fd, int32_t offset, int32_t origin) const {
        return Call("_llseek", {static_cast<uint32_t>(fd), static_cast<uint32_t>(offset),
                                static_cast<uint32_t>(origin)});
    }
    int32_t Lread(int32_t fd, void* buffer, uint32_t count) const {
        return Call("_lread", {static_cast<uint32_t>(fd), Ptr(buffer), count});
    }
    int32_t Lwrite(int32_t fd, const void* buffer, uint32_t count) const {
        return Call("_lwrite", {static_cast<uint32_t>(fd), Ptr(buffer), count});
    }
    int32_t Lclose(int32_t fd) const { return Call("_lclose", {static_cast<uint32_t>(fd)}); }
    // Sets share mode, security attributes and template handle to 0, which leaves the three
    // arguments the tests vary. The result is a descriptor, or -1.
    int32_t Create(const std::string& path, uint32_t access, uint32_t disposition,
                   uint32_t attributes) const {
        return Call("CreateFileA", {Ptr(path.c_str()), access, 0, 0, disposition, attributes, 0});
    }
    uint32_t LastError() const { return LastErrorWord(*lib_); }
    // Leaves a known code in the last-error word: a failed open of a missing file stores 2.
    void StoreNoFile() const {
        // The open fails, so it takes no descriptor and does not disturb tests that count them or
        // reuse a closed number.
        EXPECT_EQ(Lopen(ScratchDir() + "/never-there", 0), -1);
        EXPECT_EQ(LastError(), kNoFile);
    }

private:
    // Null when loading failed.
    std::unique_ptr<pxhost::Module> lib_;
};

TEST(LinuxPrimitives, OpenModesGiveTheirAccessAndNeverCreateOrTruncate) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string path = MakeFile("modes", "contents");
    // Pairs of _lopen mode and the access mode the descriptor must then have.
    const int modes[][2] = {{0, O_RDONLY}, {1, O_WRONLY}, {2, O_RDWR}};
    for (const auto& m : modes) {
        const int32_t fd = lib.Lopen(path, m[0]);
        ASSERT_GE(fd, 0) << "mode " << m[0];
        EXPECT_EQ(AccessMode(fd), m[1]) << "mode " << m[0];
        EXPECT_EQ(lib.Lclose(fd), 0);
    }
    EXPECT_EQ(FileContent(path), "contents");
    // Three successful opens and closes must have left the word at its starting value.
    EXPECT_EQ(lib.LastError(), 0u);
    const std::string missing = ScratchPath("missing");
    for (int32_t mode : {0, 1, 2}) {
        EXPECT_EQ(lib.Lopen(missing, mode), -1) << "mode " << mode;
        EXPECT_EQ(lib.LastError(), kNoFile);
        // Checked for the writing modes too: opening for writing must not make the file.
        EXPECT_FALSE(FileExists(missing));
    }
}

// A refused mode or origin makes no system call: no descriptor is opened or moved, and the
// last-error word keeps what it held.
TEST(LinuxPrimitives, RefusedModesAndOriginsMakeNoSystemCall) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string path = MakeFile("refused", "0123456789");
    lib.StoreNoFile();
    // The system hands out the lowest free number, so a descriptor opened and lost would make this
    // value rise.
    const int freeBefore = LowestFreeDescriptor();
    // The whole value counts, not its low bits: 0x22 contains the valid mode 2 and is still
    // refused.
    for (int32_t mode : {3, 0x20, 0x22, 0x40, 0x1000, -1}) {
        EXPECT_EQ(lib.Lopen(path, mode), -1) << "mode " << mode;
        EXPECT_EQ(lib.LastError(), kNoFile) << "mode " << mode;
    }
    EXPECT_EQ(LowestFreeDescriptor(), freeBefore);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Position 4 is chosen so that a seek by 2 would show from any origin: it would end at 2, 6 or
    // 12.
    ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
    for (int32_t origin : {3, 4, -1, 0x100}) {
        EXPECT_EQ(lib.Llseek(fd, 2, origin), -1) << "origin " << origin;
        EXPECT_EQ(lib.LastError(), kNoFile) << "origin " << origin;
        // A seek by 0 from the current position reports the position without moving it.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4) << "origin " << origin;
    }
    // A refused origin on a bad descriptor still stores nothing: no call reached the system.
    EXPECT_EQ(lib.Llseek(kClosedDescriptor, 0, 3), -1);
    // The word would hold 9 if the call had reached the system with this descriptor.
    EXPECT_EQ(lib.LastError(), kNoFile);
    close(fd);
}

TEST(LinuxPrimitives, CreateMakesOrEmptiesAnOrdinaryWriteOnlyFile) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    // The mask belongs to the process, so it applies to files the library creates. With 002 the
    // expected mode is 0777 without the write bit for others, 0775.
    const mode_t oldMask = umask(002);
    // In Win32 these are normal, read-only and hidden. The same 0775 is expected for all three, so
    // the attribute must not reach the permission bits.
    for (int32_t attribute : {0, 1, 2}) {
        SCOPED_TRACE(attribute);
        const std::string fresh = ScratchPath("created");
        const int32_t fd = lib.Lcreat(fresh, attribute);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(AccessMode(fd), O_WRONLY);
        EXPECT_EQ(lib.Lwrite(fd, "abc", 3), 3);
        EXPECT_EQ(lib.Lclose(fd), 0);
        struct stat st;
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0775u) << "0777 less the creation mask";
        EXPECT_EQ(FileContent(fresh), "abc");

        // The second half repeats the call on a file with contents, which must come back empty.
        const std::string existing = MakeFile("existing", "old contents");
        const int32_t again = lib.Lcreat(existing, attribute);
        ASSERT_GE(again, 0);
        EXPECT_EQ(AccessMode(again), O_WRONLY);
        EXPECT_EQ(lib.Lclose(again), 0);
        EXPECT_EQ(FileContent(existing), "");
    }
    // Put back for the tests that follow in this process.
    umask(oldMask);
    EXPECT_EQ(lib.LastError(), 0u);
    EXPECT_EQ(lib.Lcreat(ScratchDir() + "/no-folder/file", 0), -1);
    EXPECT_EQ(lib.LastError(), kNoFile);
}

// Origins 0, 1 and 2 mean start, current position and end. In a file of 10 bytes the calls go to
// 10, 3, 3 + 2 = 5 and 10 - 1 = 9.
TEST(LinuxPrimitives, SeekReturnsPositionsFromTheStart) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string path = MakeFile("seek", "0123456789");
    const int32_t fd = lib.Lopen(path, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lib.Llseek(fd, 0, 2), 10) << "seek to the end gives the size";
    EXPECT_EQ(lib.Llseek(fd, 3, 0), 3);
    EXPECT_EQ(lib.Llseek(fd, 2, 1), 5);
    EXPECT_EQ(lib.Llseek(fd, -1, 2), 9);
    char c = 0;
    EXPECT_EQ(lib.Lread(fd, &c, 1), 1);
    EXPECT_EQ(c, '9');
    // The one-byte read moved the position from 9 to 10, so three back is 7.
    EXPECT_EQ(lib.Llseek(fd, -3, 1), 7);
    EXPECT_EQ(lib.LastError(), 0u);
    // A target before the start of the file is refused by the system as an invalid argument.
    EXPECT_EQ(lib.Llseek(fd, -20, 0), -1);
    EXPECT_EQ(lib.LastError(), kInvalid);
    EXPECT_EQ(lib.Llseek(kClosedDescriptor, 0, 0), -1);
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
    EXPECT_EQ(lib.Lclose(fd), 0);
}

TEST(LinuxPrimitives, ReadWriteAndCloseWithTheirFailures) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string path = MakeFile("transfer", "0123456789");
    const int32_t reader = lib.Lopen(path, 0);
    ASSERT_GE(reader, 0);
    std::array<char, 16> buffer{};
    EXPECT_EQ(lib.Lread(reader, buffer.data(), 4), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "0123");
    // Asks for 16 with 6 left and gets a short read. That counts as a success, and so does the 0
    // that follows at the end of the file.
    EXPECT_EQ(lib.Lread(reader, buffer.data(), 16), 6);
    EXPECT_EQ(lib.Lread(reader, buffer.data(), 16), 0) << "end of file";
    EXPECT_EQ(lib.LastError(), 0u);
    EXPECT_EQ(lib.Lwrite(reader, "x", 1), -1) << "read-only descriptor";
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
    EXPECT_EQ(lib.Lclose(reader), 0);

    // The word holds 9 from the failed write, so 2 is planted to show below that successful calls
    // leave it alone.
    lib.StoreNoFile();
    const int32_t writer = lib.Lopen(path, 1);
    ASSERT_GE(writer, 0);
    // Under DOS a write of zero bytes cuts the file at the current position; here the contents
    // must stay.
    EXPECT_EQ(lib.Lwrite(writer, "ab", 0), 0) << "a zero-length write";
    EXPECT_EQ(FileContent(path), "0123456789") << "is not a truncation";
    // The position is still 0, so the two bytes replace "01" and the rest stays: "ab23456789".
    EXPECT_EQ(lib.Lwrite(writer, "ab", 2), 2);
    EXPECT_EQ(lib.LastError(), kNoFile) << "success stores nothing";
    EXPECT_EQ(lib.Lread(writer, buffer.data(), 4), -1) << "write-only descriptor";
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
    EXPECT_EQ(lib.Lclose(writer), 0);
    EXPECT_EQ(FileContent(path), "ab23456789");

    // Planted again before each failure below, because a 9 left from the previous one would hide a
    // missing store.
    lib.StoreNoFile();
    EXPECT_EQ(lib.Lclose(writer), -1) << "already closed";
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
    lib.StoreNoFile();
    // The same failed close seen through the Win32 call: 0 stands for failure here, where _lclose
    // gives -1.
    EXPECT_EQ(lib.Call("CloseHandle", {static_cast<uint32_t>(writer)}), 0);
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
    lib.StoreNoFile();
    EXPECT_EQ(lib.Lread(kClosedDescriptor, buffer.data(), 4), -1);
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
    lib.StoreNoFile();
    EXPECT_EQ(lib.Lwrite(kClosedDescriptor, "x", 1), -1);
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
}

// Runs as an ordinary user even when the tests run as root: permissions are then enforced.
TEST(LinuxPrimitives, PermissionRefusalsStoreThirteenAndEmptyNothing) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string writeOnly = MakeFile("write-only", "keep me", 0222);
    const std::string readOnly = MakeFile("read-only", "keep me too", 0444);
    // Folders whose modes refuse their owner too, so the cases hold for any test user.
    const std::string locked = ScratchPath("locked");
    // Made with full owner rights so that the file can be moved in. The mode is cleared only after
    // that, since the rename needs write and search permission on the folder.
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    const std::string hidden = MakeFile("inside", "x");
    const std::string hiddenInside = locked + "/inside";
    ASSERT_EQ(rename(hidden.c_str(), hiddenInside.c_str()), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::string sealed = ScratchPath("sealed");
    // Can be entered and listed but not written, so creating a file inside must fail.
    ASSERT_EQ(mkdir(sealed.c_str(), 0555), 0);
    const std::string unmakeable = sealed + "/not-allowed";

    // The calls run in a child process, where a failed gtest expectation would not reach the
    // parent's results. The checks therefore collect text, and the parent expects an empty string.
    const std::string failures = RunUnprivileged([&] {
        std::string out;
        auto check = [&](bool ok, const char* what) {
            if (!ok) out += std::string(what) + "; ";
        };
        // The call is the first argument and so has finished before the last-error word is read.
        auto expectRefused = [&](int32_t result, const char* what) {
            check(result == -1 && lib.LastError() == kPermission, what);
        };
        // Controls: the folder is reachable and what is allowed works.
        const int32_t w = lib.Lopen(writeOnly, 1);
        check(w >= 0, "opening the write-only file for writing works");
        if (w >= 0) lib.Lclose(w);
        const int32_t r = lib.Lopen(readOnly, 0);
        check(r >= 0, "opening the read-only file for reading works");
        if (r >= 0) lib.Lclose(r);

        expectRefused(lib.Lopen(writeOnly, 0), "_lopen for reading a write-only file");
        expectRefused(lib.Lopen(writeOnly, 2), "_lopen read-write of a write-only file");
        expectRefused(lib.Lopen(readOnly, 1), "_lopen for writing a read-only file");
        // Creating over an existing file needs write permission on it, so the refusal must come
        // before anything is emptied.
        expectRefused(lib.Lcreat(readOnly, 0), "_lcreat over a read-only file");
        expectRefused(lib.Lopen(hiddenInside, 0), "_lopen in a folder without search permission");
        expectRefused(lib.Lcreat(unmakeable, 0), "_lcreat in a folder without write permission");
        // The mend: an existing file that cannot be opened is never handed to _lcreat.
        expectRefused(lib.Create(writeOnly, kRead, kOpenAlways, kNormal),
                      "OPEN_ALWAYS on a file that cannot be read");
        // The code must be 13 and not 183: the attempt to open the file is itself refused. _lcreat
        // would have accepted this file, since it is writable, and emptied it.
        expectRefused(lib.Create(writeOnly, kRead, kCreateNew, kNormal),
                      "CREATE_NEW on a file that cannot be read");
        expectRefused(lib.Create(readOnly, kWrite, kOpenExisting, kNormal),
                      "OPEN_EXISTING for writing a read-only file");
        expectRefused(lib.Create(readOnly, kWrite, kCreateAlways, kNormal),
                      "CREATE_ALWAYS over a read-only file");
        return out;
    });
    EXPECT_EQ(failures, "");
    chmod(writeOnly.c_str(), 0644);  // so that a test user who is not root can look
    // The file was writable for the child, so this shows that no refused request went on to create
    // over it.
    EXPECT_EQ(FileContent(writeOnly), "keep me");
    EXPECT_EQ(FileContent(readOnly), "keep me too");
    EXPECT_FALSE(FileExists(unmakeable));
    EXPECT_EQ(lib.LastError(), 0u) << "the child's codes stay in the child";
    // Gives the owner access again, without which the file inside could not be removed.
    chmod(locked.c_str(), 0700);
}

// Result and stored code are separate expectations, because a successful call can leave a code
// behind from an attempt made on the way.
struct DispositionCase {
    const char* what;
    bool exists;  // the file is there, holding "old", before the call
    uint32_t access;
    uint32_t disposition;
    uint32_t attributes;
    int accessMode;      // of the descriptor returned; -1 when the call fails
    uint32_t lastError;  // 0: not written
    bool existsAfter;
    // Compared only when the file exists afterwards.
    const char* contentAfter;
};

// A file that has to be created yields a write-only descriptor whatever access was asked for.
// Attribute 0x20 blocks creation for CREATE_NEW and CREATE_ALWAYS but not for OPEN_ALWAYS.
// CREATE_NEW on a missing file stores 2 even when it succeeds, since the open that looks for the
// file fails first; CREATE_ALWAYS stores nothing there. An existing file gives 183 with attribute
// 0x20 too, so existence is decided before the attribute.
const DispositionCase kDispositions[] = {
    {"read existing", true, kRead, kOpenExisting, 0x08000080, O_RDONLY, 0, true, "old"},
    {"write existing", true, kWrite, kOpenExisting, kNormal, O_WRONLY, 0, true, "old"},
    {"read-write existing", true, kReadWrite, kOpenExisting, 0x20, O_RDWR, 0, true, "old"},
    {"open missing", false, kRead, kOpenExisting, kNormal, -1, kNoFile, false, ""},
    {"new over existing", true, kRead, kCreateNew, kNormal, -1, kAlreadyExists, true, "old"},
    {"new over existing, archive", true, kWrite, kCreateNew, 0x20, -1, kAlreadyExists, true, "old"},
    {"new, missing", false, kRead, kCreateNew, kNormal, O_WRONLY, kNoFile, true, ""},
    {"new, missing, hidden", false, kReadWrite, kCreateNew, 0x02, O_WRONLY, kNoFile, true, ""},
    {"new, missing, archive", false, kRead, kCreateNew, 0x20, -1, kNoFile, false, ""},
    {"always over existing", true, kWrite, kCreateAlways, 0x08000080, O_WRONLY, 0, true, ""},
    {"always, missing, read-write", false, kReadWrite, kCreateAlways, kNormal, O_WRONLY, 0, true,
     ""},
    {"always, archive", true, kWrite, kCreateAlways, 0x20, -1, 0, true, "old"},
    {"open-always existing", true, kReadWrite, kOpenAlways, 0x20, O_RDWR, 0, true, "old"},
    {"open-always missing, archive", false, kRead, kOpenAlways, 0x20, O_WRONLY, kNoFile, true, ""},
    {"truncate existing", true, kWrite, 5, kNormal, -1, kNotSupported, true, "old"},
    {"disposition 0", true, kRead, 0, kNormal, -1, kNotSupported, true, "old"},
    {"access 0", true, 0, kCreateAlways, kNormal, -1, 0, true, "old"},
};

TEST(LinuxFileCalls, EveryDispositionOnRealFiles) {
    for (const DispositionCase& c : kDispositions) {
        SCOPED_TRACE(c.what);
        // A new library for each row, so that an expected 0 means this call stored nothing.
        LinuxLib lib;
        ASSERT_TRUE(lib.Loaded());
        const std::string path = c.exists ? MakeFile("disposition", "old") : ScratchPath("gone");
        const int freeBefore = LowestFreeDescriptor();
        const int32_t fd = lib.Create(path, c.access, c.disposition, c.attributes);
        if (c.accessMode < 0) {
            EXPECT_EQ(fd, -1);
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(AccessMode(fd), c.accessMode);
            // Has to come before the descriptor comparison below, which would otherwise count this
            // handle as left open.
            EXPECT_EQ(lib.Call("CloseHandle", {static_cast<uint32_t>(fd)}), 1);
        }
        EXPECT_EQ(LowestFreeDescriptor(), freeBefore) << "a probe handle is closed";
        EXPECT_EQ(lib.LastError(), c.lastError);
        EXPECT_EQ(FileExists(path), c.existsAfter);
        if (c.existsAfter) {
            EXPECT_EQ(FileContent(path), c.contentAfter);
        }
    }
}

// The access asked for is lost on creation, so a later ReadFile fails with a bad descriptor while
// WriteFile works.
TEST(LinuxFileCalls, ReadWriteRequestWithCreateAlwaysYieldsAWriteOnlyDescriptor) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string path = MakeFile("rw-create", "old");
    const int32_t fd = lib.Create(path, kReadWrite, kCreateAlways, kNormal);
    ASSERT_GE(fd, 0);
    // A marker value: the failed read must leave it in place, the write must replace it with 4.
    uint32_t count = 0xDEADBEEF;
    char buffer[8];
    EXPECT_EQ(lib.Call("ReadFile", {static_cast<uint32_t>(fd), Ptr(buffer), 8, Ptr(&count), 0}), 0);
    EXPECT_EQ(count, 0xDEADBEEFu);
    EXPECT_EQ(lib.LastError(), kBadDescriptor);
    EXPECT_EQ(lib.Call("WriteFile", {static_cast<uint32_t>(fd), Ptr("new!"), 4, Ptr(&count), 0}),
              1);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(lib.Call("CloseHandle", {static_cast<uint32_t>(fd)}), 1);
    EXPECT_EQ(FileContent(path), "new!");
}

TEST(LinuxFileCalls, ReadFileToTheEndOfFile) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string path = MakeFile("to-the-end", "0123456789");
    const int32_t fd = lib.Create(path, kRead, kOpenExisting, 0x08000080);
    ASSERT_GE(fd, 0);
    char buffer[8];
    uint32_t count = 0;
    // Asks for 8 bytes each time. With 10 in the file the counts are 8, 2 and 0.
    const auto read = [&] {
        return lib.Call("ReadFile", {static_cast<uint32_t>(fd), Ptr(buffer), 8, Ptr(&count), 0});
    };
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    // Reset to a marker, so that the 0 below is known to have been written by the call.
    count = 0xDEADBEEF;
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(count, 0u) << "end of file is a success with a count of 0";
    EXPECT_EQ(lib.Call("CloseHandle", {static_cast<uint32_t>(fd)}), 1);
    EXPECT_EQ(lib.LastError(), 0u);
}

TEST(LinuxConsole, WriteConsoleGoesToDescriptorOneUnchanged) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    lib.StoreNoFile();
    // The byte count alone must set the length. The zero would end a C string and '$' ends a
    // string in DOS's print call, yet all seven bytes have to arrive, with the line ending
    // unchanged.
    const char text[] = {'a', 'b', 0, 'c', '\r', '\n', '$'};
    uint32_t count = 0xDEADBEEF;
    int32_t result = 0;
    // The handle has no influence: even 2, the error output's number, must lead to descriptor 1.
    for (uint32_t handle : {0xFFFFFFFFu, 0u, 2u, 12345u}) {
        count = 0xDEADBEEF;
        const std::string out = CaptureStandardOutput([&] {
            result = lib.Call("WriteConsoleA", {handle, Ptr(text), sizeof text, Ptr(&count), 0});
        });
        EXPECT_EQ(result, 1) << "handle " << handle;
        EXPECT_EQ(count, sizeof text);
        EXPECT_EQ(out, std::string(text, sizeof text)) << "handle " << handle;
    }
    count = 0xDEADBEEF;
    std::string out = CaptureStandardOutput([&] {
        // A reserved argument other than 0 refuses the call before any output, and the count keeps
        // its marker.
        result = lib.Call("WriteConsoleA", {0xFFFFFFFF, Ptr(text), 3, Ptr(&count), 1});
    });
    EXPECT_EQ(result, 0) << "lpReserved not 0";
    EXPECT_EQ(count, 0xDEADBEEFu);
    EXPECT_EQ(out, "");
    out = CaptureStandardOutput([&] {
        result = lib.Call("WriteConsoleA", {0xFFFFFFFF, Ptr(text), 2, 0, 0});
    });
    EXPECT_EQ(result, 1) << "a NULL count pointer is not written through";
    EXPECT_EQ(out, "ab");
    out = CaptureStandardOutput([&] {
        // A length of 0 is a success that still writes its count.
        result = lib.Call("WriteConsoleA", {0xFFFFFFFF, Ptr(text), 0, Ptr(&count), 0});
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out, "");
    // The code planted at the start is still there, so neither the successes nor the refusal
    // touched the word.
    EXPECT_EQ(lib.LastError(), kNoFile);
}

TEST(LinuxConsole, WriteConsoleWithDescriptorOneClosedStillReportsTheFullCount) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    // Empties the C library's buffer while descriptor 1 is still open; text held back until after
    // the close would be lost.
    std::fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    // From here until dup2 the number 1 is free, and a file opened in between would receive it.
    // Only the call under test runs in that gap.
    close(1);
    uint32_t count = 0;
    const int32_t result = lib.Call("WriteConsoleA", {0xFFFFFFFF, Ptr("hello"), 5, Ptr(&count), 0});
    // Restored before the expectations, whose messages go to standard output.
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(lib.LastError(), 0u) << "the failed write stores nothing";
}

// The calls without a system call, and the platform calls' argument bytes, with arguments that
// fail harmlessly. Pointer arguments point to patterned words that must stay as they are.
TEST(LinuxPlatformCalls, ResultsStackAndNothingWritten) {
    LinuxLib lib;
    ASSERT_TRUE(lib.Loaded());
    std::array<uint32_t, 4> words;
    words.fill(0xA5A5A5A5);
    // Used wherever a row needs a pointer that the call could write through.
    const uint32_t w = Ptr(words.data());
    const std::string missing = ScratchPath("absent");
    const uint32_t name = Ptr(missing.c_str());
    // One bad descriptor, two conventions: ReadFile, WriteFile and CloseHandle report it as 0, the
    // calls starting with _l as -1. The stored code is 9 in both.
    const uint32_t bad = kClosedDescriptor;
    // LocalAlloc gives 0 and LocalFree gives 1 in both of their rows, even for a pointer that was
    // not allocated. The WriteConsoleA row is refused because its last argument is not 0, so it
    // prints nothing.
    const struct {
        const char* call;
        std::vector<uint32_t> args;
        uint32_t result;
        uint32_t lastError;  // 0: not written
    } cases[] = {
        {"LocalAlloc", {0x40, 1024}, 0, 0},
        {"LocalAlloc", {0, 0}, 0, 0},
        {"LocalFree", {0}, 1, 0},
        {"LocalFree", {w}, 1, 0},
        {"VirtualAlloc", {0, 4096, 0x3000, 4}, 0, 0},
        {"VirtualFree", {w, 0, 0x8000}, 0, 0},
        {"SetConsoleCursorPosition", {0xFFFFFFFF, 0x00050003}, 1, 0},
        {"SetConsoleCursorPosition", {w, w}, 1, 0},
        {"WriteConsoleA", {w, w, 4, w, w}, 0, 0},
        {"CreateFileA", {name, kRead, w, w, kOpenExisting, kNormal, w}, kFailed, kNoFile},
        {"ReadFile", {bad, w, 4, w, w}, 0, kBadDescriptor},
        {"WriteFile", {bad, w, 4, w, w}, 0, kBadDescriptor},
        {"CloseHandle", {bad}, 0, kBadDescriptor},
        {"_lopen", {name, 0}, kFailed, kNoFile},
        {"_lcreat", {Ptr("/nonexistent-folder/x"), 0}, kFailed, kNoFile},
        {"_llseek", {bad, 0, 0}, kFailed, kBadDescriptor},
        {"_lread", {bad, w, 4}, kFailed, kBadDescriptor},
        {"_lwrite", {bad, w, 4}, kFailed, kBadDescriptor},
        {"_lclose", {bad}, kFailed, kBadDescriptor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Loaded again for each row, so the word starts at 0 and a code from an earlier row cannot
        // be mistaken for this one's.
        auto fresh = LoadVariant(Variant::kLinux);
        ASSERT_NE(fresh, nullptr);
        // Catches a row with the wrong number of arguments before the call is made: two for
        // LocalAlloc must match 8 bytes.
        ASSERT_EQ(static_cast<int>(c.args.size()) * 4, ArgumentBytes(c.call));
        const pxhost::CallResult r = CallExportArgs(*fresh, c.call, c.args);
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.eax, c.result);
        EXPECT_EQ(LastErrorWord(*fresh), c.lastError);
        for (uint32_t word : words) EXPECT_EQ(word, 0xA5A5A5A5u);
    }
    // Two rows open this path, through CreateFileA and _lopen, and neither may have created it.
    EXPECT_FALSE(FileExists(missing));
}

}  // namespace
