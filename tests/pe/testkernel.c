/* A small test kernel library: names itself "kernel32.dll" and serves the six file and memory
 * calls of the codec over Linux i386 system calls (int 0x80). It runs only inside the
 * reference host on 32-bit Linux. LocalAlloc maps fresh zeroed pages. */
#include <stdint.h>

/* Turns Win32-style file and memory calls into raw kernel calls that all pass through TkSyscall,
   whose negative results become each caller's own failure value. A file handle is the descriptor
   itself cast to a pointer, so what CreateFileA returns goes straight to ReadFile, WriteFile and
   CloseHandle with no table between. Memory blocks carry their mapping length in a header just
   below the returned address, which LocalFree needs to unmap them. */
enum { kSysRead = 3, kSysWrite = 4, kSysOpen = 5, kSysClose = 6, kSysMunmap = 91, kSysMmap2 = 192 };
enum {
    kO_RDONLY = 0,
    kO_WRONLY = 1,
    kO_RDWR = 2,
    kO_CREAT = 0100,
    kO_EXCL = 0200,
    kO_TRUNC = 01000
};
enum { kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u };
enum {
    kCreateNew = 1,
    kCreateAlways = 2,
    kOpenExisting = 3,
    kOpenAlways = 4,
    kTruncateExisting = 5
};
#define INVALID_HANDLE ((void*)-1)
#define BLOCK_HEADER 16u

/* int32_t TkSyscall(nr, a1, a2, a3, a4, a5, a6): cdecl; negative results are -errno. */
int32_t TkSyscall(int32_t nr, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                  uint32_t a6);
/* The four pushes save the registers cdecl requires a callee to preserve. They take 16 bytes and
   the return address 4, so nr is at 20(%esp); another push would shift every offset. */
__asm__(
    ".globl _TkSyscall\n"
    "_TkSyscall:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 20(%esp), %eax\n"
    "    movl 24(%esp), %ebx\n"
    "    movl 28(%esp), %ecx\n"
    "    movl 32(%esp), %edx\n"
    "    movl 36(%esp), %esi\n"
    "    movl 40(%esp), %edi\n"
    "    movl 44(%esp), %ebp\n"
    "    int $0x80\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

int __stdcall TkEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason == 1;
}

void* __stdcall CreateFileA(const char* name, uint32_t access, uint32_t share, void* security,
                            uint32_t disposition, uint32_t flags, void* templateFile) {
    (void)share;
    (void)security;
    (void)flags;
    (void)templateFile;
    uint32_t mode;
    if ((access & kGenericRead) && (access & kGenericWrite)) mode = kO_RDWR;
    else if (access & kGenericWrite) mode = kO_WRONLY;
    else mode = kO_RDONLY;
    switch (disposition) {
        case kCreateNew:
            mode |= kO_CREAT | kO_EXCL;
            break;
        case kCreateAlways:
            mode |= kO_CREAT | kO_TRUNC;
            break;
        case kOpenExisting:
            break;
        case kOpenAlways:
            mode |= kO_CREAT;
            break;
        case kTruncateExisting:
            mode |= kO_TRUNC;
            break;
        default:
            return INVALID_HANDLE;
    }
    /* The 0644 permissions matter only when kO_CREAT is set. Descriptor 0 is a valid handle here,
       so failure must be tested against INVALID_HANDLE, not null. */
    int32_t fd = TkSyscall(kSysOpen, (uint32_t)name, mode, 0644, 0, 0, 0);
    return fd < 0 ? INVALID_HANDLE : (void*)fd;
}

int __stdcall ReadFile(void* file, void* buffer, uint32_t bytes, uint32_t* done, void* overlapped) {
    (void)overlapped;
    int32_t n = TkSyscall(kSysRead, (uint32_t)file, (uint32_t)buffer, bytes, 0, 0, 0);
    /* At end of file n is 0, so the call succeeds with *done = 0. */
    if (done) *done = n < 0 ? 0 : (uint32_t)n;
    return n >= 0;
}

int __stdcall WriteFile(void* file, const void* buffer, uint32_t bytes, uint32_t* done,
                        void* overlapped) {
    (void)overlapped;
    int32_t n = TkSyscall(kSysWrite, (uint32_t)file, (uint32_t)buffer, bytes, 0, 0, 0);
    if (done) *done = n < 0 ? 0 : (uint32_t)n;
    /* A short write also counts as success; only *done reveals it. */
    return n >= 0;
}

int __stdcall CloseHandle(void* file) {
    return TkSyscall(kSysClose, (uint32_t)file, 0, 0, 0, 0, 0) == 0;
}

void* __stdcall LocalAlloc(uint32_t flags, uint32_t bytes) {
    (void)flags;
    /* Checked before adding, so the sum cannot wrap: the largest request, 0x7FFFEFF0, gives a
       total of 0x7FFFF000. */
    if (bytes > 0x7FFFF000u - BLOCK_HEADER) return 0;
    const uint32_t total = bytes + BLOCK_HEADER;
    /* PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS */
    int32_t p = TkSyscall(kSysMmap2, 0, total, 3, 0x22, (uint32_t)-1, 0);
    /* Only -4095 to -1 are errors. A mapping above 2 GiB, such as 0xF7000000, is also negative as
       int32_t but valid. */
    if (p < 0 && p > -4096) return 0;
    *(uint32_t*)p = total;
    /* Mappings start on a page boundary, so the 16-byte header leaves the block 16-byte aligned. */
    return (uint8_t*)p + BLOCK_HEADER;
}

void* __stdcall LocalFree(void* block) {
    if (block == 0) return 0;
    /* The block must be the exact pointer LocalAlloc returned, or the length is read from the
       wrong place. */
    uint8_t* start = (uint8_t*)block - BLOCK_HEADER;
    /* A failed unmap hands the block back; null means success. */
    if (TkSyscall(kSysMunmap, (uint32_t)start, *(uint32_t*)start, 0, 0, 0, 0) != 0) return block;
    return 0;
}
