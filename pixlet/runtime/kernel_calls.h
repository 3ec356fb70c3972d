/* Every kernel-library call of the plug-in's runtime, each once: result type, name,
 * parameters. pixlet/runtime/kernel.h declares them from this list; the image checks of the
 * build and the tests take the names from it. Include it with
 *   RUNTIME_KERNEL_CALL(result, name, parameters)  a call only the runtime makes
 *   RUNTIME_CODEC_CALL(name)                       a call the codec makes too, declared in
 *                                                  pixlet/kernel_calls.h
 * defined. No include guard: each includer expands the list its own way. */
// The parameter lists are macro arguments, which clang-format would read as expressions.
// clang-format off
RUNTIME_KERNEL_CALL(uint32_t, GetVersion, (void))
RUNTIME_KERNEL_CALL(void*, HeapCreate,
                    (uint32_t options, uint32_t initialSize, uint32_t maximumSize))
RUNTIME_KERNEL_CALL(void*, HeapAlloc, (void* heap, uint32_t flags, uint32_t bytes))
RUNTIME_KERNEL_CALL(void*, HeapReAlloc, (void* heap, uint32_t flags, void* block, uint32_t bytes))
RUNTIME_KERNEL_CALL(int, HeapFree, (void* heap, uint32_t flags, void* block))
RUNTIME_KERNEL_CALL(int, HeapDestroy, (void* heap))
RUNTIME_KERNEL_CALL(void*, VirtualAlloc,
                    (void* address, uint32_t size, uint32_t type, uint32_t protect))
RUNTIME_KERNEL_CALL(int, VirtualFree, (void* address, uint32_t size, uint32_t type))

RUNTIME_KERNEL_CALL(uint32_t, TlsAlloc, (void))
RUNTIME_KERNEL_CALL(void*, TlsGetValue, (uint32_t index))
RUNTIME_KERNEL_CALL(int, TlsSetValue, (uint32_t index, void* value))
RUNTIME_KERNEL_CALL(int, TlsFree, (uint32_t index))
RUNTIME_KERNEL_CALL(uint32_t, GetCurrentThreadId, (void))

RUNTIME_KERNEL_CALL(void, InitializeCriticalSection, (runtime::KernelLock* lock))
RUNTIME_KERNEL_CALL(void, EnterCriticalSection, (runtime::KernelLock* lock))
RUNTIME_KERNEL_CALL(void, LeaveCriticalSection, (runtime::KernelLock* lock))
RUNTIME_KERNEL_CALL(void, DeleteCriticalSection, (runtime::KernelLock* lock))

RUNTIME_KERNEL_CALL(char*, GetCommandLineA, (void))
RUNTIME_KERNEL_CALL(char*, GetEnvironmentStrings, (void))
RUNTIME_KERNEL_CALL(uint16_t*, GetEnvironmentStringsW, (void))
RUNTIME_KERNEL_CALL(int, FreeEnvironmentStringsA, (char* block))
RUNTIME_KERNEL_CALL(int, FreeEnvironmentStringsW, (uint16_t* block))
RUNTIME_KERNEL_CALL(uint32_t, GetModuleFileNameA, (void* module, char* fileName, uint32_t size))
RUNTIME_KERNEL_CALL(void, GetStartupInfoA, (runtime::StartupInfo* info))

RUNTIME_KERNEL_CALL(void*, GetStdHandle, (uint32_t which))
RUNTIME_KERNEL_CALL(uint32_t, GetFileType, (void* handle))
RUNTIME_KERNEL_CALL(uint32_t, SetHandleCount, (uint32_t count))
RUNTIME_CODEC_CALL(WriteFile)

RUNTIME_KERNEL_CALL(uint32_t, GetACP, (void))
RUNTIME_KERNEL_CALL(uint32_t, GetOEMCP, (void))
RUNTIME_KERNEL_CALL(int, GetCPInfo, (uint32_t codePage, runtime::CodePageInfo* info))
RUNTIME_KERNEL_CALL(int, GetStringTypeA,
                    (uint32_t locale, uint32_t infoType, const char* source, int count,
                     uint16_t* types))
RUNTIME_KERNEL_CALL(int, GetStringTypeW,
                    (uint32_t infoType, const uint16_t* source, int count, uint16_t* types))
RUNTIME_KERNEL_CALL(int, LCMapStringA,
                    (uint32_t locale, uint32_t flags, const char* source, int sourceCount,
                     char* target, int targetCount))
RUNTIME_KERNEL_CALL(int, LCMapStringW,
                    (uint32_t locale, uint32_t flags, const uint16_t* source, int sourceCount,
                     uint16_t* target, int targetCount))
RUNTIME_KERNEL_CALL(int, MultiByteToWideChar,
                    (uint32_t codePage, uint32_t flags, const char* source, int sourceCount,
                     uint16_t* target, int targetCount))
RUNTIME_KERNEL_CALL(int, WideCharToMultiByte,
                    (uint32_t codePage, uint32_t flags, const uint16_t* source, int sourceCount,
                     char* target, int targetCount, const char* defaultChar, int* usedDefaultChar))

RUNTIME_KERNEL_CALL(void*, GetCurrentProcess, (void))
RUNTIME_KERNEL_CALL(int, TerminateProcess, (void* process, uint32_t exitCode))
RUNTIME_KERNEL_CALL(__attribute__((noreturn)) void, ExitProcess, (uint32_t exitCode))
RUNTIME_KERNEL_CALL(void, RtlUnwind,
                    (void* targetFrame, void* targetIp, runtime::ExceptionRecord* record,
                     void* returnValue))
RUNTIME_KERNEL_CALL(void*, LoadLibraryA, (const char* fileName))
RUNTIME_KERNEL_CALL(void*, GetProcAddress, (void* module, const char* procName))
// clang-format on
