/* Fixture importer: calls fxlib.dll by name, by ordinal, and one name it lacks. */
#include <stdint.h>

__declspec(dllimport) int32_t __stdcall FxAdd(int32_t a, int32_t b);
__declspec(dllimport) int32_t __stdcall FxSecret(void);
__declspec(dllimport) int32_t __stdcall FxMissing(void);

int __stdcall UserEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason == 1 ? 7 : 0;
}

int32_t __stdcall UseAdd(int32_t a, int32_t b) { return FxAdd(a, b) * 2; }
int32_t __stdcall UseSecret(void) { return FxSecret(); }
int32_t __stdcall UseMissing(void) { return FxMissing(); }
