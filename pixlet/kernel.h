/* The platform seam of the codec: the six kernel-library calls it makes (listed in
 * kernel_calls.h), with their Windows signatures. In the DLL they are imports from KERNEL32.dll
 * (stdcall); in the native build a stand-in under pixlet/native/ provides them as ordinary
 * functions. Nothing else in the codec touches the platform. */
#ifndef PIXLET_KERNEL_H
#define PIXLET_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define KERNEL_IMPORT extern "C" __declspec(dllimport)
#  define WINAPI __stdcall
typedef unsigned long DWORD;
#else
#  define KERNEL_IMPORT extern "C"
#  define WINAPI
typedef uint32_t DWORD;
#endif

typedef int BOOL;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef size_t SIZE_T;

enum : DWORD {
    GENERIC_READ = 0x80000000u,
    GENERIC_WRITE = 0x40000000u,
    CREATE_ALWAYS = 2,
    OPEN_EXISTING = 3,
    FILE_ATTRIBUTE_NORMAL = 0x00000080u,
    FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u,
};

enum : UINT {
    LMEM_FIXED = 0x00,
    LMEM_ZEROINIT = 0x40,
};

/* All bits set: the failure result of CreateFileA. */
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define PIXLET_KERNEL_CALL(result, name, parameters) KERNEL_IMPORT result WINAPI name parameters;
#include "kernel_calls.h"
#undef PIXLET_KERNEL_CALL

#endif /* PIXLET_KERNEL_H */
