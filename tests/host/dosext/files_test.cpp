// The stand-in's DOS file services: handles, access codes, read-only files, 32-bit counts,
// the split seek position, the count-0 write, the standard handles and the error codes.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fcntl.h>

#include "interrupts.h"

namespace dosexttest {
namespace {

// DOS error codes, which a failed call returns in AX with carry set. The tests compare them with
// Ax(r), since the high half of EAX still holds what the caller loaded.
const uint16_t kInvalidFunction = 1, kFileNotFound = 2, kPathNotFound = 3, kTooMany = 4,
               kAccessDenied = 5, kInvalidHandle = 6, kInvalidAccess = 12, kSeekError = 25;

// Narrows EAX to AX. Dos loads ABCDh into the high half and a 16-bit result leaves it there, so
// handle 5 comes back as ABCD0005h and would not compare equal to 5.
uint16_t Ax(const Regs& r) { return static_cast<uint16_t>(r.eax); }

class DosFileServices : public DosExtTest {};

TEST_F(DosFileServices, CreateGivesTheLowestFreeHandleFromFiveUp) {
    std::vector<uint16_t> handles;
    for (const char* name : {"a", "b", "c"}) {
        const Regs r = Create(name, 0);
        ASSERT_FALSE(r.carry) << name << ": error " << Ax(r);
        EXPECT_EQ(r.eax >> 16, 0xABCDu) << "only AX carries the handle";
        handles.push_back(Ax(r));
    }
    // Handles 0 to 4 belong to the standard devices, so the first three files get 5, 6 and 7.
    EXPECT_EQ(handles, (std::vector<uint16_t>{5, 6, 7}));
    // Closing the middle handle leaves a gap below 7; the next create has to fill it with 6 and
    // not go on to 8.
    EXPECT_FALSE(Close(6).carry);
    const Regs again = Create("d", 0);
    ASSERT_FALSE(again.carry);
    EXPECT_EQ(Ax(again), 6);
}

TEST_F(DosFileServices, SuccessClearsACarrySetOnEntry) {
    WriteWholeFile("data", "xyz");
    // Held in a local because Address passes only a pointer: the characters must live until the
    // interrupt has read them.
    const std::string name = Path("data");
    // Open, Read and Close never set the carry flag on entry, so this test goes through Dos
    // itself. A service that left the flag as it found it would look like a failure here.
    const Regs r = Dos(0x3D, 0, 0, 0, Address(name.c_str()), /*carryIn=*/true);
    ASSERT_FALSE(r.carry);
    char buffer[4] = {};
    const Regs read = Dos(0x3F, 0, Ax(r), 3, Address(buffer), /*carryIn=*/true);
    EXPECT_FALSE(read.carry);
    // A count comes back in all 32 bits of EAX, so unlike after an open the ABCDh in the high half
    // must be gone.
    EXPECT_EQ(read.eax, 3u);
    EXPECT_FALSE(Dos(0x3E, 0, Ax(r), 0, 0, /*carryIn=*/true).carry);
}

TEST_F(DosFileServices, CreatedFileIsEmptiedAndOpenForReadingAndWriting) {
    WriteWholeFile("data", std::string(100, 'x'));
    const Regs r = Create("data", 0);
    ASSERT_FALSE(r.carry);
    const uint16_t handle = Ax(r);
    // Checked before the first write, so it is the create alone that removed the 100 old bytes.
    EXPECT_EQ(ReadWholeFile("data"), "");
    EXPECT_EQ(Write(handle, "hello", 5).eax, 5u);
    EXPECT_EQ(Position(Seek(handle, 1, 0)), 1u);
    char back[8] = {};
    // From position 1 only 4 of the 5 bytes are left, so asking for 8 gives a short count without
    // carry. The zeroed buffer ends the text for the comparison below.
    const Regs read = Read(handle, back, 8);
    EXPECT_FALSE(read.carry);
    EXPECT_EQ(read.eax, 4u);
    EXPECT_EQ(std::string(back), "ello");
    EXPECT_FALSE(Close(handle).carry);
    EXPECT_EQ(ReadWholeFile("data"), "hello");
}

TEST_F(DosFileServices, AccessCodeDecidesWhatTheHandleMayDo) {
    // The low three bits of 0x40, 0x12 and 0x91 are 0, 2 and 1, so these cases expect the same
    // rights as the plain codes 0, 2 and 1.
    struct Case {
        uint8_t al;
        bool canRead, canWrite;
    };
    // Bits 4 to 7 choose sharing and inheritance: they leave the access code as it is.
    const Case cases[] = {{0, true, false},    {1, false, true},   {2, true, true},
                          {0x40, true, false}, {0x12, true, true}, {0x91, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AL=" << std::hex << int{c.al});
        // Written anew for each case, because the writes of the case before changed the bytes.
        WriteWholeFile("data", "0123456789");
        const Regs r = Open("data", c.al);
        ASSERT_FALSE(r.carry) << "error " << Ax(r);
        char buffer[4];
        const Regs read = Read(Ax(r), buffer, 4);
        EXPECT_EQ(read.carry, !c.canRead);
        if (!c.canRead) {
            EXPECT_EQ(Ax(read), kAccessDenied);
        }
        // Where this lands depends on the read above. A readable handle has moved to 4, so "ab"
        // replaces bytes 4 and 5; on a write-only handle the read was refused and the position is
        // still 0.
        const Regs write = Write(Ax(r), "ab", 2);
        EXPECT_EQ(write.carry, !c.canWrite);
        if (!c.canWrite) {
            EXPECT_EQ(Ax(write), kAccessDenied);
        }
        EXPECT_FALSE(Close(Ax(r)).carry);
        // An open never empties the file; a write replaces bytes at the position.
        EXPECT_EQ(ReadWholeFile("data"), !c.canWrite ? "0123456789"
                                         : c.canRead ? "0123ab6789"
                                                     : "ab23456789");
    }
}

TEST_F(DosFileServices, NamesThatCannotBeOpenedOrCreated) {
    WriteWholeFile("locked", "keep");
    ASSERT_EQ(chmod(Path("locked").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    WriteWholeFile("plain", "x");
    // The field value has two meanings: the access code for function 3Dh and the file attribute
    // for 3Ch. The loop picks the wrapper by function.
    struct Case {
        const char* what;
        uint8_t function;
        std::string name;
        uint16_t value;
        uint16_t error;
    };
    // In 0x47 the low three bits are 7, and the sharing bits above them do not hide it: it gets
    // error 12 just as the plain code 3 does.
    const Case cases[] = {
        {"missing file", 0x3D, "missing", 0, kFileNotFound},
        {"missing folder", 0x3D, "nowhere/file", 0, kPathNotFound},
        {"a file used as a folder", 0x3D, "plain/file", 2, kPathNotFound},
        {"a folder", 0x3D, "folder", 0, kAccessDenied},
        {"read-only for writing", 0x3D, "locked", 1, kAccessDenied},
        {"read-only for both", 0x3D, "locked", 2, kAccessDenied},
        {"access code 3", 0x3D, "plain", 3, kInvalidAccess},
        {"access code 7", 0x3D, "plain", 0x47, kInvalidAccess},
        {"create over read-only", 0x3C, "locked", 0, kAccessDenied},
        {"create in a missing folder", 0x3C, "nowhere/file", 0, kPathNotFound},
        {"create over a folder", 0x3C, "folder", 0, kAccessDenied},
        {"create a directory", 0x3C, "new", 0x10, kAccessDenied},
        {"create a volume label", 0x3C, "new", 0x08, kAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Regs r = c.function == 0x3C ? Create(c.name, c.value)
                                          : Open(c.name, static_cast<uint8_t>(c.value));
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(Ax(r), c.error);
        // An error code fills only AX as well, so the high half has to survive a refusal.
        EXPECT_EQ(r.eax >> 16, 0xABCDu);
    }
    // A create that emptied the file first and looked at its protection afterwards would have lost
    // these bytes.
    EXPECT_EQ(ReadWholeFile("locked"), "keep");
    EXPECT_NE(access(Path("new").c_str(), F_OK), 0) << "a refused create made a file";
    const Regs readOnly = Open("locked", 0);  // reading a read-only file is fine
    ASSERT_FALSE(readOnly.carry);
    EXPECT_FALSE(Close(Ax(readOnly)).carry);
}

TEST_F(DosFileServices, ReadOnlyAttributeMakesTheFileReadOnlyButNotTheNewHandle) {
    WriteWholeFile("existing", "old contents");
    // One name is free and the other already holds data, so the attribute is tried on a fresh file
    // and on one that is emptied.
    for (const char* name : {"new", "existing"}) {
        SCOPED_TRACE(name);
        const Regs r = Create(name, 0x01);
        ASSERT_FALSE(r.carry) << "error " << Ax(r);
        // The attribute binds later opens, not this handle, which must still be able to fill the
        // file it has just created.
        EXPECT_EQ(Write(Ax(r), "data", 4).eax, 4u);
        EXPECT_FALSE(Close(Ax(r)).carry);
        EXPECT_EQ(ReadWholeFile(name), "data");
        struct stat st;
        ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
        // 0222 selects the write bits of owner, group and others; none of them may be left.
        EXPECT_EQ(st.st_mode & 0222, 0u);
        const Regs again = Open(name, 1);
        EXPECT_TRUE(again.carry);
        EXPECT_EQ(Ax(again), kAccessDenied);
        // A create would empty the file, so the protection has to stop it just as it stops an open
        // for writing.
        EXPECT_EQ(Ax(Create(name, 0)), kAccessDenied);
    }
    // Hidden, system and archive have no counterpart here: the file is an ordinary one.
    const Regs hidden = Create("hidden", 0x02 | 0x04 | 0x20);
    ASSERT_FALSE(hidden.carry);
    EXPECT_FALSE(Close(Ax(hidden)).carry);
    // Access code 2 asks for writing too, which shows that these attributes took no permission
    // away.
    EXPECT_FALSE(Open("hidden", 2).carry);
}

TEST_F(DosFileServices, HandlesThatAreNotOpen) {
    const Regs r = Create("data", 0);
    ASSERT_FALSE(r.carry);
    const uint16_t handle = Ax(r);
    ASSERT_FALSE(Close(handle).carry);
    char buffer[4];
    // The list holds a handle just closed, a free one in the middle (8), the last slot of the
    // table (19), the first number past it (20) and the largest 16-bit value.
    for (uint16_t bad : {handle, uint16_t{8}, uint16_t{19}, uint16_t{20}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(bad);
        // All four services run before the first check, and the list keeps their Regs alive until
        // the loop ends, so the reference stays valid.
        for (const Regs& result :
             {Close(bad), Read(bad, buffer, 4), Write(bad, "x", 1), Seek(bad, 0, 0)}) {
            EXPECT_TRUE(result.carry);
            EXPECT_EQ(Ax(result), kInvalidHandle);
        }
    }
}

TEST_F(DosFileServices, HandleHighHalfIsIgnored) {
    const Regs r = Create("data", 0);
    ASSERT_FALSE(r.carry);
    // Write takes a 16-bit handle and could not pass these bits, so Dos is called with a full EBX.
    // Only BX may name the handle: 12340005h is handle 5.
    const Regs write = Dos(0x40, 0, 0x12340000u | Ax(r), 3, Address("abc"));
    EXPECT_FALSE(write.carry);
    EXPECT_EQ(write.eax, 3u);
    EXPECT_FALSE(Dos(0x3E, 0, 0xFFFF0000u | Ax(r)).carry);
    EXPECT_EQ(ReadWholeFile("data"), "abc");
}

TEST_F(DosFileServices, TableHoldsFifteenFilesBesideTheStandardHandles) {
    WriteWholeFile("data", "x");
    std::vector<uint16_t> handles;
    // Twenty slots less the five standard handles leave 15. Opening one file again and again still
    // takes a slot each time.
    for (int i = 0; i < 15; ++i) {
        const Regs r = Open("data", 0);
        ASSERT_FALSE(r.carry) << "file " << i << ": error " << Ax(r);
        handles.push_back(Ax(r));
    }
    EXPECT_EQ(handles.back(), 19);
    for (const Regs& r : {Open("data", 0), Create("other", 0)}) {
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(Ax(r), kTooMany);
    }
    // With the table full, the create must be refused before it touches the disk, or an empty file
    // would be left behind.
    EXPECT_NE(access(Path("other").c_str(), F_OK), 0);
    // This makes 11 the only free slot, so the next open must succeed and return exactly that
    // number.
    ASSERT_FALSE(Close(11).carry);
    const Regs r = Open("data", 0);
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(Ax(r), 11);
}

TEST_F(DosFileServices, SeekSplitsTheOffsetAndJoinsThePosition) {
    WriteWholeFile("data", std::string(200000, 'x'));
    const uint16_t handle = Ax(Open("data", 0));
    struct Case {
        int32_t offset;
        uint8_t origin;
        uint32_t position;
    };
    // The cases run in order on one handle, and origin 1 counts from where the case before ended:
    // 70000 + 65536 = 135536, and 199999 - 131072 = 68927.
    const Case cases[] = {
        {0, 2, 200000},                            // the length: 0003h:0D40h
        {70000, 0, 70000},                         // CX = 1, DX = 1170h
        {65536, 1, 135536},  {-1, 2, 199999},      // CX:DX = FFFFh:FFFFh
        {-131072, 1, 68927}, {300000, 0, 300000},  // past the end is a position like any other
        {0, 1, 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << int{c.origin});
        // The registers are loaded by hand because Seek leaves the high halves of ECX and EDX at
        // zero, which could not show that they are ignored.
        Regs in;
        // The offset is split by its two's complement bits: -131072 is FFFE0000h and goes in as CX
        // = FFFEh, DX = 0.
        const uint32_t bits = static_cast<uint32_t>(c.offset);
        in.eax = 0xABCD4200u | c.origin;
        in.ebx = handle;
        in.ecx = 0x55550000u | (bits >> 16);  // high halves of ECX and EDX are not read
        in.edx = 0x77770000u | (bits & 0xFFFF);
        const Regs r = Raise<0x21>(in);
        ASSERT_FALSE(r.carry) << "error " << Ax(r);
        EXPECT_EQ(Position(r), c.position);
        EXPECT_EQ(r.eax >> 16, 0xABCDu);
        // The position comes back in DX:AX, so the high half loaded into EDX must return
        // unchanged, as that of EAX does.
        EXPECT_EQ(r.edx >> 16, 0x7777u);
    }
    // A position before the start is refused and the file pointer stays.
    ASSERT_EQ(Position(Seek(handle, 1000, 0)), 1000u);
    // Each offset aims one byte before the start: 0 - 1, 1000 - 1001 and 200000 - 200001. The
    // middle one counts on the refused seek before it having left the position at 1000. The third
    // field is not used here.
    for (const Case& c : {Case{-1, 0, 0}, Case{-1001, 1, 0}, Case{-200001, 2, 0}}) {
        const Regs r = Seek(handle, c.offset, c.origin);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(Ax(r), kSeekError);
    }
    // Moving by 0 from the current position is the way to ask for the position without changing
    // it.
    EXPECT_EQ(Position(Seek(handle, 0, 1)), 1000u);
    for (uint8_t origin : {uint8_t{3}, uint8_t{0xFF}}) {
        const Regs r = Seek(handle, 0, origin);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(Ax(r), kInvalidFunction);
    }
}

TEST_F(DosFileServices, SeekMovesOnlyItsOwnHandle) {
    WriteWholeFile("data", std::string(1000, 'x'));
    const uint16_t first = Ax(Open("data", 0));
    // A second open of the same file gets a position of its own, starting at 0, whatever is done
    // through the first handle.
    const uint16_t second = Ax(Open("data", 0));
    EXPECT_EQ(Position(Seek(first, 600, 0)), 600u);
    EXPECT_EQ(Position(Seek(second, 0, 1)), 0u);
    char buffer[10];
    EXPECT_EQ(Read(second, buffer, 10).eax, 10u);
    // The 10 bytes read through the second handle must not show in the position of the first.
    EXPECT_EQ(Position(Seek(first, 0, 1)), 600u);
}

TEST_F(DosFileServices, ReadAndWriteMoveAll32BitsOfTheCountInOneCall) {
    std::string bytes(200000, '\0');
    // i * 13 alone repeats every 256 bytes, so a shift by 64 KB would not show. Over 65536 bytes i
    // / 251 grows by 261 or 262, which changes the byte by 5 or 6.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 251);
    const uint16_t out = Ax(Create("data", 0));
    // 200000 is 30D40h. A service that read the count from CX alone would move only 0D40h, or
    // 3392, bytes.
    const Regs write = Write(out, bytes.data(), 200000);
    ASSERT_FALSE(write.carry);
    EXPECT_EQ(write.eax, 200000u);
    ASSERT_FALSE(Close(out).carry);
    EXPECT_EQ(ReadWholeFile("data"), bytes);

    const uint16_t in = Ax(Open("data", 0));
    std::vector<char> buffer(300000, 'z');
    const Regs read = Read(in, buffer.data(), 130000);
    ASSERT_FALSE(read.carry);
    EXPECT_EQ(read.eax, 130000u);
    // 200000 - 130000 leaves 70000 bytes, fewer than the 100000 asked for: the answer is a smaller
    // count, not an error.
    const Regs rest = Read(in, buffer.data() + 130000, 100000);  // asks past the end
    EXPECT_FALSE(rest.carry);
    EXPECT_EQ(rest.eax, 70000u);
    EXPECT_EQ(std::string(buffer.data(), 200000), bytes);
    EXPECT_EQ(buffer[200000], 'z') << "nothing past what was read is touched";
    // At the end of the file a read returns 0 with carry clear; the count is what tells the caller
    // that nothing is left.
    const Regs end = Read(in, buffer.data(), 10);
    EXPECT_FALSE(end.carry);
    EXPECT_EQ(end.eax, 0u);
}

TEST_F(DosFileServices, WriteOfNoBytesSetsTheLengthToThePosition) {
    WriteWholeFile("data", "0123456789");
    const uint16_t handle = Ax(Open("data", 2));
    ASSERT_EQ(Position(Seek(handle, 4, 0)), 4u);
    // With a count of 0 the data is not used: the length drops from 10 to the position 4, and no
    // "zz" appears in the file.
    const Regs cut = Write(handle, "zz", 0);
    EXPECT_FALSE(cut.carry);
    EXPECT_EQ(cut.eax, 0u);
    EXPECT_EQ(ReadWholeFile("data"), "0123");
    ASSERT_EQ(Position(Seek(handle, 8, 0)), 8u);  // past the end: the file grows
    EXPECT_FALSE(Write(handle, "", 0).carry);
    // The length is given because the literal holds zero bytes, at the first of which a plain
    // conversion to a string would stop.
    EXPECT_EQ(ReadWholeFile("data"), std::string("0123\0\0\0\0", 8));
    EXPECT_FALSE(Close(handle).carry);
    // On a handle opened for reading only it is refused like any write.
    const uint16_t reader = Ax(Open("data", 0));
    EXPECT_EQ(Ax(Write(reader, "", 0)), kAccessDenied);
    // The reader stands at position 0, so a write of no bytes that got through would have emptied
    // the file.
    EXPECT_EQ(ReadWholeFile("data").size(), 8u);
}

TEST_F(DosFileServices, StandardHandles) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Handle 1 now writes into the pipe, so the test can read from the other end what the console
    // was sent.
    extender().SetConsoleFd(pipeFds[1]);
    const Regs out = Write(1, "to the console", 14);
    EXPECT_FALSE(out.carry);
    EXPECT_EQ(out.eax, 14u);
    char got[32] = {};
    ASSERT_EQ(read(pipeFds[0], got, sizeof got), 14);
    EXPECT_EQ(std::string(got), "to the console");
    EXPECT_FALSE(Write(1, "", 0).carry) << "a count of 0 on a device cuts nothing";
    // Auxiliary and printer are connected to nothing.
    char buffer[8];
    for (uint16_t handle : {uint16_t{3}, uint16_t{4}}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(Write(handle, "abcdef", 6).eax, 6u);
        const Regs read = Read(handle, buffer, 8);
        EXPECT_FALSE(read.carry);
        EXPECT_EQ(read.eax, 0u);
        // A seek on a device succeeds but has no position to report, so the answer is 0 although
        // 100 was asked for.
        EXPECT_EQ(Position(Seek(handle, 100, 0)), 0u);
    }
    EXPECT_EQ(Ax(Read(1, buffer, 8)), kAccessDenied);  // output handles are for writing
    EXPECT_EQ(Ax(Write(0, "x", 1)), kAccessDenied);    // input is for reading
    // A closed standard handle is closed in the table only; Reset opens it again.
    EXPECT_FALSE(Close(1).carry);
    EXPECT_EQ(Ax(Write(1, "x", 1)), kInvalidHandle);
    // Reset opens the handle but keeps the console descriptor, so "back" still arrives in the
    // pipe.
    extender().Reset();
    EXPECT_EQ(Write(1, "back", 4).eax, 4u);
    ASSERT_EQ(read(pipeFds[0], got, sizeof got), 4);
    // Closing it did not close the descriptor behind it.
    EXPECT_EQ(write(pipeFds[1], "!", 1), 1);
    // The console still refers to the write end here. TearDown points it back to descriptor 1, so
    // no later test writes to a closed descriptor.
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// When the host's standard output is a file, handle 1 is still a device: a seek finds no
// position and a write of 0 bytes cuts nothing, so the host's own output stays whole.
TEST_F(DosFileServices, StandardHandlesStayDevicesWhenTheHostsOutputIsAFile) {
    WriteWholeFile("log", "earlier lines\n");
    // Opened for appending, so that the new line goes after the old one whatever the position of
    // the descriptor is.
    const int log = open(Path("log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(log, 0);
    extender().SetConsoleFd(log);
    for (uint8_t origin : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        // On an ordinary file origin 2 would answer with the length, 14 here; a device answers 0
        // for each origin.
        const Regs seek = Seek(1, 0, origin);
        EXPECT_FALSE(seek.carry) << int(origin);
        EXPECT_EQ(Position(seek), 0u) << int(origin);
    }
    EXPECT_FALSE(Write(1, "", 0).carry);
    EXPECT_EQ(Write(1, "more\n", 5).eax, 5u);
    EXPECT_EQ(ReadWholeFile("log"), "earlier lines\nmore\n");
    // Done before the descriptor is closed, so that handle 1 does not go on pointing at it.
    extender().SetConsoleFd(1);
    close(log);
}

TEST_F(DosFileServices, InjectedFaultsHitTheNextReadOrWriteOnly) {
    WriteWholeFile("data", "0123456789");
    const uint16_t handle = Ax(Open("data", 2));
    char buffer[16] = {};
    extender().FailNextRead();
    Regs r = Read(handle, buffer, 4);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(Ax(r), kAccessDenied);
    EXPECT_EQ(Position(Seek(handle, 0, 1)), 0u) << "a failed read moves nothing";
    // The next read asks for 8 bytes and gets 3 without carry. The position moves by those 3 only,
    // so the read after it starts at '3'.
    extender().ShortNextRead(3);
    r = Read(handle, buffer, 8);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.eax, 3u);
    EXPECT_EQ(std::string(buffer), "012");
    r = Read(handle, buffer, 4);  // the next one is whole again
    EXPECT_EQ(r.eax, 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");

    extender().FailNextWrite();
    r = Write(handle, "abc", 3);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(Ax(r), kAccessDenied);
    EXPECT_EQ(ReadWholeFile("data"), "0123456789");
    // The reads left the position at 7 and the failed write did not move it. Two of the three
    // bytes go to 7 and 8, and the old '9' stays behind them.
    extender().ShortNextWrite(2);
    r = Write(handle, "abc", 3);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.eax, 2u);
    EXPECT_EQ(ReadWholeFile("data"), "0123456ab9");
    // The short write advanced by 2, to 9: this one replaces the last byte and grows the file from
    // 10 to 12 bytes.
    EXPECT_EQ(Write(handle, "XYZ", 3).eax, 3u);
    EXPECT_EQ(ReadWholeFile("data"), "0123456abXYZ");

    // Reset drops a fault that was injected and not used.
    extender().FailNextRead();
    extender().FailNextWrite();
    extender().Reset();
    // Reset closed the file as well, so the old handle is of no use and the file needs a new open.
    const uint16_t again = Ax(Open("data", 2));
    EXPECT_FALSE(Read(again, buffer, 1).carry);
    EXPECT_FALSE(Write(again, "x", 1).carry);
}

TEST_F(DosFileServices, ResetClosesTheFilesItOpened) {
    const uint16_t handle = Ax(Create("data", 0));
    ASSERT_EQ(handle, 5);
    extender().Reset();
    EXPECT_EQ(Ax(Close(handle)), kInvalidHandle);
    // The slot has to be free again, not just closed: numbering starts over at 5, where a slot
    // still taken would give 6.
    EXPECT_EQ(Ax(Create("data", 0)), 5);
}

TEST_F(DosFileServices, UnknownFunctionIsRefused) {
    // On real DOS 41h deletes a file and 4Ch ends the program; here both get error 1, like FFh.
    for (uint8_t function : {uint8_t{0x00}, uint8_t{0x41}, uint8_t{0x4C}, uint8_t{0xFF}}) {
        SCOPED_TRACE(int{function});
        const Regs r = Dos(function, 0, 5);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(Ax(r), kInvalidFunction);
    }
}

}  // namespace
}  // namespace dosexttest
