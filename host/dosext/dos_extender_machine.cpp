// Dispatch from an interrupt to its service, the console services (DOS 09h and video BIOS
// 02h), and the call log.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dos_extender_machine.h"
#include "loader/faults.h"

namespace pxhost {
namespace dosext {

void Machine::Reset() {
    files.Reset();
    blocks.Reset();
    cursorRow = cursorColumn = cursorPage = 0;
    ClearCalls();
}

void Machine::ClearCalls() {
    calls.clear();
    droppedCalls = 0;
}

void Machine::Serve(uint8_t interrupt, Registers& r, uint32_t eip) {
    DosServiceCall call;
    call.interrupt = interrupt;
    call.eax = r.eax;
    call.ebx = r.ebx;
    call.ecx = r.ecx;
    call.edx = r.edx;
    call.esi = r.esi;
    switch (interrupt) {
        case kDosInterrupt:
            ServeDos(r, eip);
            break;
        case kVideoInterrupt:
            ServeVideo(r, eip);
            break;
        case kExtenderInterrupt:
            ServeExtender(r);
            break;
        default:
            Fatal("interrupt not served by the DOS-extender stand-in", eip);
    }
    call.resultEax = r.eax;
    call.resultEdx = r.edx;
    call.resultEsi = r.esi;
    call.carry = r.carry;
    if (calls.size() < kCallLogLimit) {
        calls.push_back(call);
    } else {
        ++droppedCalls;
    }
}

void Machine::ServeDos(Registers& r, uint32_t eip) {
    switch (r.Ah()) {
        case kDisplayString:
            return DisplayString(r, eip);
        case kCreateFile:
            return files.Create(r, eip);
        case kOpenFile:
            return files.Open(r, eip);
        case kCloseFile:
            return files.Close(r);
        case kReadFile:
            return files.Read(r, eip);
        case kWriteFile:
            return files.Write(r, eip);
        case kMoveFilePointer:
            return files.Seek(r);
        default:
            return r.Fail(kErrorInvalidFunction);
    }
}

// 02h: BH = page, DH = row, DL = column; flags as they were. The video BIOS has no way to
// report an unknown function, so one stops the process.
void Machine::ServeVideo(Registers& r, uint32_t eip) {
    if (r.Ah() != kSetCursorPosition) {
        char what[64];
        snprintf(what, sizeof what, "int 10h function %02Xh is not served", r.Ah());
        Fatal(what, eip);
    }
    cursorPage = static_cast<uint8_t>(r.ebx >> 8);  // BH
    cursorRow = static_cast<uint8_t>(r.edx >> 8);   // DH
    cursorColumn = static_cast<uint8_t>(r.edx);     // DL
}

void Machine::ServeExtender(Registers& r) {
    switch (r.Ax()) {
        case kAllocateBlock:
            return blocks.Allocate(r);
        case kReleaseBlock:
            return blocks.Release(r);
        default:
            return r.Fail(kErrorUnsupportedFunction);
    }
}

// 09h: DS:EDX = text ending in "$", written to the console without the "$". AL = "$".
// The "$" is looked for a page at a time, each page first proved readable, so that a text
// that runs into memory the caller cannot reach stops the process before anything is printed,
// as a bad pointer of the file functions does, instead of faulting inside the stand-in.
void Machine::DisplayString(Registers& r, uint32_t eip) {
    const char* text = reinterpret_cast<const char*>(r.edx);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    std::size_t length = 0;
    for (;;) {
        const char* here = text + length;
        if (!probe_.Readable(here)) Fatal("int 21h function 09h: text not readable", eip);
        const std::size_t inPage = static_cast<std::size_t>(
            page - reinterpret_cast<uintptr_t>(here) % page);
        const void* end = std::memchr(here, kStringEnd, inPage);
        if (end != nullptr) {
            length += static_cast<std::size_t>(static_cast<const char*>(end) - here);
            break;
        }
        length += inPage;
    }
    WriteConsole(text, length);
    r.eax = (r.eax & 0xFFFFFF00u) | static_cast<uint8_t>(kStringEnd);  // flags as they were
}

void Machine::WriteConsole(const char* text, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = write(files.ConsoleFd(), text + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;  // function 09h reports nothing; the text is lost
        done += static_cast<std::size_t>(put);
    }
}

ReadProbe::~ReadProbe() {
    if (pipe_[0] >= 0) close(pipe_[0]);
    if (pipe_[1] >= 0) close(pipe_[1]);
}

bool ReadProbe::Readable(const void* address) {
    if (pipe_[0] < 0 && pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return true;  // no way to tell: let the access show it
    }
    ssize_t put;
    do put = write(pipe_[1], address, 1);
    while (put < 0 && errno == EINTR);
    if (put != 1) return false;
    char byte;
    while (read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return true;
}

[[noreturn]] void Fatal(const char* what, uint32_t eip) {
    faults::StopWith(SIGABRT, "pxhost DOS-extender stand-in: %s (EIP 0x%08x)\n", what, eip);
}

}  // namespace dosext
}  // namespace pxhost
