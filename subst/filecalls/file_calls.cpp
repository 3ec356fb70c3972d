/* CreateFileA, ReadFile, WriteFile and CloseHandle over the handle-level primitives. Plain
 * code that knows nothing of its platform: each call is a thin translation with no state, no
 * buffer and no allocation, and reaches the primitives by direct calls. */
#include "filecalls/file_calls.h"

#include "filecalls/primitives.h"

namespace {

constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;

constexpr int32_t kOfRead = 0;
constexpr int32_t kOfWrite = 1;
constexpr int32_t kOfReadWrite = 2;

constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;

constexpr uint32_t kAttributeMask = 0xFFFFu;  // the flag bits above are dropped
constexpr uint32_t kFileAttributeReadonly = 0x0001;
constexpr uint32_t kFileAttributeHidden = 0x0002;
constexpr uint32_t kFileAttributeNormal = 0x0080;

constexpr int32_t kCreateNormal = 0;
constexpr int32_t kCreateReadonly = 1;
constexpr int32_t kCreateHidden = 2;

/* dwDesiredAccess to an open mode, compared whole: no bit is masked off. */
bool MapAccess(uint32_t access, int32_t& mode) {
    switch (access) {
        case kGenericRead:
            mode = kOfRead;
            return true;
        case kGenericWrite:
            mode = kOfWrite;
            return true;
        case kGenericRead | kGenericWrite:
            mode = kOfReadWrite;
            return true;
        default:
            return false;
    }
}

/* The low 16 attribute bits to a creation attribute; only three values are known. */
bool MapAttribute(uint32_t attributes, int32_t& attribute) {
    switch (attributes) {
        case kFileAttributeNormal:
            attribute = kCreateNormal;
            return true;
        case kFileAttributeHidden:
            attribute = kCreateHidden;
            return true;
        case kFileAttributeReadonly:
            attribute = kCreateReadonly;
            return true;
        default:
            return false;
    }
}

constexpr uint32_t kTransferFailed = 0xFFFFFFFFu;  // HFILE_ERROR from _lread or _lwrite

uint32_t AsHandle(int32_t primitiveResult) { return static_cast<uint32_t>(primitiveResult); }

/* After an open that failed: only a missing file may be created. An existing file that merely
 * could not be opened (refused permission, say) must not be emptied by _lcreat. What protects
 * it depends on the back end (filecalls/primitives.h):
 *   subst/linux: _lopen stores the system's error number, so this test tells a refusal from a
 *     missing file, _lcreat is not called and the primitive's code stays in the word;
 *   subst/dos: _lopen stores 2 for every failed open, so this test lets every failure through;
 *     the DOS create service is what refuses the file, since it refuses each existing file
 *     that the open service refuses (read-only for a write, a folder, no free handle; the
 *     reference host's stand-in creates for reading and writing, so a permission missing
 *     for either refuses both). */
bool ProbeFoundNoFile() { return subst::LoadLastError() == subst::kErrorFileNotFound; }

uint32_t CreateNew(const char* name, int32_t mode, uint32_t attributes) {
    const int32_t probe = _lopen(name, mode);
    if (probe != subst::kHfileError) {
        subst::StoreLastError(subst::kErrorAlreadyExists);
        _lclose(probe);
        return subst::kInvalidHandle;
    }
    if (!ProbeFoundNoFile()) return subst::kInvalidHandle;
    int32_t attribute;
    if (!MapAttribute(attributes, attribute)) return subst::kInvalidHandle;
    return AsHandle(_lcreat(name, attribute));
}

uint32_t CreateAlways(const char* name, uint32_t attributes) {
    int32_t attribute;
    if (!MapAttribute(attributes, attribute)) return subst::kInvalidHandle;
    return AsHandle(_lcreat(name, attribute));
}

uint32_t OpenAlways(const char* name, int32_t mode, uint32_t attributes) {
    const int32_t opened = _lopen(name, mode);
    if (opened != subst::kHfileError) return AsHandle(opened);
    if (!ProbeFoundNoFile()) return subst::kInvalidHandle;
    int32_t attribute;
    if (!MapAttribute(attributes, attribute)) attribute = kCreateNormal;
    return AsHandle(_lcreat(name, attribute));
}

}  // namespace

SUBST_API uint32_t SUBST_CALL CreateFileA(const char* lpFileName, uint32_t dwDesiredAccess,
                                          uint32_t /*dwShareMode*/, void* /*lpSecurityAttributes*/,
                                          uint32_t dwCreationDisposition,
                                          uint32_t dwFlagsAndAttributes,
                                          uint32_t /*hTemplateFile*/) {
    const uint32_t attributes = dwFlagsAndAttributes & kAttributeMask;
    int32_t mode;
    if (!MapAccess(dwDesiredAccess, mode)) return subst::kInvalidHandle;
    switch (dwCreationDisposition) {
        case kCreateNew:
            return CreateNew(lpFileName, mode, attributes);
        case kCreateAlways:
            return CreateAlways(lpFileName, attributes);
        case kOpenExisting:
            return AsHandle(_lopen(lpFileName, mode));
        case kOpenAlways:
            return OpenAlways(lpFileName, mode, attributes);
        default:
            subst::StoreLastError(subst::kErrorNotSupported);
            return subst::kInvalidHandle;
    }
}

SUBST_API int32_t SUBST_CALL ReadFile(uint32_t hFile, void* lpBuffer, uint32_t nNumberOfBytesToRead,
                                      uint32_t* lpNumberOfBytesRead, void* /*lpOverlapped*/) {
    const uint32_t count = _lread(static_cast<int32_t>(hFile), lpBuffer, nNumberOfBytesToRead);
    if (count == kTransferFailed) return 0;
    *lpNumberOfBytesRead = count;
    return 1;
}

SUBST_API int32_t SUBST_CALL WriteFile(uint32_t hFile, const void* lpBuffer,
                                       uint32_t nNumberOfBytesToWrite,
                                       uint32_t* lpNumberOfBytesWritten, void* /*lpOverlapped*/) {
    const uint32_t count = _lwrite(static_cast<int32_t>(hFile), lpBuffer, nNumberOfBytesToWrite);
    if (count == kTransferFailed) return 0;
    *lpNumberOfBytesWritten = count;
    return 1;
}

SUBST_API int32_t SUBST_CALL CloseHandle(uint32_t hObject) {
    return _lclose(static_cast<int32_t>(hObject)) == subst::kHfileError ? 0 : 1;
}
