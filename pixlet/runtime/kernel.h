// The kernel-library calls (listed in kernel_calls.h) and records that the plug-in's runtime
// uses, declared here so the runtime builds freestanding, without the platform's headers.
// Every call is imported by name from KERNEL32.dll; each record is laid out as the kernel
// library lays it out. The calls the codec makes too come with the codec's declarations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../kernel.h"

namespace runtime {

// CRITICAL_SECTION: opaque to the runtime, 24 bytes on i386.
struct KernelLock {
    void* debugInfo;
    int32_t lockCount;
    int32_t recursionCount;
    void* owningThread;
    void* lockSemaphore;
    uint32_t spinCount;
};
static_assert(sizeof(KernelLock) == 24, "CRITICAL_SECTION is 24 bytes");

// STARTUPINFOA.
struct StartupInfo {
    uint32_t cb;
    char* lpReserved;
    char* lpDesktop;
    char* lpTitle;
    uint32_t dwX, dwY, dwXSize, dwYSize;
    uint32_t dwXCountChars, dwYCountChars, dwFillAttribute;
    uint32_t dwFlags;
    uint16_t wShowWindow;
    uint16_t cbReserved2;
    uint8_t* lpReserved2;
    void* hStdInput;
    void* hStdOutput;
    void* hStdError;
};
static_assert(sizeof(StartupInfo) == 68, "STARTUPINFOA is 68 bytes");
static_assert(offsetof(StartupInfo, dwFlags) == 44, "dwFlags");
static_assert(offsetof(StartupInfo, cbReserved2) == 50, "cbReserved2");
static_assert(offsetof(StartupInfo, lpReserved2) == 52, "lpReserved2");
static_assert(offsetof(StartupInfo, hStdError) == 64, "hStdError");

// CPINFO.
struct CodePageInfo {
    uint32_t MaxCharSize;
    uint8_t DefaultChar[2];
    uint8_t LeadByte[12];  // pairs of first and last lead byte, ended by a pair of zeros
};
static_assert(sizeof(CodePageInfo) == 20, "CPINFO is 20 bytes");

// EXCEPTION_RECORD, the fields the runtime's handler reads.
struct ExceptionRecord {
    uint32_t ExceptionCode;
    uint32_t ExceptionFlags;
    ExceptionRecord* ExceptionRecordNext;
    void* ExceptionAddress;
    uint32_t NumberParameters;
    uintptr_t ExceptionInformation[15];
};
static_assert(sizeof(ExceptionRecord) == 80, "EXCEPTION_RECORD is 80 bytes");

// CONTEXT on i386, up to the integer and control registers that a handler changes.
struct ThreadContext {
    uint32_t ContextFlags;
    uint32_t Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
    uint8_t FloatSave[112];
    uint32_t SegGs, SegFs, SegEs, SegDs;
    uint32_t Edi, Esi, Ebx, Edx, Ecx, Eax;
    uint32_t Ebp, Eip, SegCs, EFlags, Esp, SegSs;
};
static_assert(offsetof(ThreadContext, Edi) == 156, "CONTEXT.Edi");
static_assert(offsetof(ThreadContext, Eax) == 176, "CONTEXT.Eax");
static_assert(offsetof(ThreadContext, Ebp) == 180, "CONTEXT.Ebp");
static_assert(offsetof(ThreadContext, Eip) == 184, "CONTEXT.Eip");
static_assert(offsetof(ThreadContext, Esp) == 196, "CONTEXT.Esp");

// Constants of the kernel library that the runtime passes or tests.
constexpr uint32_t kMemCommit = 0x1000, kMemReserve = 0x2000, kMemRelease = 0x8000;
constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;
constexpr uint32_t kStdInputHandle = static_cast<uint32_t>(-10);
constexpr uint32_t kStdOutputHandle = static_cast<uint32_t>(-11);
constexpr uint32_t kStdErrorHandle = static_cast<uint32_t>(-12);
constexpr uint32_t kFileTypeUnknown = 0, kFileTypeDisk = 1, kFileTypeChar = 2, kFileTypePipe = 3;
constexpr uint32_t kCodePageAnsi = 0;      // CP_ACP
constexpr uint32_t kMbPrecomposed = 0x01;  // MB_PRECOMPOSED
constexpr uint32_t kCharType1 = 0x01;      // CT_CTYPE1
constexpr uint32_t kLocaleSystemDefault = 0x0800;
constexpr uint32_t kMapLowercase = 0x100, kMapUppercase = 0x200;
constexpr uint32_t kExceptionUnwinding = 0x02, kExceptionExitUnwind = 0x04;
constexpr int kExceptionContinueExecution = 0, kExceptionContinueSearch = 1;

}  // namespace runtime

#define RUNTIME_KERNEL_CALL(result, name, parameters) \
  extern "C" __declspec(dllimport) __stdcall result name parameters;
#define RUNTIME_CODEC_CALL(name)
#include "kernel_calls.h"
#undef RUNTIME_KERNEL_CALL
#undef RUNTIME_CODEC_CALL
