// What ends the process when DLL code goes wrong in a way that no host can return from: a
// fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, a stack overflow), a call of an
// unbound import, a DOS-extender service that cannot be performed, a callee that broke a
// callee-saved register, a call that does not return in time. Each is one message on standard
// error that names what happened and where (EIP), then the end of the process.
#pragma once

namespace pxhost {

// Installs the fault handlers once per process and an alternate signal stack for the calling
// thread, so that even a stack overflow is reported. Module::Load and CallStdcall do this
// themselves; a host calls it only to be covered earlier.
void InstallFaultHandlers();

// How a stop ends the process after its message: 0 (the default) by the signal itself
// (SIGSEGV for a fault, SIGABRT for an unbound import or a refused service, SIGALRM for a
// timeout), any other value by exiting with that status. pxhost uses 3.
void SetStopExitStatus(int status);

// The longest that the outermost CallStdcall of the process may run, in seconds; 0 (the
// default) for no limit. A call that takes longer stops the process.
void SetCallTimeout(unsigned seconds);

}  // namespace pxhost
