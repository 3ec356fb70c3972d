// A stand-in for a 32-bit DOS extender with a flat address space, inside a Linux process.
//
// DLL code written for the extender raises `int 21h`, `int 10h` and `int 31h`. On Linux
// those instructions fault (SIGSEGV); the stand-in decodes the instruction at the faulting
// address, performs the service on the saved registers and flags, and resumes after it.
// Any other fault is reported by the library's fault handler (pxhost/faults.h).
//
// It serves one thread: the first that raises a service after Reset. A service raised by any
// other thread stops the process with a message that says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxhost {

struct DosServiceCall {
    uint8_t interrupt = 0;                                 // 0x21, 0x10 or 0x31
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0;  // registers on entry
    uint32_t resultEax = 0, resultEdx = 0, resultEsi = 0;
    bool carry = false;  // carry flag on return
};

class DosExtender {
public:
    // Installs the fault handler (once per process) and returns the one stand-in.
    static DosExtender& Instance();

    // Forget open files, blocks, calls and injected faults; close the files it opened and
    // release the blocks. The standard handles reopen, the cursor returns to 0, 0 on page 0,
    // and the fill byte and guard pages return to their defaults; the console descriptor
    // stays as set.
    void Reset();

    // Console: DOS 09h output and writes to DOS handle 1 go to this descriptor (standard
    // output by default). The cursor is where the last video BIOS 02h put it.
    void SetConsoleFd(int fd);
    int CursorRow() const;
    int CursorColumn() const;
    int CursorPage() const;  // BH of the last video BIOS 02h

    // Memory blocks from 0FF11h are filled with this byte instead of being cleared.
    void SetFillByte(uint8_t value);
    // New blocks keep what a fresh mapping holds (zeros) and are not touched, until the next
    // SetFillByte or Reset: a large block costs no page faults before it is used.
    void LeaveBlocksUnfilled();
    // Put an inaccessible page right after every block, so an overrun faults at once.
    void SetGuardPages(bool on);
    std::size_t LiveBlocks() const;

    // Fault injection: the next matching service fails (carry set, AX = 8 for an allocation,
    // 5 for a read or write) or moves at most `bytes`. Each is used up by the next call of its
    // service, whatever that call's outcome, and dropped by Reset.
    void FailNextAllocation();
    void FailNextRead();
    void FailNextWrite();
    void ShortNextRead(uint32_t bytes);
    void ShortNextWrite(uint32_t bytes);

    // The services performed since the last Reset or ClearCalls, in order: the first 4096 of
    // them. DroppedCalls counts those beyond, which are performed but not kept.
    const std::vector<DosServiceCall>& Calls() const;
    std::size_t DroppedCalls() const;
    void ClearCalls();

private:
    DosExtender();
    struct Impl;
    Impl* impl_;
};

// Creates the stand-in (DosExtender::Instance()); as a LoadOptions::beforeCode
// (pxhost/module.h), before a module that raises the extender's interrupts runs any code.
void StartDosExtender();

}  // namespace pxhost
