// The DOS-extender stand-in's machine: the registers a service sees, the DOS file table, the
// extender's memory blocks, the console, and the dispatch from an interrupt to its service.
// Nothing here knows about signals; dos_extender.cpp feeds it from the fault handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "pxhost/dos_extender.h"

namespace pxhost {
namespace dosext {

// Interrupt vectors served.
const uint8_t kDosInterrupt = 0x21;
const uint8_t kVideoInterrupt = 0x10;
const uint8_t kExtenderInterrupt = 0x31;

// Interrupt 21h functions, in AH.
const uint8_t kDisplayString = 0x09;
const uint8_t kCreateFile = 0x3C;
const uint8_t kOpenFile = 0x3D;
const uint8_t kCloseFile = 0x3E;
const uint8_t kReadFile = 0x3F;
const uint8_t kWriteFile = 0x40;
const uint8_t kMoveFilePointer = 0x42;
// Interrupt 10h functions, in AH.
const uint8_t kSetCursorPosition = 0x02;
// Interrupt 31h functions, in AX.
const uint16_t kAllocateBlock = 0xFF11;
const uint16_t kReleaseBlock = 0xFF15;

// DOS error codes, returned in AX with carry set.
const uint16_t kErrorInvalidFunction = 1;
const uint16_t kErrorFileNotFound = 2;
const uint16_t kErrorPathNotFound = 3;
const uint16_t kErrorTooManyOpenFiles = 4;
const uint16_t kErrorAccessDenied = 5;
const uint16_t kErrorInvalidHandle = 6;
const uint16_t kErrorInsufficientMemory = 8;
const uint16_t kErrorInvalidBlock = 9;
const uint16_t kErrorInvalidAccessCode = 12;
const uint16_t kErrorSeek = 25;
const uint16_t kErrorGeneralFailure = 31;
// Interrupt 31h: a function the extender does not offer.
const uint16_t kErrorUnsupportedFunction = 0x8001;

const char kStringEnd = '$';  // where function 09h stops

// The registers a service reads and changes. 16-bit results change only the low half of
// their register, as a DOS service does; 32-bit results change all of it.
struct Registers {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0;
    bool carry = false;

    uint8_t Ah() const { return static_cast<uint8_t>(eax >> 8); }
    uint8_t Al() const { return static_cast<uint8_t>(eax); }
    uint16_t Ax() const { return static_cast<uint16_t>(eax); }
    uint16_t Bx() const { return static_cast<uint16_t>(ebx); }
    uint16_t Cx() const { return static_cast<uint16_t>(ecx); }
    uint16_t Dx() const { return static_cast<uint16_t>(edx); }
    void SetAx(uint16_t value) { eax = (eax & 0xFFFF0000u) | value; }
    void SetDx(uint16_t value) { edx = (edx & 0xFFFF0000u) | value; }
    void Succeed() { carry = false; }
    void Fail(uint16_t code) {
        SetAx(code);
        carry = true;
    }
};

// Stops the process with a message on standard error: the caller did something a real DOS
// extender would not survive either, and the stand-in has no way to report it.
[[noreturn]] void Fatal(const char* what, uint32_t eip);

// DOS handles: 0 to 4 are the standard handles (input, output, error, auxiliary, printer),
// files get the lowest free handle from 5 up. Handle 1 writes to the console descriptor;
// 3 and 4 are connected to nothing (writes are taken whole, reads find end of file).
class FileTable {
public:
    static const uint16_t kHandleCount = 20;  // DOS's default handle table
    static const uint16_t kFirstFileHandle = 5;

    FileTable();
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    void Create(Registers& r, uint32_t eip);
    void Open(Registers& r, uint32_t eip);
    void Close(Registers& r);
    void Read(Registers& r, uint32_t eip);
    void Write(Registers& r, uint32_t eip);
    void Seek(Registers& r);

    void SetConsoleFd(int fd) { consoleFd_ = fd; }
    int ConsoleFd() const { return consoleFd_; }
    void FailNextRead() { failRead_ = true; }
    void FailNextWrite() { failWrite_ = true; }
    void ShortNextRead(uint32_t bytes) { shortRead_ = true, shortReadBytes_ = bytes; }
    void ShortNextWrite(uint32_t bytes) { shortWrite_ = true, shortWriteBytes_ = bytes; }
    // Closes every file, reopens the standard handles and drops injected faults.
    void Reset();

private:
    enum class Device { kNone, kFile, kInput, kConsole, kError, kNull };
    struct Entry {
        Device device = Device::kNone;
        int fd = -1;  // kFile only
        bool canRead = false;
        bool canWrite = false;
    };

    Entry* Find(uint16_t handle);
    int Descriptor(const Entry& entry) const;
    // Opens `name` into a free handle, or fails the call; shared by create and open.
    void Attach(Registers& r, const char* name, int flags, int mode, bool canRead, bool canWrite,
                uint32_t eip);

    Entry entries_[kHandleCount];
    int consoleFd_ = 1;
    bool failRead_ = false, failWrite_ = false, shortRead_ = false, shortWrite_ = false;
    uint32_t shortReadBytes_ = 0, shortWriteBytes_ = 0;
};

// The extender's memory blocks. Each lives in a mapping of its own, filled with the fill
// byte; with guard pages on, an inaccessible page follows it and the block ends right there.
class BlockPool {
public:
    static const uint8_t kDefaultFillByte = 0xA5;

    BlockPool() = default;
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    void Allocate(Registers& r);
    void Release(Registers& r);

    void SetFillByte(uint8_t value) {
        fill_ = value;
        filled_ = true;
    }
    void LeaveUnfilled() { filled_ = false; }
    void SetGuardPages(bool on) { guard_ = on; }
    void FailNextAllocation() { failNext_ = true; }
    std::size_t LiveBlocks() const { return live_.size(); }
    // The block whose guard page holds `address`; false when none does.
    bool FindGuarded(uint32_t address, uint32_t& block, uint32_t& bytes) const;
    // Releases every block and returns to the default fill byte, without guard pages.
    void Reset();

private:
    struct Block {
        uint8_t* mapping = nullptr;
        std::size_t mappingBytes = 0;
        uint32_t bytes = 0;
        bool guarded = false;
    };
    std::map<uint32_t, Block> live_;  // by the block's linear address
    uint8_t fill_ = kDefaultFillByte;
    bool filled_ = true;
    bool guard_ = false;
    bool failNext_ = false;
};

// Tells whether a byte of this process is readable without touching it: the kernel copies it
// into a pipe of the probe's own or fails with EFAULT.
class ReadProbe {
public:
    ReadProbe() = default;
    ~ReadProbe();
    ReadProbe(const ReadProbe&) = delete;
    ReadProbe& operator=(const ReadProbe&) = delete;
    bool Readable(const void* address);

private:
    int pipe_[2] = {-1, -1};
};

// The whole stand-in: dispatches one interrupt to its service and logs it.
class Machine {
public:
    // The log keeps the first services since it was cleared and counts the rest, so that a
    // DLL that raises services without end cannot exhaust the host's memory.
    static const std::size_t kCallLogLimit = 4096;

    static bool Serves(uint8_t interrupt) {
        return interrupt == kDosInterrupt || interrupt == kVideoInterrupt ||
               interrupt == kExtenderInterrupt;
    }
    // Performs the service that `r` selects for `interrupt`, raised at `eip`.
    void Serve(uint8_t interrupt, Registers& r, uint32_t eip);
    void Reset();
    void ClearCalls();

    FileTable files;
    BlockPool blocks;
    int cursorRow = 0, cursorColumn = 0, cursorPage = 0;
    std::vector<DosServiceCall> calls;
    std::size_t droppedCalls = 0;  // services performed beyond the log's limit

private:
    void ServeDos(Registers& r, uint32_t eip);
    void ServeVideo(Registers& r, uint32_t eip);
    void ServeExtender(Registers& r);
    void DisplayString(Registers& r, uint32_t eip);
    void WriteConsole(const char* text, std::size_t length);

    ReadProbe probe_;
};

}  // namespace dosext
}  // namespace pxhost
