/*
 * Loads the DLL, then looks up its four exports through Resolve, which writes the reason when a
 * name is missing. The table is usable only when OpenPixletDll returns true.
 */
#include "pixlet_dll.h"

#include <stdio.h>

namespace {

FARPROC Resolve(HMODULE module, const char* name, char* why, size_t whySize) {
    FARPROC proc = GetProcAddress(module, name);
    if (!proc) snprintf(why, whySize, "pixlet.dll has no export %s", name);
    return proc;
}

}  // namespace

bool OpenPixletDll(const char* path, PixletDll* dll, char* why, size_t whySize) {
    dll->module = LoadLibraryA(path);
    if (!dll->module) {
        snprintf(why, whySize, "LoadLibraryA(%s) failed, error %lu", path, GetLastError());
        return false;
    }
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types.
    dll->load = reinterpret_cast<LoadBMPProc>(
        reinterpret_cast<void*>(Resolve(dll->module, PIXLET_EXPORT_LOADBMP, why, whySize)));
    dll->save = reinterpret_cast<SaveBMPProc>(
        reinterpret_cast<void*>(Resolve(dll->module, PIXLET_EXPORT_SAVEBMP, why, whySize)));
    dll->free = reinterpret_cast<FreeBMPProc>(
        reinterpret_cast<void*>(Resolve(dll->module, PIXLET_EXPORT_FREEBMP, why, whySize)));
    dll->config = reinterpret_cast<ConfigBMPProc>(
        reinterpret_cast<void*>(Resolve(dll->module, PIXLET_EXPORT_CONFIGBMP, why, whySize)));
    // All four lookups have run by now, so with several exports missing, why names the last one.
    return dll->load && dll->save && dll->free && dll->config;
}
