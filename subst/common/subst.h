/* What every part of the substitute kernel libraries shares: the calling convention of the
 * exports, the library's data block and the two internal operations on its last-error word.
 *
 * A back end (subst/linux, subst/dos) includes this as "common/subst.h", with the folder
 * subst/ on its include path: link the INTERFACE target subst_pe_code (subst/CMakeLists.txt),
 * which carries that include folder and ${PIXLET_PE_CFLAGS}. Everything here is plain C++
 * that also builds for a 32-bit Linux test program (g++ -m32). */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Every export is an i386 stdcall function: arguments pushed last first and removed by the
 * callee, result in EAX. Declare and define exports as
 *     SUBST_API uint32_t SUBST_CALL Name(arguments);
 * The decorated symbol (_Name@N) is mapped to the undecorated export name by the .def file
 * that the build generates from common/export_list.h. */
#define SUBST_CALL __attribute__((stdcall))
#define SUBST_API extern "C"

namespace subst {

/* Windows results and codes used by more than one file. */
constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;  // INVALID_HANDLE_VALUE, HFILE_ERROR
constexpr int32_t kHfileError = -1;
constexpr uint32_t kErrorFileNotFound = 2;     // also the Linux ENOENT
constexpr uint32_t kErrorNotSupported = 50;    // ERROR_NOT_SUPPORTED
constexpr uint32_t kErrorAlreadyExists = 183;  // ERROR_ALREADY_EXISTS

constexpr size_t kIdentityLength = 13;  // "tumblewhistle", without terminator

/* The data block of subst-linux and subst-dos, 28 bytes. Callers reach it through the
 * address that GetCommandLineA and the environment calls return and walk past the identity
 * string, so every byte of it is part of the interface. */
struct DataBlock {
    char identity[kIdentityLength];  // "tumblewhistle", no terminator of its own
    uint8_t zeros[4];                // terminator and end of the 8-bit environment block
    uint8_t tail[3];                 // 0x0D 0x0A 0x24, read only in the 16-bit view
    uint32_t lastError;              // 0 in the image; written only by failing file calls
    uint32_t zeroWord;               // always 0: ends the 16-bit environment block
};
static_assert(sizeof(DataBlock) == 28, "data block is 28 bytes");
static_assert(offsetof(DataBlock, identity) == 0, "identity at 0");
static_assert(offsetof(DataBlock, zeros) == 13, "zero bytes at 13");
static_assert(offsetof(DataBlock, tail) == 17, "0D 0A 24 at 17");
static_assert(offsetof(DataBlock, lastError) == 20, "last-error word at 20");
static_assert(offsetof(DataBlock, zeroWord) == 24, "zero word at 24");

/* subst-null's data block: the identity string and its four zero bytes, 17 bytes. */
struct NullDataBlock {
    char identity[kIdentityLength];
    uint8_t zeros[4];
};
static_assert(sizeof(NullDataBlock) == 17, "null data block is 17 bytes");
static_assert(offsetof(NullDataBlock, zeros) == 13, "zero bytes at 13");

/* The identity string's address: the start of this library's data block. Defined once per
 * library (common/data_block.cpp for subst-linux and subst-dos, null/null_data.cpp). */
char* IdentityString();

/* The last-error word (subst-linux and subst-dos only; defined in common/data_block.cpp).
 * Neither operation is exported: nothing outside the library can read the word. */
uint32_t LoadLastError();
void StoreLastError(uint32_t code);

}  // namespace subst
