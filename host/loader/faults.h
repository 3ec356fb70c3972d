// The library's side of the fault handlers: how the DOS-extender stand-in takes part in a
// SIGSEGV, the one way to stop the process, and the call timer.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace pxhost {
namespace faults {

// The stand-in's part in a SIGSEGV. `serve` returns true when it performed an interrupt
// service and the faulting code may resume; `describe` writes what the stand-in knows about a
// fault it did not serve (an address in a guard page, a fault inside a service) and returns
// the length written, 0 when it knows nothing.
using ServeHook = bool (*)(siginfo_t* info, void* context);
using DescribeHook = int (*)(uint32_t eip, uint32_t address, char* text, std::size_t size);
void SetDosExtenderHooks(ServeHook serve, DescribeHook describe);

// Writes `message` to standard error and ends the process as SetStopExitStatus chose. Safe
// inside a signal handler.
[[noreturn]] void Stop(int signal, const char* message);
// Ends the process by `signal` itself: its default action, unblocked, then raised; exit
// status 128 + signal for a signal whose default action does not end a process. Safe inside a
// signal handler.
[[noreturn]] void DieBySignal(int signal);
// printf-style; the text is cut at 512 bytes.
[[noreturn]] void StopWith(int signal, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The vector of the DOS-extender interrupt (21h, 10h or 31h) whose `int` raised this
// SIGSEGV, or 0 when the fault is something else.
uint8_t RaisedInterrupt(const siginfo_t* info, const mcontext_t& mc);

void EnsureAltStack();  // for the calling thread

// Around every CallStdcall: the outermost call of the process arms the timer, and its return
// disarms it.
void EnterCall();
void LeaveCall();

}  // namespace faults
}  // namespace pxhost
