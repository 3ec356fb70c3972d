// InspectImage: the checked steps of a load, run on a private copy of the image. Plain C++
// over POSIX files, so that it also builds natively for the fuzz target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pe_image.h"
#include "pxhost/inspect.h"

namespace pxhost {

namespace pe {

namespace {

// What a file that is not a regular one is, in words.
std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    return "not a regular file";
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // O_NONBLOCK: the open of a FIFO without a writer returns at once instead of waiting for
    // one; fstat then refuses it. A regular file reads the same either way.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int failure = errno;
        // A confined process may open no folder, FIFO or device at all: say what it is.
        struct stat st;
        if (failure == EACCES && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            error = path + ": " + NotRegular(st.st_mode);
            return false;
        }
        error = "cannot open " + path + ": " + std::strerror(failure);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": " + NotRegular(st.st_mode);
        close(fd);
        return false;
    }
    if (st.st_size > off_t(kMaxImageSize)) {
        error = path + " is larger than 256 MiB, more than a PE32 image can be";
        close(fd);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot read " + path +
                    (n < 0 ? ": " + std::string(std::strerror(errno))
                           : std::string(": file shrank while read"));
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return true;
}

}  // namespace pe

bool InspectImage(const uint8_t* data, std::size_t size, ImageInfo& out, std::string& error) {
    out = ImageInfo{};
    const pe::ByteView file(data, size);
    pe::Headers headers;
    if (!pe::ParseHeaders(file, headers, error)) return false;
    // calloc: a large image that is mostly zero fill costs address space, not memory.
    const std::unique_ptr<uint8_t, void (*)(void*)> image(
        static_cast<uint8_t*>(std::calloc(headers.optional.SizeOfImage, 1)), std::free);
    if (image == nullptr) {
        error = "cannot allocate " + std::to_string(headers.optional.SizeOfImage) +
                " bytes for the image";
        return false;
    }
    pe::LayoutImage(file, headers, image.get());
    if (headers.HasRelocations() && !pe::CheckBaseRelocations(image.get(), headers, error)) {
        return false;
    }
    const pe::ByteView view(image.get(), headers.optional.SizeOfImage);
    pe::ExportTable exports;
    std::vector<pe::ImportRecord> imports;
    if (!pe::ReadExports(view, headers, exports, error) ||
        !pe::ReadImports(view, headers, imports, error)) {
        return false;
    }

    out.imageBase = headers.optional.ImageBase;
    out.imageSize = headers.optional.SizeOfImage;
    out.entryPoint = headers.optional.AddressOfEntryPoint;
    out.isDll = (headers.file.Characteristics & pe::kFileDll) != 0;
    out.hasRelocations = headers.HasRelocations();
    for (const pe::Section& s : headers.sections) {
        out.sections.push_back(
            SectionInfo{s.name, s.virtualAddress, s.virtualSize, s.rawSize, s.characteristics});
    }
    out.exportModuleName = exports.moduleName;
    out.ordinalBase = exports.ordinalBase;
    for (const pe::ExportRecord& r : exports.entries) {
        out.exports.push_back(ExportEntry{r.name, r.ordinal, r.rva, r.forwarded});
    }
    for (const pe::ImportRecord& r : imports) {
        out.imports.push_back(
            ImportEntry{r.module, r.name, static_cast<uint16_t>(r.ordinal), r.byOrdinal, false});
    }
    return true;
}

bool InspectFile(const std::string& path, ImageInfo& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!pe::ReadFileBytes(path, bytes, error)) return false;
    if (!InspectImage(bytes.data(), bytes.size(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace pxhost
