// The import slots of a module loaded by Windows (or Wine), for tests that put their own
// functions between a DLL and its kernel library: every slot the loader filled, with the
// module and function it was bound to, and a patch that points one slot elsewhere.
// Windows only.
#ifndef PIXLET_TESTS_SUPPORT_IMPORT_SLOTS_H
#define PIXLET_TESTS_SUPPORT_IMPORT_SLOTS_H

#include <windows.h>

#include <stdint.h>

#include <vector>

namespace pixtest {

struct ImportSlot {
    const char* dll;   // as the import descriptor names it
    const char* name;  // NULL for an import by ordinal
    DWORD* slot;       // the entry of the import address table
};

// Every slot of every import descriptor whose names the module keeps (OriginalFirstThunk).
inline std::vector<ImportSlot> ImportSlots(HMODULE module) {
    std::vector<ImportSlot> slots;
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return slots;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (d->OriginalFirstThunk == 0) continue;  // no names to match against
        const auto* names = reinterpret_cast<const DWORD*>(base + d->OriginalFirstThunk);
        auto* iat = reinterpret_cast<DWORD*>(base + d->FirstThunk);
        for (size_t k = 0; names[k] != 0; ++k) {
            ImportSlot s;
            s.dll = reinterpret_cast<const char*>(base + d->Name);
            s.name =
                IMAGE_SNAP_BY_ORDINAL32(names[k])
                    ? nullptr
                    : reinterpret_cast<const char*>(
                          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[k])->Name);
            s.slot = &iat[k];
            slots.push_back(s);
        }
    }
    return slots;
}

// Points `slot` at `target`; returns what it pointed at, or NULL when the page cannot be
// made writable.
inline void* PatchSlot(DWORD* slot, void* target) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return nullptr;
    void* previous = reinterpret_cast<void*>(static_cast<uintptr_t>(*slot));
    *slot = static_cast<DWORD>(reinterpret_cast<uintptr_t>(target));
    VirtualProtect(slot, sizeof *slot, old, &old);
    return previous;
}

}  // namespace pixtest

#endif  // PIXLET_TESTS_SUPPORT_IMPORT_SLOTS_H
