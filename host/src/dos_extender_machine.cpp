// Dispatch from an interrupt to its service, the console services (DOS 09h and video BIOS
// 02h), and the call log.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dos_extender_machine.h"

namespace pxhost {
namespace dosext {

void Machine::Reset() {
    files.Reset();
    blocks.Reset();
    cursorRow = cursorColumn = cursorPage = 0;
    calls.clear();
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
    case kDosInterrupt: ServeDos(r, eip); break;
    case kVideoInterrupt: ServeVideo(r, eip); break;
    case kExtenderInterrupt: ServeExtender(r); break;
    default: Fatal("interrupt not served by the DOS-extender stand-in", eip);
    }
    call.resultEax = r.eax;
    call.resultEdx = r.edx;
    call.resultEsi = r.esi;
    call.carry = r.carry;
    calls.push_back(call);
}

void Machine::ServeDos(Registers& r, uint32_t eip) {
    switch (r.Ah()) {
    case kDisplayString: return DisplayString(r);
    case kCreateFile: return files.Create(r, eip);
    case kOpenFile: return files.Open(r, eip);
    case kCloseFile: return files.Close(r);
    case kReadFile: return files.Read(r, eip);
    case kWriteFile: return files.Write(r, eip);
    case kMoveFilePointer: return files.Seek(r);
    default: return r.Fail(kErrorInvalidFunction);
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
    cursorPage = static_cast<uint8_t>(r.ebx >> 8);   // BH
    cursorRow = static_cast<uint8_t>(r.edx >> 8);    // DH
    cursorColumn = static_cast<uint8_t>(r.edx);      // DL
}

void Machine::ServeExtender(Registers& r) {
    switch (r.Ax()) {
    case kAllocateBlock: return blocks.Allocate(r);
    case kReleaseBlock: return blocks.Release(r);
    default: return r.Fail(kErrorUnsupportedFunction);
    }
}

// 09h: DS:EDX = text ending in "$", written to the console without the "$". AL = "$".
void Machine::DisplayString(Registers& r) {
    const char* text = reinterpret_cast<const char*>(r.edx);
    std::size_t length = 0;
    while (text[length] != kStringEnd) ++length;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = write(files.ConsoleFd(), text + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;  // function 09h reports nothing; the text is lost
        done += static_cast<std::size_t>(put);
    }
    r.eax = (r.eax & 0xFFFFFF00u) | static_cast<uint8_t>(kStringEnd);  // flags as they were
}

[[noreturn]] void Fatal(const char* what, uint32_t eip) {
    char message[160];
    const int length = snprintf(message, sizeof message,
                                "pxhost DOS-extender stand-in: %s (EIP 0x%08x)\n", what, eip);
    if (length > 0) {
        const ssize_t ignored = write(2, message, static_cast<std::size_t>(length));
        (void)ignored;
    }
    abort();
}

}  // namespace dosext
}  // namespace pxhost
