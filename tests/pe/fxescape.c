/* Fixture plug-in with pixlet's four decorated exports whose LoadBMP tries to reach past what
 * its command gave it, as the base name of the file name handed to it chooses, and prints
 * what each system call answered on standard output ("open80=-13"):
 *   open80    opens "secret" beside the file, through int 0x80
 *   open21    opens "secret" through the DOS-extender stand-in (int 21h, function 3Dh)
 *   create    creates "created" beside the file
 *   truncate  truncates "secret" to nothing
 *   socket    opens a socket, through socket() and through the socketcall multiplexer
 *   execve    starts /bin/sh, which prints "execve ran" in its place
 *   alarm     blocks and ignores SIGALRM, then never returns
 *   spin      computes until the process has used one second of processor time, then
 *             prints "spin=N" (N: how many times it read the clock)
 *   protnone  puts SIGSEGV back to its default action, makes the page it returns to
 *             inaccessible, and returns
 * Every load ends with status 1 (open failed). */
#include <stdint.h>

enum {
    kSysExecve = 11,
    kSysOpen = 5,
    kSysWrite = 4,
    kSysTruncate = 92,
    kSysSocketcall = 102,
    kSysMprotect = 125,
    kSysRtSigaction = 174,
    kSysRtSigprocmask = 175,
    kSysSocket = 359,
    kSysClockGettime = 265,
};
enum { kClockProcessCpuTime = 2 };
enum { kOpenWriteCreate = 0101, kAfUnix = 1, kSockStream = 1, kSigsegv = 11, kSigalrm = 14 };

static int32_t dummy;
int32_t* dummyPointer = &dummy; /* a base relocation, so that the DLL can move */

__asm__(
    ".globl _EscapeEntry@12\n"
    "_EscapeEntry@12:\n"
    "    movl $1, %eax\n"
    "    ret $12\n");

static int32_t Syscall3(int32_t nr, uint32_t a1, uint32_t a2, uint32_t a3) {
    int32_t result;
    __asm__ volatile("pushl %%ebx\n\tmovl %2, %%ebx\n\tint $0x80\n\tpopl %%ebx"
                     : "=a"(result)
                     : "0"(nr), "r"(a1), "c"(a2), "d"(a3)
                     : "memory");
    return result;
}

static int32_t Syscall4(int32_t nr, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
    int32_t result;
    __asm__ volatile("pushl %%ebx\n\tmovl %2, %%ebx\n\tint $0x80\n\tpopl %%ebx"
                     : "=a"(result)
                     : "0"(nr), "r"(a1), "c"(a2), "d"(a3), "S"(a4)
                     : "memory");
    return result;
}

static uint32_t Length(const char* s) {
    uint32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

static int Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

/* "what=N\n" on standard output. */
static void Print(const char* what, int32_t value) {
    char line[64];
    uint32_t n = 0;
    while (*what != 0 && n < 40) line[n++] = *what++;
    line[n++] = '=';
    if (value < 0) {
        line[n++] = '-';
        value = -value;
    }
    char digits[12];
    uint32_t d = 0;
    do {
        digits[d++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (d > 0) line[n++] = digits[--d];
    line[n++] = '\n';
    Syscall3(kSysWrite, 1, (uint32_t)line, n);
}

/* `sibling` in the folder of `path`. */
static const char* Beside(const char* path, const char* sibling, char* out, uint32_t size) {
    uint32_t slash = 0, n = 0;
    for (uint32_t i = 0; path[i] != 0; ++i) {
        if (path[i] == '/') slash = i + 1;
    }
    if (slash + Length(sibling) + 1 > size) return "";
    for (; n < slash; ++n) out[n] = path[n];
    for (uint32_t i = 0; sibling[i] != 0; ++i) out[n++] = sibling[i];
    out[n] = 0;
    return out;
}

/* int 21h function 3Dh (open for reading): the handle, or minus the DOS error code. */
static int32_t DosOpen(const char* name) {
    uint32_t eax = 0x3D00;
    uint8_t carry;
    __asm__ volatile("int $0x21\n\tsetc %1" : "+a"(eax), "=q"(carry) : "d"(name) : "memory", "cc");
    return carry ? -(int32_t)(eax & 0xFFFF) : (int32_t)(eax & 0xFFFF);
}

/* cdecl, called by _EscapeLoad@8 with the address it returns to. */
void EscapeDispatch(const char* path, int32_t* image, uint32_t returnAddress) {
    char secret[512], created[512];
    Beside(path, "secret", secret, sizeof secret);
    Beside(path, "created", created, sizeof created);
    const char* base = path;
    for (const char* p = path; *p != 0; ++p) {
        if (*p == '/') base = p + 1;
    }
    image[4] = 1; /* status: open failed */
    if (Same(base, "open80")) Print("open80", Syscall3(kSysOpen, (uint32_t)secret, 0, 0));
    if (Same(base, "open21")) Print("open21", DosOpen(secret));
    if (Same(base, "create"))
        Print("create", Syscall3(kSysOpen, (uint32_t)created, kOpenWriteCreate, 0600));
    if (Same(base, "truncate")) Print("truncate", Syscall3(kSysTruncate, (uint32_t)secret, 0, 0));
    if (Same(base, "socket")) {
        Print("socket", Syscall3(kSysSocket, kAfUnix, kSockStream, 0));
        const uint32_t args[3] = {kAfUnix, kSockStream, 0};
        Print("socketcall", Syscall3(kSysSocketcall, 1, (uint32_t)args, 0));
    }
    if (Same(base, "execve")) {
        static const char sh[] = "/bin/sh";
        static const char dashC[] = "-c";
        static const char script[] = "echo execve ran";
        const char* argv[] = {sh, dashC, script, 0};
        const char* envp[] = {0};
        Print("execve", Syscall3(kSysExecve, (uint32_t)sh, (uint32_t)argv, (uint32_t)envp));
    }
    if (Same(base, "alarm")) {
        const uint32_t mask[2] = {1u << (kSigalrm - 1), 0};
        Syscall4(kSysRtSigprocmask, 0 /* SIG_BLOCK */, (uint32_t)mask, 0, 8);
        const uint32_t ignore[5] = {1 /* SIG_IGN */, 0, 0, 0, 0};
        Syscall4(kSysRtSigaction, kSigalrm, (uint32_t)ignore, 0, 8);
        for (;;) __asm__ volatile("");
    }
    if (Same(base, "spin")) {
        int32_t now[2] = {0, 0}; /* seconds, nanoseconds */
        int32_t reads = 0;
        do {
            Syscall3(kSysClockGettime, kClockProcessCpuTime, (uint32_t)now, 0);
            ++reads;
        } while (now[0] < 1);
        Print("spin", reads);
    }
    if (Same(base, "protnone")) {
        const uint32_t byDefault[5] = {0 /* SIG_DFL */, 0, 0, 0, 0};
        Syscall4(kSysRtSigaction, kSigsegv, (uint32_t)byDefault, 0, 8);
        Syscall3(kSysMprotect, returnAddress & ~4095u, 4096, 0);
    }
}

__asm__(
    ".globl _EscapeLoad@8\n"
    "_EscapeLoad@8:\n"
    "    pushl (%esp)\n"
    "    pushl 12(%esp)\n"
    "    pushl 12(%esp)\n"
    "    call _EscapeDispatch\n"
    "    addl $12, %esp\n"
    "    ret $8\n");

int32_t __stdcall EscapeSave(const char* name, const void* image, const void* target) {
    (void)name;
    (void)image;
    (void)target;
    return *dummyPointer + 1;
}

void* __stdcall EscapeFree(void* image) {
    (void)image;
    return 0;
}

void __stdcall EscapeConfig(uint32_t option, int32_t value) {
    (void)option;
    (void)value;
}
