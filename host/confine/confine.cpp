// The whole confinement: the file restriction, then the system-call filter.
#include "pxhost/confine.h"

namespace pxhost {

bool Confine(const FileAccess& access, Confinement& applied, std::string& error) {
    applied = Confinement{};
    int abi = 0;
    if (!RestrictFileAccess(access, abi, error)) return false;
    applied.landlockAbi = abi;
    applied.truncateControl = abi >= kLandlockTruncateAbi;
    if (!RefuseDangerousCalls(error)) return false;
    applied.callsRefused = true;
    return true;
}

}  // namespace pxhost
