// The standard handles and the runtime's message output. At start-up the runtime takes the
// three standard handles, from the handle table that a parent runtime passes in the start-up
// information or else from the kernel library, and notes what kind of file each is. Messages
// go to the standard error handle; without one they go to the debugger's output routine,
// looked up at run time so that the plug-in imports nothing a substitute lacks.
#include "kernel.h"
#include "runtime.h"

namespace runtime {
namespace {

// The inherited handle table in STARTUPINFOA.lpReserved2: a 32-bit count, then one flag byte
// per descriptor, then one 32-bit handle per descriptor.
constexpr uint32_t kInheritCountBytes = 4;
constexpr uint8_t kInheritOpen = 0x01;
constexpr uint32_t kRequestedHandles = 20;

struct Slot {
    void* handle;
    uint32_t fileType;
};
Slot slots[kStdSlots];

typedef void(__stdcall* DebugOutputRoutine)(const char* text);
DebugOutputRoutine debugOutput;
bool debugOutputLooked;

bool Usable(void* handle) {
    return handle && handle != reinterpret_cast<void*>(static_cast<uintptr_t>(-1));
}

uint32_t ReadLittle32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void TakeInheritedHandles(const StartupInfo& info) {
    if (!info.lpReserved2 || info.cbReserved2 < kInheritCountBytes) return;
    const uint32_t count = ReadLittle32(info.lpReserved2);
    // Each descriptor takes a flag byte and a 4-byte handle after the count.
    const uint32_t fits = (info.cbReserved2 - kInheritCountBytes) / 5;
    if (count > fits) return;  // a table that claims more than it holds is ignored whole
    const uint8_t* flags = info.lpReserved2 + kInheritCountBytes;
    const uint8_t* handles = flags + count;
    for (uint32_t fd = 0; fd < kStdSlots && fd < count; ++fd) {
        if (!(flags[fd] & kInheritOpen)) continue;
        void* handle = reinterpret_cast<void*>(
            static_cast<uintptr_t>(ReadLittle32(handles + 4 * fd)));
        if (Usable(handle)) slots[fd].handle = handle;
    }
}

DebugOutputRoutine LookUpDebugOutput() {
    if (!debugOutputLooked) {
        debugOutputLooked = true;
        if (void* kernel = LoadLibraryA("kernel32.dll"))
            debugOutput = reinterpret_cast<DebugOutputRoutine>(
                GetProcAddress(kernel, "OutputDebugStringA"));
    }
    return debugOutput;
}

}  // namespace

void HandlesStartUp() {
    for (Slot& slot : slots) slot = Slot{nullptr, kFileTypeUnknown};
    StartupInfo info;
    FillBytes(&info, 0, sizeof info);
    info.cb = sizeof info;
    GetStartupInfoA(&info);
    TakeInheritedHandles(info);
    static const uint32_t kStdIds[kStdSlots] = {kStdInputHandle, kStdOutputHandle, kStdErrorHandle};
    for (uint32_t fd = 0; fd < kStdSlots; ++fd) {
        if (!slots[fd].handle) {
            void* handle = GetStdHandle(kStdIds[fd]);
            if (Usable(handle)) slots[fd].handle = handle;
        }
        // A handle whose kind the kernel cannot tell is not one the runtime writes to.
        if (slots[fd].handle) {
            slots[fd].fileType = GetFileType(slots[fd].handle);
            if (slots[fd].fileType == kFileTypeUnknown) slots[fd].handle = nullptr;
        }
    }
    SetHandleCount(kRequestedHandles);
}

void HandlesShutDown() {
    for (Slot& slot : slots) slot = Slot{nullptr, kFileTypeUnknown};
}

void* StdHandle(StdSlot slot) { return slots[slot].handle; }
uint32_t StdFileType(StdSlot slot) { return slots[slot].fileType; }

// Messages are short; one that does not fit is cut.
MessageRoute WriteMessage(const char* text, uint32_t length) {
    constexpr uint32_t kMaxMessage = 511;
    static char buffer[kMaxMessage + 1];
    if (length > kMaxMessage) length = kMaxMessage;
    Lock(kLockOutput);
    MessageRoute route = kRouteNone;
    if (void* handle = slots[kStdErr].handle) {
        uint32_t bytes = length;
        const char* out = text;
        if (slots[kStdErr].fileType == kFileTypeChar) {
            bytes = ToConsoleCodePage(text, length, buffer, kMaxMessage);
            out = buffer;
        }
        DWORD written = 0;
        if (WriteFile(handle, out, bytes, &written, nullptr) && written == bytes)
            route = kRouteStdError;
    }
    if (route == kRouteNone) {
        if (DebugOutputRoutine output = LookUpDebugOutput()) {
            CopyBytes(buffer, text, length);
            buffer[length] = 0;
            output(buffer);
            route = kRouteDebugger;
        }
    }
    Unlock(kLockOutput);
    return route;
}

}  // namespace runtime
