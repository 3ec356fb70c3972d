// Confinement of a process that runs DLL code: the kernel's own mechanisms, applied by the
// process to itself before its first call into a DLL and before it starts any thread. Once
// applied they hold for the rest of the process and every process it starts; nothing undoes
// them.
//
// - File access (Landlock): the files named readable may be opened for reading, the files
//   named writable for writing (and truncating, on kernels that control truncation), and no
//   other file or folder may be opened, created, removed, renamed or linked. Descriptors
//   opened before the restriction keep working.
// - System calls (seccomp): every call made through another architecture's entry (an i386
//   process can switch to 64-bit code) is refused, and so are starting programs (execve,
//   execveat), sockets (socket, socketcall), ptrace and reading or writing another process's
//   memory (process_vm_readv, process_vm_writev). The process can gain no privilege
//   (no_new_privs). A refused call returns its error (EPERM) to the caller; nothing is killed.
//
// Both bind the system calls of the host's own code, of DLL code calling `int 0x80` itself
// and of the DOS-extender stand-in serving a DLL alike: the kernel sees one process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxhost {

// The Landlock ABI version that the running kernel offers, 0 when it offers none (too old, or
// Landlock not enabled at boot).
int LandlockAbi();

// The first Landlock ABI that controls truncation (Linux 6.2): below it a file opened for
// writing under the restriction can still be truncated through its path.
constexpr int kLandlockTruncateAbi = 3;

struct FileAccess {
    std::vector<std::string> readable;  // may be opened for reading
    std::vector<std::string> writable;  // may be opened for reading, writing and truncation
};

// What a confinement put in force.
struct Confinement {
    int landlockAbi = 0;           // the ABI the file restriction used; 0: none in force
    bool truncateControl = false;  // the restriction covers truncation
    bool callsRefused = false;     // the system-call filter is in force
};

// What a file restriction with Landlock ABI `abi` asks the kernel for: every file right the ABI
// knows is handled (so whatever no rule grants is refused), with the network rights from ABI 4
// and the scopes from ABI 6; a readable file is granted `readable`, a writable one `writable`.
// All zero for ABI 0.
struct LandlockRights {
    uint64_t handledFs = 0;
    uint64_t handledNet = 0;
    uint64_t scoped = 0;
    uint64_t readable = 0;
    uint64_t writable = 0;
};
LandlockRights LandlockRightsFor(int abi);

// Restricts the calling process's file access to `access` with Landlock ABI `abi`: the one the
// kernel offers (LandlockAbi()), or an older one, which a kernel honours as that ABI defines it.
// A readable file that does not exist or is no regular file (a folder, whose right would reach
// everything beneath it, a FIFO, a device) gets no rule, so opening it fails or is refused; a
// writable one must exist and be a regular file. Returns false with the reason when a step
// fails; with `abi` 0 it returns true and restricts nothing.
bool RestrictFileAccess(const FileAccess& access, int abi, std::string& error);

// Installs the system-call filter above and sets no_new_privs. False with the reason when
// the kernel refuses it.
bool RefuseDangerousCalls(std::string& error);

// Both of the above, the file restriction with ABI `abi` (0: none). False with the reason when
// a mechanism could not be applied; `applied` says what is in force either way. A host that
// must not run without the file restriction checks `applied.landlockAbi`.
bool Confine(const FileAccess& access, int abi, Confinement& applied, std::string& error);

// What a host tells its user about a confinement with ABI `abi` the first time this process
// asks with an ABI that lacks something: no file restriction at all (0), or no control of
// truncation (1 and 2). Empty for ABI 3 or later, and for every later call.
std::string WeakConfinementWarningOnce(int abi);

}  // namespace pxhost
