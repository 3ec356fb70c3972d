// The DOS file services of interrupt 21h over Linux descriptors: create, open, close, read,
// write and move the file pointer, with DOS handles, access rules and error codes.
//
// DOS's read-only attribute is a file without the owner's write permission. The stand-in
// checks it itself instead of leaving it to open(), so that it holds for root as well.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos_extender_machine.h"

namespace pxhost {
namespace dosext {
namespace {

// Attribute bits of function 3Ch.
const uint16_t kAttributeReadOnly = 0x01;
const uint16_t kAttributeHidden = 0x02;
const uint16_t kAttributeSystem = 0x04;
const uint16_t kAttributeArchive = 0x20;
// Hidden, system and archive have no Linux counterpart and are accepted as they stand; the
// volume-label and directory bits (and any undefined bit) cannot name a file to create.
const uint16_t kCreatableAttributes = kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                      kAttributeArchive;

// Access codes of function 3Dh, in AL bits 0 to 2 (bits 4 to 7 choose sharing and
// inheritance, which a single process does not need).
const uint8_t kAccessMask = 0x07;
const uint8_t kAccessRead = 0;
const uint8_t kAccessWrite = 1;
const uint8_t kAccessReadWrite = 2;

const uint8_t kOriginEnd = 2;  // highest origin of function 42h: 0 start, 1 current, 2 end

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// True when the folder part of `name` exists as a folder.
bool FolderExists(const char* name) {
    const std::string path(name);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return true;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS code for a failed open() or creat() of `name`.
uint16_t NameError(int error, const char* name) {
    switch (error) {
        case ENOENT:
            return FolderExists(name) ? kErrorFileNotFound : kErrorPathNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return kErrorAccessDenied;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        default:
            return kErrorGeneralFailure;
    }
}

// The DOS code for a failed read(), write() or lseek() on an open handle.
uint16_t TransferError(int error) {
    switch (error) {
        case EBADF:
            return kErrorInvalidHandle;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        default:
            return kErrorGeneralFailure;
    }
}

// True when `name` exists, with its status in `st`. A name the caller's pointer does not
// reach stops the process: DOS would read whatever lies there.
bool NameStatus(const char* name, struct stat& st, uint32_t eip) {
    if (stat(name, &st) == 0) return true;
    if (errno == EFAULT) Fatal("int 21h: file name not readable", eip);
    return false;
}

bool IsRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FileTable::FileTable() { Reset(); }

FileTable::~FileTable() {
    for (Entry& entry : entries_) {
        if (entry.device == Device::kFile) close(entry.fd);
    }
}

void FileTable::Reset() {
    for (Entry& entry : entries_) {
        if (entry.device == Device::kFile) close(entry.fd);
        entry = Entry();
    }
    entries_[0] = Entry{Device::kInput, -1, true, false};
    entries_[1] = Entry{Device::kConsole, -1, false, true};
    entries_[2] = Entry{Device::kError, -1, false, true};
    entries_[3] = Entry{Device::kNull, -1, true, true};
    entries_[4] = Entry{Device::kNull, -1, true, true};
    failRead_ = failWrite_ = shortRead_ = shortWrite_ = false;
    shortReadBytes_ = shortWriteBytes_ = 0;
}

FileTable::Entry* FileTable::Find(uint16_t handle) {
    if (handle >= kHandleCount || entries_[handle].device == Device::kNone) return nullptr;
    return &entries_[handle];
}

int FileTable::Descriptor(const Entry& entry) const {
    switch (entry.device) {
        case Device::kFile:
            return entry.fd;
        case Device::kInput:
            return 0;
        case Device::kConsole:
            return consoleFd_;
        case Device::kError:
            return 2;
        case Device::kNull:
        case Device::kNone:
            return -1;
    }
    return -1;
}

void FileTable::Attach(Registers& r, const char* name, int flags, int mode, bool canRead,
                       bool canWrite, uint32_t eip) {
    uint16_t handle = kFirstFileHandle;
    while (handle < kHandleCount && entries_[handle].device != Device::kNone) ++handle;
    if (handle == kHandleCount) return r.Fail(kErrorTooManyOpenFiles);
    const int fd = open(name, flags | O_CLOEXEC, mode);
    if (fd < 0 && errno == EFAULT) Fatal("int 21h: file name not readable", eip);
    if (fd < 0) return r.Fail(NameError(errno, name));
    entries_[handle] = Entry{Device::kFile, fd, canRead, canWrite};
    r.SetAx(handle);
    r.Succeed();
}

// 3Ch: CX = attribute, DS:EDX = name. Creates the file or empties an existing one, gives it
// the attribute, and opens it for reading and writing. AX = handle.
void FileTable::Create(Registers& r, uint32_t eip) {
    const char* name = reinterpret_cast<const char*>(r.edx);
    const uint16_t attribute = r.Cx();
    if ((attribute & ~kCreatableAttributes) != 0) return r.Fail(kErrorAccessDenied);
    struct stat st;
    const bool exists = NameStatus(name, st, eip);
    if (exists && (S_ISDIR(st.st_mode) || IsReadOnly(st))) return r.Fail(kErrorAccessDenied);
    const bool readOnly = (attribute & kAttributeReadOnly) != 0;
    Attach(r, name, O_RDWR | O_CREAT | O_TRUNC, readOnly ? 0444 : 0666, true, true, eip);
    if (r.carry || !readOnly || !exists) return;
    // An emptied file keeps its permissions through open(); take the write bits away here.
    const int fd = entries_[r.Ax()].fd;
    if (fchmod(fd, st.st_mode & 07555) != 0) {
        close(fd);
        entries_[r.Ax()] = Entry();
        r.Fail(kErrorAccessDenied);
    }
}

// 3Dh: AL = access code, DS:EDX = name. Opens an existing file. AX = handle.
void FileTable::Open(Registers& r, uint32_t eip) {
    const char* name = reinterpret_cast<const char*>(r.edx);
    const uint8_t access = r.Al() & kAccessMask;
    if (access > kAccessReadWrite) return r.Fail(kErrorInvalidAccessCode);
    struct stat st;
    if (NameStatus(name, st, eip)) {
        if (S_ISDIR(st.st_mode)) return r.Fail(kErrorAccessDenied);
        if (access != kAccessRead && IsReadOnly(st)) return r.Fail(kErrorAccessDenied);
    }
    const int flags = access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
    Attach(r, name, flags, 0, access != kAccessWrite, access != kAccessRead, eip);
}

// 3Eh: BX = handle. A standard handle is closed in the table; its descriptor stays open.
void FileTable::Close(Registers& r) {
    Entry* entry = Find(r.Bx());
    if (entry == nullptr) return r.Fail(kErrorInvalidHandle);
    const bool failed = entry->device == Device::kFile && close(entry->fd) != 0 && errno != EINTR;
    *entry = Entry();
    if (failed) return r.Fail(kErrorGeneralFailure);
    r.Succeed();
}

// 3Fh: BX = handle, ECX = count, DS:EDX = buffer. EAX = bytes read, 0 at end of file.
void FileTable::Read(Registers& r, uint32_t eip) {
    const bool fail = failRead_, cut = shortRead_;
    failRead_ = shortRead_ = false;
    Entry* entry = Find(r.Bx());
    if (entry == nullptr) return r.Fail(kErrorInvalidHandle);
    if (!entry->canRead) return r.Fail(kErrorAccessDenied);
    if (fail) return r.Fail(kErrorAccessDenied);
    uint32_t count = r.ecx;
    if (cut && shortReadBytes_ < count) count = shortReadBytes_;
    const int fd = Descriptor(*entry);
    char* buffer = reinterpret_cast<char*>(r.edx);
    uint32_t done = 0;
    // A file read fills the whole count unless the file ends; a device gives what it has.
    const bool whole = entry->device == Device::kFile;
    while (fd >= 0 && done < count) {
        const ssize_t got = read(fd, buffer + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EFAULT) Fatal("int 21h function 3Fh: buffer not writable", eip);
        if (got < 0) {
            if (done != 0) break;
            return r.Fail(TransferError(errno));
        }
        done += static_cast<uint32_t>(got);
        if (got == 0 || !whole) break;
    }
    r.eax = done;
    r.Succeed();
}

// 40h: BX = handle, ECX = count, DS:EDX = data. EAX = bytes written; fewer than asked when
// the disk is full. A count of 0 sets the file's length to the current position.
void FileTable::Write(Registers& r, uint32_t eip) {
    const bool fail = failWrite_, cut = shortWrite_;
    failWrite_ = shortWrite_ = false;
    Entry* entry = Find(r.Bx());
    if (entry == nullptr) return r.Fail(kErrorInvalidHandle);
    if (!entry->canWrite) return r.Fail(kErrorAccessDenied);
    if (fail) return r.Fail(kErrorAccessDenied);
    const int fd = Descriptor(*entry);
    if (r.ecx == 0) {
        // Only a file has a length to set: the standard handles are devices, whatever the
        // host's own descriptor behind them is.
        if (entry->device == Device::kFile && IsRegularFile(fd)) {
            const off64_t position = lseek64(fd, 0, SEEK_CUR);
            if (position < 0 || ftruncate64(fd, position) != 0) {
                return r.Fail(TransferError(errno));
            }
        }
        r.eax = 0;
        return r.Succeed();
    }
    uint32_t count = r.ecx;
    if (cut && shortWriteBytes_ < count) count = shortWriteBytes_;
    if (fd < 0) {  // a device connected to nothing takes everything
        r.eax = count;
        return r.Succeed();
    }
    const char* data = reinterpret_cast<const char*>(r.edx);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t put = write(fd, data + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EFAULT) Fatal("int 21h function 40h: data not readable", eip);
        if (put < 0) {
            if (done != 0 || errno == ENOSPC) break;
            return r.Fail(TransferError(errno));
        }
        done += static_cast<uint32_t>(put);
    }
    r.eax = done;
    r.Succeed();
}

// 42h: AL = origin, BX = handle, CX:DX = signed offset. DX:AX = new position from the start.
// A device (every standard handle, even when the host's descriptor behind it is a file) has
// no position: it stays at 0.
void FileTable::Seek(Registers& r) {
    if (r.Al() > kOriginEnd) return r.Fail(kErrorInvalidFunction);
    Entry* entry = Find(r.Bx());
    if (entry == nullptr) return r.Fail(kErrorInvalidHandle);
    const int32_t offset = static_cast<int32_t>((uint32_t{r.Cx()} << 16) | r.Dx());
    const int fd = Descriptor(*entry);
    off64_t position = 0;
    if (entry->device == Device::kFile) {
        const off64_t current = lseek64(fd, 0, SEEK_CUR);
        if (current < 0 && errno != ESPIPE) return r.Fail(TransferError(errno));
        if (current >= 0) {
            off64_t from = 0;
            if (r.Al() == 1) from = current;
            if (r.Al() == kOriginEnd) {
                struct stat64 st;
                if (fstat64(fd, &st) != 0) return r.Fail(TransferError(errno));
                from = st.st_size;
            }
            // A position before the start or beyond 32 bits is refused; the file pointer
            // stays where it was.
            position = from + offset;
            if (position < 0 || position > off64_t{0xFFFFFFFF}) return r.Fail(kErrorSeek);
            if (lseek64(fd, position, SEEK_SET) < 0) return r.Fail(TransferError(errno));
        }
    }
    const uint32_t newPosition = static_cast<uint32_t>(position);
    r.SetDx(static_cast<uint16_t>(newPosition >> 16));
    r.SetAx(static_cast<uint16_t>(newPosition));
    r.Succeed();
}

}  // namespace dosext
}  // namespace pxhost
