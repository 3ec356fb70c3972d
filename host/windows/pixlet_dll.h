// pixlet.dll loaded at run time, as a Windows host loads it: LoadLibraryA, then the four
// exports by their decorated names.
#ifndef PIXLET_HOST_WINDOWS_PIXLET_DLL_H
#define PIXLET_HOST_WINDOWS_PIXLET_DLL_H

#include <windows.h>

#include "pixlet.h"

struct PixletDll {
    HMODULE module = nullptr;
    LoadBMPProc load = nullptr;
    SaveBMPProc save = nullptr;
    FreeBMPProc free = nullptr;
    ConfigBMPProc config = nullptr;
};

// Loads the DLL at `path` and resolves the four exports. On failure returns false and leaves
// a one-line reason in `why`.
bool OpenPixletDll(const char* path, PixletDll* dll, char* why, size_t whySize);

#endif
