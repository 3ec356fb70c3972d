/* Fixture exporter: exports by name and by ordinal only, a .bss table, data that needs base
 * relocations, a call back into its caller, and one export whose decoration promises more
 * argument bytes than it removes. */
#include <stdint.h>

static int32_t bssTable[2048]; /* .bss: must read as zero */
static int32_t value = 42;
int32_t* pointerToValue = &value; /* a base relocation */
static const char* const words[] = {"zero", "one", "two"};
static int32_t attachCount;

int __stdcall FxEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    if (reason == 1) ++attachCount;
    if (reason == 0) --attachCount;
    return 1;
}

int32_t __stdcall FxAdd(int32_t a, int32_t b) { return a + b; }

int32_t __stdcall FxBssSum(void) {
    int32_t sum = 0;
    for (int i = 0; i < 2048; ++i) sum |= bssTable[i];
    return sum;
}

void __stdcall FxBssSet(int32_t index, int32_t v) { bssTable[index & 2047] = v; }

int32_t __stdcall FxReadPointer(void) { return *pointerToValue; }

/* The first letter of words[index]: reads through a relocated pointer table. */
int32_t __stdcall FxWordLetter(int32_t index) { return words[index % 3][0]; }

int32_t __stdcall FxSecret(void) { return 0x5EC2E7; }

int32_t __stdcall FxAttachCount(void) { return attachCount; }

/* Calls `callback` with x and adds 1: the host's callback is entered with whatever
 * alignment this code leaves (4 bytes only). */
int32_t __stdcall FxCallback(int32_t(__stdcall* callback)(int32_t), int32_t x) {
    return callback(x) + 1;
}

/* Promises 8 argument bytes by its name but removes 4. */
__asm__(
    ".globl _FxWrong@8\n"
    "_FxWrong@8:\n"
    "    movl 4(%esp), %eax\n"
    "    ret $4\n");
