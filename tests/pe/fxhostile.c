/* Fixture plug-in with pixlet's four decorated exports that misbehaves on purpose, chosen by
 * the file name handed to LoadBMP: it faults in each way a DLL can, runs off its stack, never
 * returns, breaks a callee-saved register, returns with the direction flag set, the x87 stack
 * full, another x87 control word or every SSE exception unmasked, raises a DOS service with a
 * bad pointer, or calls a kernel function with its arguments ending at the last byte of a
 * block. Its entry routine
 * removes 4 argument bytes instead of 12. Any other name sets status 1 (open failed). */
#include <stdint.h>

__declspec(dllimport) void* __stdcall LocalAlloc(uint32_t flags, uint32_t bytes);
__declspec(dllimport) void* __stdcall CreateFileA(const char* name, uint32_t access, uint32_t share,
                                                  void* security, uint32_t disposition,
                                                  uint32_t flags, void* templateFile);

enum { kSysGetpid = 20, kSysKill = 37, kSigbus = 7 };
enum {
    kBreakNone,
    kBreakEbx,
    kBreakEsi,
    kBreakEdi,
    kBreakEbp,
    kBreakDirection,
    kBreakX87Stack,
    kBreakX87Control,
    kBreakMxcsr
};

static int32_t dummy;
int32_t* dummyPointer = &dummy; /* a base relocation, so that the DLL can move */

__asm__(
    ".globl _HostileEntry@12\n"
    "_HostileEntry@12:\n"
    "    movl $1, %eax\n"
    "    ret $4\n");

static int Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

static int32_t Syscall2(int32_t nr, uint32_t a1, uint32_t a2) {
    int32_t result;
    __asm__ volatile("pushl %%ebx\n\tmovl %2, %%ebx\n\tint $0x80\n\tpopl %%ebx"
                     : "=a"(result)
                     : "0"(nr), "r"(a1), "c"(a2)
                     : "memory");
    return result;
}

/* Runs off the end of the stack: each call passes its own frame on, so none is the last. */
static __attribute__((noinline)) int Recurse(volatile char* previous) {
    volatile char frame[512];
    frame[0] = previous[0];
    if (previous == 0) return 0;
    return Recurse(frame) + frame[1];
}

/* CreateFileA with its seven argument words as the last 28 bytes of a 64 KiB block, which the
 * DOS-extender stand-in follows with a guard page when guard pages are on. */
static void CallAtTheEdge(void) {
    uint8_t* block = (uint8_t*)LocalAlloc(0, 65536);
    if (block == 0) return;
    uint32_t* args = (uint32_t*)(block + 65536) - 7;
    static const char name[] = "no-such-file.bmp";
    args[0] = (uint32_t)name;
    args[1] = 0x80000000u;
    args[2] = 0;
    args[3] = 0;
    args[4] = 3;
    args[5] = 0x80;
    args[6] = 0;
    void*(__stdcall* const createFile)() = (void*(__stdcall*)())CreateFileA;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "movl %0, %%esp\n\t"
        "call *%1\n\t"
        "movl %%esi, %%esp"
        :
        : "r"(args), "r"(createFile)
        : "eax", "ecx", "edx", "esi", "memory");
}

/* cdecl, called by _HostileLoad@8: what to break on the way out. */
int HostileDispatch(const char* name, int32_t* image) {
    image[4] = 1; /* status: open failed */
    if (Same(name, "segv")) {
        volatile int32_t* volatile low = (int32_t*)16;
        *low = 1;
    }
    if (Same(name, "ill")) __asm__ volatile("ud2");
    if (Same(name, "fpe"))
        __asm__ volatile("xorl %%ecx, %%ecx\n\tcltd\n\tidivl %%ecx" : : "a"(1) : "ecx", "edx");
    if (Same(name, "trap")) __asm__ volatile("int3");
    if (Same(name, "bus")) Syscall2(kSysKill, (uint32_t)Syscall2(kSysGetpid, 0, 0), kSigbus);
    if (Same(name, "overflow")) {
        volatile char start[1] = {0};
        image[4] = Recurse(start);
    }
    if (Same(name, "hang")) {
        for (;;) __asm__ volatile("");
    }
    if (Same(name, "int21")) {
        __asm__ volatile("int $0x21" : : "a"(0x0900), "d"(16) : "memory");
    }
    if (Same(name, "edge")) CallAtTheEdge();
    if (Same(name, "ebx")) return kBreakEbx;
    if (Same(name, "esi")) return kBreakEsi;
    if (Same(name, "edi")) return kBreakEdi;
    if (Same(name, "ebp")) return kBreakEbp;
    if (Same(name, "df")) return kBreakDirection;
    if (Same(name, "x87")) return kBreakX87Stack;
    if (Same(name, "x87cw")) return kBreakX87Control;
    if (Same(name, "mxcsr")) return kBreakMxcsr;
    return kBreakNone;
}

__asm__(
    ".globl _HostileLoad@8\n"
    "_HostileLoad@8:\n"
    "    pushl 8(%esp)\n"
    "    pushl 8(%esp)\n"
    "    call _HostileDispatch\n"
    "    addl $8, %esp\n"
    "    cmpl $1, %eax\n"
    "    jne 1f\n"
    "    movl $0xBAD0, %ebx\n"
    "1:  cmpl $2, %eax\n"
    "    jne 2f\n"
    "    movl $0xBAD0, %esi\n"
    "2:  cmpl $3, %eax\n"
    "    jne 3f\n"
    "    movl $0xBAD0, %edi\n"
    "3:  cmpl $4, %eax\n"
    "    jne 4f\n"
    "    movl $0xBAD0, %ebp\n"
    "4:  cmpl $5, %eax\n"
    "    jne 5f\n"
    "    std\n"
    "5:  cmpl $6, %eax\n"
    "    jne 6f\n"
    "    movl $8, %ecx\n"
    "7:  fld1\n"
    "    loop 7b\n"
    /* Round toward zero, single precision, every exception unmasked. */
    "6:  cmpl $7, %eax\n"
    "    jne 8f\n"
    "    pushl $0x0C40\n"
    "    fldcw (%esp)\n"
    "    addl $4, %esp\n"
    /* Every SSE exception unmasked. */
    "8:  cmpl $8, %eax\n"
    "    jne 9f\n"
    "    pushl $0x0000\n"
    "    ldmxcsr (%esp)\n"
    "    addl $4, %esp\n"
    "9:  ret $8\n");

int32_t __stdcall HostileSave(const char* name, const void* image, const void* target) {
    (void)name;
    (void)image;
    (void)target;
    return *dummyPointer + 1;
}

void* __stdcall HostileFree(void* image) {
    (void)image;
    return 0;
}

void __stdcall HostileConfig(uint32_t option, int32_t value) {
    (void)option;
    (void)value;
}
