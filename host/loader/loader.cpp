// Module::Load: read and check the headers, map the image, copy the sections, perform base
// relocation, build the import table, finalise the section protections.
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "pe_image.h"
#include "pxhost/faults.h"
#include "pxhost/module.h"
#include "pxhost/tracer.h"
#include "thunks.h"

namespace pxhost {

namespace {

// Reason codes, passed as the second argument of the module's entry routine by CallEntry.
constexpr uint32_t kDllProcessAttach = 1;
constexpr uint32_t kDllProcessDetach = 0;

std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Compares without regard to ASCII case, since import tables and file names may spell the same
// module differently. The bytes go through unsigned char because tolower is undefined for negative
// values other than EOF.
bool SameModuleName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Maps section flags to mmap protections. Write and execute both bring read along, and the code
// flag grants execution even without the execute flag. No flags give 0, which ProtectSections ORs
// onto a page that is already readable.
int ProtectionOf(uint32_t characteristics) {
    int prot = 0;
    if (characteristics & pe::kSectionRead) prot |= PROT_READ;
    if (characteristics & pe::kSectionWrite) prot |= PROT_READ | PROT_WRITE;
    if (characteristics & (pe::kSectionExecute | pe::kSectionCode)) prot |= PROT_READ | PROT_EXEC;
    return prot;
}

}  // namespace

// Owns everything a loaded module needs while its code can run: the mapping, the parsed tables and
// the thunks its import slots point to. Module's destructor makes the detach call while this
// object still exists, and only afterwards is the mapping released.
struct Module::Impl {
    std::string path;
    pe::Headers headers;
    uint8_t* image = nullptr;
    // The size of the image rounded up to whole pages. munmap and ProtectSections use this figure,
    // while range checks use SizeOfImage.
    std::size_t mappedBytes = 0;
    pe::ExportTable exportTable;
    // The public copy of exportTable.entries. Export and ExportByOrdinal search the table itself,
    // so both hold the same records in the same order.
    std::vector<ExportEntry> exports;
    std::vector<ImportEntry> imports;
    ThunkPool thunks;
    bool entryCalled = false;
    // Result of the latest entry call. A detach call overwrites the one left by attach.
    CallResult entry;
    // True after an attach call that returned nonzero. It decides whether the destructor owes the
    // module a detach call.
    bool attached = false;

    ~Impl() {
        if (image != nullptr) munmap(image, mappedBytes);
    }

    uint32_t Base() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image)); }

    bool MapImage(std::string& error);
    bool BindImports(const LoadOptions& options, std::string& error);
    bool ProtectSections(std::string& error);
};

// Reserves zero-filled, writable memory for the image, at the preferred base if that range is free
// and elsewhere only if the module can be relocated. On failure image stays null, so the
// destructor has nothing to unmap.
bool Module::Impl::MapImage(std::string& error) {
    const pe::IMAGE_OPTIONAL_HEADER32& opt = headers.optional;
    // Rounds up to a whole page. With pages of 0x1000 bytes, a SizeOfImage of 0x5200 maps 0x6000.
    mappedBytes = (std::size_t(opt.SizeOfImage) + pe::kPageSize - 1) &
                  ~std::size_t(pe::kPageSize - 1);
    void* wanted = reinterpret_cast<void*>(static_cast<uintptr_t>(opt.ImageBase));
    // MAP_FIXED_NOREPLACE makes the call fail when something already occupies the range. Plain
    // MAP_FIXED would silently replace the host's own mappings there.
    void* at = mmap(wanted, mappedBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (at != MAP_FAILED && at != wanted) {  // a kernel that ignores MAP_FIXED_NOREPLACE
        munmap(at, mappedBytes);
        at = MAP_FAILED;
    }
    if (at == MAP_FAILED) {
        if (!headers.HasRelocations()) {
            error = "module has no base relocations and its preferred base " + Hex8(opt.ImageBase) +
                    " is taken";
            return false;
        }
        at = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) {
            error = "cannot map " + std::to_string(mappedBytes) + " bytes for the image";
            return false;
        }
    }
    image = static_cast<uint8_t*>(at);
    return true;
}

// Resolves the imports against the one optional exporter and fills the import address table in two
// passes: the first creates stubs and notes what goes where, the second writes the slots once the
// pool is sealed. It must run before ProtectSections, because the table may lie in a section that
// ends up read-only.
bool Module::Impl::BindImports(const LoadOptions& options, std::string& error) {
    const pe::ByteView view(image, headers.optional.SizeOfImage);
    std::vector<pe::ImportRecord> records;
    // Reads the complete import list before a slot is overwritten. A module without a separate
    // lookup table keeps its names in the very slots that are patched below.
    if (!pe::ReadImports(view, headers, records, error)) return false;

    struct Pending {
        uint32_t slotRva;
        std::size_t stub;  // index in the pool, when stubbed
        bool stubbed;
        uint32_t address;  // direct binding
    };
    std::vector<Pending> pending;
    for (const pe::ImportRecord& record : records) {
        ImportEntry entry;
        entry.module = record.module;
        entry.name = record.name;
        entry.ordinal = static_cast<uint16_t>(record.ordinal);
        entry.byOrdinal = record.byOrdinal;

        const void* target = nullptr;
        const Module* exporter = options.exporter;
        // The exporter answers to the module name in its export directory or to its file name, so
        // a renamed file still matches.
        if (exporter != nullptr &&
            (SameModuleName(record.module, exporter->ExportModuleName()) ||
             SameModuleName(record.module, BaseName(exporter->impl_->path)))) {
            target = record.byOrdinal ? exporter->ExportByOrdinal(record.ordinal)
                                      : exporter->Export(record.name);
        }
        // A missing, forwarded or zero-address export comes back as null and counts as unbound.
        // The load goes on, with a trap stub in that slot.
        entry.bound = target != nullptr;

        auto info = std::make_unique<ThunkInfo>();
        // An import by ordinal 7 is named "#7", and the tracer is asked for its expected bytes
        // under that same name.
        info->name = record.byOrdinal ? "#" + std::to_string(record.ordinal) : record.name;
        info->label = record.module + "!" + info->name;
        Pending p{record.slotRva, 0, false, 0};
        if (!entry.bound) {
            p.stub = thunks.AddTrap(std::move(info));
            p.stubbed = true;
        } else if (options.tracer != nullptr) {
            // With a tracer, the slot leads to a stub that knows the real target, and the address
            // from the exporter is not written into the slot itself.
            info->target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
            info->tracer = options.tracer;
            info->expectedBytes = options.tracer->ExpectedBytes(info->name);
            p.stub = thunks.AddTrace(std::move(info));
            p.stubbed = true;
        } else {
            p.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
        }
        // Stubs are remembered by pool index because their addresses are asked for only after
        // Seal.
        pending.push_back(p);
        imports.push_back(entry);
    }
    if (!thunks.Seal(error)) return false;
    for (const Pending& p : pending) {
        const uint32_t address = p.stubbed ? thunks.Address(p.stub) : p.address;
        // The slot's four bytes were checked against the image by ReadImports. memcpy is used
        // because slotRva need not be aligned.
        std::memcpy(image + p.slotRva, &address, 4);
    }
    return true;
}

bool Module::Impl::ProtectSections(std::string& error) {
    // One protection per page: the union of every section that touches the page. Sections
    // share pages, the first one with the headers too, when the section alignment is below
    // the page size; otherwise the headers' page stays read-only.
    const std::size_t pages = mappedBytes / pe::kPageSize;
    std::vector<int> prot(pages, PROT_READ);
    for (const pe::Section& section : headers.sections) {
        // An empty section occupies no byte, yet the subtraction below would name the byte before
        // it. An empty section at 0x2200 would then lend its rights to page 2.
        if (section.virtualSize == 0) continue;
        const std::size_t first = section.virtualAddress / pe::kPageSize;
        // Works from the last byte, not the end. A section at 0x1200 of size 0x1000 ends with byte
        // 0x21FF and so covers pages 1 and 2.
        const std::size_t last = (std::size_t(section.virtualAddress) + section.virtualSize - 1) /
                                 pe::kPageSize;
        for (std::size_t page = first; page <= last && page < pages; ++page) {
            prot[page] |= ProtectionOf(section.characteristics);
        }
    }
    // Merges neighbouring pages of equal protection into one mprotect call. The loop goes one step
    // past the last page to flush the final run: R, RX, RX, RW gives three calls, for page 0,
    // pages 1-2 and page 3.
    std::size_t run = 0;
    for (std::size_t page = 1; page <= pages; ++page) {
        if (page < pages && prot[page] == prot[run]) continue;
        if (mprotect(image + run * pe::kPageSize, (page - run) * pe::kPageSize, prot[run]) != 0) {
            error = "cannot set section protections";
            return false;
        }
        run = page;
    }
    return true;
}

Module::Module() : impl_(std::make_unique<Impl>()) {}

Module::~Module() {
    if (impl_->attached) CallEntry(kDllProcessDetach);
}

namespace {

// A refused load: `error` names the file and why it was refused.
std::unique_ptr<Module> Refused(const std::string& path, const std::string& why,
                                std::string& error) {
    error = path + ": " + why;
    return nullptr;
}

}  // namespace

// Runs the load steps in an order they depend on: relocation needs the sections in place, imports
// are bound while the image is still writable, and the entry routine runs after protections are
// set. A refusal destroys the half-built module, which unmaps the image without a detach call
// because attached is still false.
std::unique_ptr<Module> Module::Load(const std::string& path, const LoadOptions& options,
                                     std::string& error) {
    InstallFaultHandlers();
    if (options.beforeCode != nullptr) options.beforeCode();
    std::vector<uint8_t> bytes;
    if (!pe::ReadFileBytes(path, bytes, error)) return nullptr;
    const pe::ByteView file(bytes.data(), bytes.size());

    std::unique_ptr<Module> module(new Module());
    Impl& m = *module->impl_;
    m.path = path;
    std::string why;
    if (!pe::ParseHeaders(file, m.headers, why) || !m.MapImage(why)) {
        return Refused(path, why, error);
    }
    pe::LayoutImage(file, m.headers, m.image);
    // Relocations are checked wherever the image lands, so that whether a damaged table is
    // refused does not depend on which other modules hold the preferred base.
    const uint32_t delta = m.Base() - m.headers.optional.ImageBase;
    const bool relocated = delta != 0 ? pe::ApplyBaseRelocations(m.image, m.headers, delta, why)
                                      : !m.headers.HasRelocations() ||
                                            pe::CheckBaseRelocations(m.image, m.headers, why);
    if (!relocated) {
        return Refused(path, why, error);
    }
    const pe::ByteView view(m.image, m.headers.optional.SizeOfImage);
    if (!pe::ReadExports(view, m.headers, m.exportTable, why)) {
        return Refused(path, why, error);
    }
    for (const pe::ExportRecord& record : m.exportTable.entries) {
        ExportEntry entry;
        entry.name = record.name;
        entry.ordinal = record.ordinal;
        entry.rva = record.rva;
        entry.forwarded = record.forwarded;
        m.exports.push_back(entry);
    }
    if (!m.BindImports(options, why) || !m.ProtectSections(why)) {
        return Refused(path, why, error);
    }
    // The result does not decide whether Load succeeds. After a zero the module is still returned,
    // with the value in EntryResult and no detach call owed.
    if (options.callEntry) module->CallEntry(kDllProcessAttach);
    return module;
}

uint32_t Module::Base() const { return impl_->Base(); }
uint32_t Module::PreferredBase() const { return impl_->headers.optional.ImageBase; }
bool Module::Relocated() const { return Base() != PreferredBase(); }
bool Module::HasRelocations() const { return impl_->headers.HasRelocations(); }
bool Module::HasImportDirectory() const {
    return impl_->headers.Directory(pe::kDirImport).Size != 0;
}
uint32_t Module::ImageSize() const { return impl_->headers.optional.SizeOfImage; }
std::string Module::ExportModuleName() const { return impl_->exportTable.moduleName; }
uint32_t Module::OrdinalBase() const { return impl_->exportTable.ordinalBase; }
const std::vector<ExportEntry>& Module::Exports() const { return impl_->exports; }
const std::vector<ImportEntry>& Module::Imports() const { return impl_->imports; }

// Uses the same "module!name" or "module!#ordinal" form as the thunk labels, so the two can be
// matched.
std::vector<std::string> Module::UnboundImports() const {
    std::vector<std::string> names;
    for (const ImportEntry& entry : impl_->imports) {
        if (entry.bound) continue;
        names.push_back(entry.module + "!" +
                        (entry.byOrdinal ? "#" + std::to_string(entry.ordinal) : entry.name));
    }
    return names;
}

void* Module::Export(const std::string& name) const {
    // Exports without a name are stored with an empty one, so an empty request would otherwise
    // match the first of them.
    if (name.empty()) return nullptr;
    for (const pe::ExportRecord& record : impl_->exportTable.entries) {
        if (record.name == name) {
            if (record.forwarded || record.rva == 0) return nullptr;  // 0: an unused slot
            return impl_->image + record.rva;
        }
    }
    return nullptr;
}

// Takes the full ordinal with the ordinal base included, as ReadExports stores it. Aliases of one
// ordinal share an address, so the first match is enough.
void* Module::ExportByOrdinal(uint32_t ordinal) const {
    for (const pe::ExportRecord& record : impl_->exportTable.entries) {
        if (record.ordinal == ordinal) {
            if (record.forwarded || record.rva == 0) return nullptr;
            return impl_->image + record.rva;
        }
    }
    return nullptr;
}

uint32_t Module::CallEntry(uint32_t reason) {
    const uint32_t rva = impl_->headers.optional.AddressOfEntryPoint;
    impl_->entryCalled = true;
    if (rva == 0) {
        impl_->entry = CallResult();  // no entry routine: nothing to refuse the load
        impl_->entry.eax = 1;
        // Mimics a successful stdcall return: three 4-byte arguments make 12 bytes removed from
        // the stack.
        impl_->entry.bytesRemoved = 12;
        impl_->entry.balanced = true;
    } else {
        impl_->entry = Call(impl_->image + rva, Base(), reason, 0u);
    }
    if (reason == kDllProcessAttach) impl_->attached = impl_->entry.eax != 0;
    if (reason == kDllProcessDetach) impl_->attached = false;
    return impl_->entry.eax;
}

bool Module::EntryCalled() const { return impl_->entryCalled; }
uint32_t Module::EntryResult() const { return impl_->entry.eax; }
const CallResult& Module::EntryCall() const { return impl_->entry; }

}  // namespace pxhost
