// The whole confinement: the file restriction, then the system-call filter; and the warning
// when the kernel's file restriction falls short.
#include "pxhost/confine.h"

namespace pxhost {

bool Confine(const FileAccess& access, int abi, Confinement& applied, std::string& error) {
    applied = Confinement{};
    if (!RestrictFileAccess(access, abi, error)) return false;
    applied.landlockAbi = abi > 0 ? abi : 0;
    applied.truncateControl = abi >= kLandlockTruncateAbi;
    if (!RefuseDangerousCalls(error)) return false;
    applied.callsRefused = true;
    return true;
}

std::string WeakConfinementWarningOnce(int abi) {
    static bool warned = false;
    if (warned || abi >= kLandlockTruncateAbi) return std::string();
    warned = true;
    if (abi <= 0)
        return "this kernel offers no Landlock: the plug-in can open every file you can (its "
               "system calls are still filtered)";
    return "this kernel's Landlock (ABI " + std::to_string(abi) +
           ") does not control truncation: the plug-in can empty the files it may read (Linux "
           "6.2 or later controls it)";
}

}  // namespace pxhost
