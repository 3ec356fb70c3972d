/* The calls whose results depend on no platform, common to all three libraries. None reads an
 * argument unless said, none writes memory unless said, none writes the last-error word.
 * Each keeps its own parameter list so that it removes exactly its Windows argument bytes. */
#include "common/subst.h"

namespace {
constexpr uint32_t kVersion = 0x104;  // 4.1, build 0, Windows NT family
constexpr uint32_t kAnsiCodePage = 1252;
constexpr uint32_t kOemCodePage = 437;
constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;
constexpr uint32_t kFileTypeUnknown = 0;
constexpr uint32_t kModuleNameLimit = subst::kIdentityLength + 1;  // letters and terminator
}  // namespace

/* Version and code pages. */
SUBST_API uint32_t SUBST_CALL GetVersion() { return kVersion; }
SUBST_API uint32_t SUBST_CALL GetACP() { return kAnsiCodePage; }
SUBST_API uint32_t SUBST_CALL GetOEMCP() { return kOemCodePage; }
SUBST_API int32_t SUBST_CALL GetCPInfo(uint32_t, void*) { return 0; }

/* Command line and environment: all three views are the identity string. */
SUBST_API char* SUBST_CALL GetCommandLineA() { return subst::IdentityString(); }
SUBST_API char* SUBST_CALL GetEnvironmentStrings() { return subst::IdentityString(); }
SUBST_API void* SUBST_CALL GetEnvironmentStringsW() { return subst::IdentityString(); }
SUBST_API int32_t SUBST_CALL FreeEnvironmentStringsA(char*) { return 0; }
SUBST_API int32_t SUBST_CALL FreeEnvironmentStringsW(void*) { return 0; }

/* Copies min(nSize, 14) bytes of the identity string and its terminator; no terminator when
 * the buffer is shorter than 14 bytes. Returns the number of letters copied. */
SUBST_API uint32_t SUBST_CALL GetModuleFileNameA(void* /*hModule*/, char* lpFilename,
                                                 uint32_t nSize) {
    const uint32_t count = nSize < kModuleNameLimit ? nSize : kModuleNameLimit;
    const char* identity = subst::IdentityString();
    for (uint32_t i = 0; i < count; ++i) lpFilename[i] = identity[i];
    return count < subst::kIdentityLength ? count : subst::kIdentityLength;
}

/* Clears cb, lpReserved, lpDesktop and lpTitle; the rest of the record keeps its bytes. */
SUBST_API void SUBST_CALL GetStartupInfoA(uint32_t* lpStartupInfo) {
    lpStartupInfo[0] = 0;
    lpStartupInfo[1] = 0;
    lpStartupInfo[2] = 0;
    lpStartupInfo[3] = 0;
}

/* Handles and processes. */
SUBST_API uint32_t SUBST_CALL GetStdHandle(uint32_t) { return subst::kInvalidHandle; }
SUBST_API uint32_t SUBST_CALL GetFileType(uint32_t) { return kFileTypeUnknown; }
SUBST_API uint32_t SUBST_CALL SetHandleCount(uint32_t uNumber) { return uNumber; }
SUBST_API uint32_t SUBST_CALL GetCurrentProcess() { return 0; }
SUBST_API uint32_t SUBST_CALL GetCurrentThreadId() { return 0; }
SUBST_API int32_t SUBST_CALL TerminateProcess(uint32_t, uint32_t) { return 0; }

/* Modules: nothing is loaded or looked up. */
SUBST_API void* SUBST_CALL GetProcAddress(void*, const char*) { return 0; }
SUBST_API void* SUBST_CALL LoadLibraryA(const char*) { return 0; }
SUBST_API void* SUBST_CALL LoadLibraryEx(const void*, uint32_t, uint32_t) { return 0; }

/* Thread-local storage: no slot. */
SUBST_API uint32_t SUBST_CALL TlsAlloc() { return kTlsOutOfIndexes; }
SUBST_API int32_t SUBST_CALL TlsFree(uint32_t) { return 0; }
SUBST_API void* SUBST_CALL TlsGetValue(uint32_t) { return 0; }
SUBST_API int32_t SUBST_CALL TlsSetValue(uint32_t, void*) { return 0; }

/* Critical sections: the record is not touched and nothing is locked. */
SUBST_API void SUBST_CALL InitializeCriticalSection(void*) {}
SUBST_API void SUBST_CALL EnterCriticalSection(void*) {}
SUBST_API void SUBST_CALL LeaveCriticalSection(void*) {}
SUBST_API void SUBST_CALL DeleteCriticalSection(void*) {}

/* Heaps: none can be made, so nothing is allocated or freed. */
SUBST_API void* SUBST_CALL HeapCreate(uint32_t, uint32_t, uint32_t) { return 0; }
SUBST_API int32_t SUBST_CALL HeapDestroy(void*) { return 0; }
SUBST_API void* SUBST_CALL HeapAlloc(void*, uint32_t, uint32_t) { return 0; }
SUBST_API void* SUBST_CALL HeapReAlloc(void*, uint32_t, void*, uint32_t) { return 0; }
SUBST_API int32_t SUBST_CALL HeapFree(void*, uint32_t, void*) { return 0; }

/* Character conversions and classification: no characters, output buffers not written. */
SUBST_API int32_t SUBST_CALL LCMapStringA(uint32_t, uint32_t, const char*, int32_t, char*,
                                          int32_t) {
    return 0;
}
SUBST_API int32_t SUBST_CALL LCMapStringW(uint32_t, uint32_t, const void*, int32_t, void*,
                                          int32_t) {
    return 0;
}
SUBST_API int32_t SUBST_CALL MultiByteToWideChar(uint32_t, uint32_t, const char*, int32_t, void*,
                                                 int32_t) {
    return 0;
}
SUBST_API int32_t SUBST_CALL WideCharToMultiByte(uint32_t, uint32_t, const void*, int32_t, char*,
                                                 int32_t, const char*, int32_t*) {
    return 0;
}
SUBST_API int32_t SUBST_CALL GetStringTypeA(uint32_t, uint32_t, const char*, int32_t, uint16_t*) {
    return 0;
}
SUBST_API int32_t SUBST_CALL GetStringTypeW(uint32_t, const void*, int32_t, uint16_t*) { return 0; }

/* Nothing is unwound; the call returns with its 16 argument bytes removed. */
SUBST_API void SUBST_CALL RtlUnwind(void*, void*, void*, void*) {}
