/*
 * Picks the folder to take pixlet.dll from: the program's own folder, or ../lib/pixlet relative to
 * it.
 */
#include "platform.h"

namespace pxtool {

std::string InstalledDllDir() {
    const std::string self = SelfPath();
    const std::size_t slash = self.find_last_of(kPathSeparator);
    const std::string bin = slash == std::string::npos ? "." : self.substr(0, slash);
    const std::string installed = bin + kPathSeparator + ".." + kPathSeparator + "lib" +
                                  kPathSeparator + "pixlet";
    const std::string dll = std::string(1, kPathSeparator) + "pixlet.dll";
    // The program's folder wins if it holds the DLL, and is also returned when neither does.
    if (PathExists(bin + dll) || !PathExists(installed + dll)) return bin;
    return ResolvedPath(installed);
}

}  // namespace pxtool
