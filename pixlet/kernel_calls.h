/* The six kernel-library calls the codec makes, each once: result type, name, parameters.
 * pixlet/kernel.h declares them from this list; the image checks of the build and the tests
 * take the names from it. Include it with PIXLET_KERNEL_CALL(result, name, parameters)
 * defined; the parameters use the types of pixlet/kernel.h. No include guard: each includer
 * expands the list its own way. */
// The parameter lists are macro arguments, which clang-format would read as expressions.
// clang-format off
PIXLET_KERNEL_CALL(HANDLE, CreateFileA,
                   (const char* fileName, DWORD desiredAccess, DWORD shareMode,
                    void* securityAttributes, DWORD creationDisposition,
                    DWORD flagsAndAttributes, HANDLE templateFile))
PIXLET_KERNEL_CALL(BOOL, ReadFile,
                   (HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                    void* overlapped))
PIXLET_KERNEL_CALL(BOOL, WriteFile,
                   (HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                    void* overlapped))
PIXLET_KERNEL_CALL(BOOL, CloseHandle, (HANDLE object))
PIXLET_KERNEL_CALL(HLOCAL, LocalAlloc, (UINT flags, SIZE_T bytes))
PIXLET_KERNEL_CALL(HLOCAL, LocalFree, (HLOCAL memory))
// clang-format on
