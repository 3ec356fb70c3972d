// Calls into DLL code by the stdcall convention, with the stack, the callee-saved registers
// and the machine state of machine_state.h checked on the way back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "pxhost/machine_state.h"

namespace pxhost {

// The registers that every i386 calling convention makes the callee preserve, as bits.
enum SavedRegister : uint32_t { kEbx = 1, kEsi = 2, kEdi = 4, kEbp = 8 };
// "EBX, EDI" for kEbx | kEdi; empty for 0.
std::string SavedRegisterNames(uint32_t registers);

// Result of a stack-checked stdcall call.
struct CallResult {
    uint32_t eax = 0;
    int32_t bytesRemoved = 0;  // how far the callee moved the stack pointer on return
    bool balanced = false;     // bytesRemoved == 4 * argument count
    // Callee-saved registers that the callee left changed (SavedRegister bits). The caller's
    // values are back in them when CallStdcall returns.
    uint32_t brokenRegisters = 0;
    // Parts of the machine state (machine_state.h) that the callee left broken, as
    // BrokenState bits; `stateBefore` is the caller's, which it has back when CallStdcall
    // returns, `stateLeft` what the callee left. A callee that returns a value on the x87
    // stack counts as leaving it there.
    uint32_t brokenState = 0;
    MachineState stateBefore, stateLeft;
};

// Calls `fn` with `count` 32-bit arguments (args[0] first, pushed last) by the stdcall
// convention and checks that it removed exactly 4 * count bytes and kept the callee-saved
// registers and the machine state of machine_state.h. Whatever the callee did to the stack
// pointer, those registers and that state, the caller's come back intact: they are kept where
// the callee cannot reach them.
CallResult CallStdcall(const void* fn, const uint32_t* args, std::size_t count);

// One 32-bit argument word: a pointer (data or function) is passed as its address, an integer
// or enumeration as its value cut to 32 bits, nullptr as 0.
template <typename T>
uint32_t ArgumentWord(T value) {
    if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                      "a stdcall argument is a pointer, an integer or an enumeration");
        static_assert(sizeof(T) <= 4, "a stdcall argument word holds at most 32 bits");
        return static_cast<uint32_t>(value);
    }
}

// Call(fn, "in.bmp", &image), Call(fn, option, 1): pointers and integers alike.
template <typename... A>
CallResult Call(const void* fn, A... a) {
    const uint32_t args[] = {ArgumentWord(a)..., 0u};
    return CallStdcall(fn, args, sizeof...(A));
}

// Argument byte count that a decorated stdcall name promises ("_Name@8" or "Name@8" gives 8),
// or -1 when the name carries none.
int StdcallArgumentBytes(const std::string& name);

}  // namespace pxhost
