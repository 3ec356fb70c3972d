// Kernel calls that fail or come short under the real kernel library. A named pipe of this
// process stands in for the file: a pipe whose writer goes away makes ReadFile fail, a pipe
// fed in small pieces makes ReadFile return less than asked, and a pipe whose reader goes
// away makes WriteFile fail. A full device makes every WriteFile fail. And each of pixlet's
// allocations in turn is refused, as by a kernel library without memory.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdio.h>
#include <stdlib.h>
#include <initializer_list>

#include "codec_cases.h"
#include "wine_tests.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr DWORD kPipeBuffer = 4096;
constexpr DWORD kPipeTimeoutMs = 20000;
const char kFullDevice[] = "Z:\\dev\\full";

// The server end of one pipe, served by a thread of its own.
class PipeServer {
public:
    // Serves `bytes` in writes of `piece` bytes, waits until the client has read them all,
    // then closes its end: a client that asks for more sees ReadFile fail.
    bool Feed(const Bytes& bytes, size_t piece) {
        feed_ = bytes;
        piece_ = piece;
        return Start(PIPE_ACCESS_OUTBOUND, FeedThread);
    }

    // Reads until `limit` bytes have arrived (or the client has closed), then closes its end:
    // a client that writes more sees WriteFile fail.
    bool Drain(size_t limit) {
        limit_ = limit;
        return Start(PIPE_ACCESS_INBOUND, DrainThread);
    }

    // Waits for the serving thread; false when it did not finish.
    bool Finish() {
        if (!thread_) return false;
        const bool done = WaitForSingleObject(thread_, kPipeTimeoutMs) == WAIT_OBJECT_0;
        if (!done) TerminateThread(thread_, 1);
        CloseHandle(thread_);
        thread_ = nullptr;
        return done;
    }

    const std::string& name() const { return name_; }
    const Bytes& drained() const { return drained_; }

private:
    bool Start(DWORD direction, LPTHREAD_START_ROUTINE routine) {
        static int serial = 0;
        name_ = "\\\\.\\pipe\\pixlet-wine-tests-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial);
        pipe_ = CreateNamedPipeA(name_.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 kPipeBuffer, kPipeBuffer, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return false;
        thread_ = CreateThread(nullptr, 0, routine, this, 0, nullptr);
        return thread_ != nullptr;
    }

    bool Connect() {
        return ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    }

    static DWORD WINAPI FeedThread(void* self) {
        auto* s = static_cast<PipeServer*>(self);
        if (s->Connect()) {
            for (size_t at = 0; at < s->feed_.size(); at += s->piece_) {
                const size_t left = s->feed_.size() - at;
                const size_t n = left < s->piece_ ? left : s->piece_;
                DWORD written = 0;
                if (!WriteFile(s->pipe_, s->feed_.data() + at, DWORD(n), &written, nullptr)) break;
            }
            FlushFileBuffers(s->pipe_);  // returns once the client has read everything
        }
        CloseHandle(s->pipe_);
        return 0;
    }

    static DWORD WINAPI DrainThread(void* self) {
        auto* s = static_cast<PipeServer*>(self);
        s->drained_.clear();
        if (s->Connect()) {
            uint8_t chunk[kPipeBuffer];
            while (s->drained_.size() < s->limit_) {
                const size_t want = s->limit_ - s->drained_.size();
                DWORD got = 0;
                if (!ReadFile(s->pipe_, chunk, DWORD(want < sizeof chunk ? want : sizeof chunk),
                              &got, nullptr))
                    break;
                s->drained_.insert(s->drained_.end(), chunk, chunk + got);
            }
        }
        CloseHandle(s->pipe_);
        return 0;
    }

    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    Bytes feed_;
    size_t piece_ = 1;
    size_t limit_ = 0;
    Bytes drained_;
};

// The shared tables' entry named `name` (codec_cases.h).
template <class Layout>
const Layout& Named(const std::vector<Layout>& layouts, const std::string& name) {
    for (const Layout& l : layouts)
        if (l.name == name) return l;
    fprintf(stderr, "no layout %s in the shared tables\n", name.c_str());
    abort();
}
const pixtest::LoadLayout& LoadNamed(const std::string& name) {
    static const std::vector<pixtest::LoadLayout> layouts = pixtest::LoadLayouts();
    return Named(layouts, name);
}
const pixtest::SaveLayout& SaveNamed(const std::string& name) {
    static const std::vector<pixtest::SaveLayout> layouts = pixtest::SaveLayouts();
    return Named(layouts, name);
}

const char kCore8[] = "core header 8-bit 7x5: rows at 794";
const char kGap8[] = "a gap of 37 bytes before the rows";  // 256 entries, rows at 1115
const char kWide24[] = "24-bit 640x100 in four chunks, flip";
const char* const kStandard[] = {"8-bit 3x2 standard file", "15-bit 4x2 standard file",
                                 "16-bit 5x3 standard file", "24-bit 5x3 standard file"};

// A file of the load table served through a pipe: the first `served` bytes (SIZE_MAX: all)
// in writes of `piece` bytes, then the pipe breaks.
struct PipeLoadCase {
    const char* name;
    const char* layout;
    size_t served;
    size_t piece;
};

const PipeLoadCase kPipeLoadCases[] = {
    // The whole file, in pieces: every short read is followed by another read.
    {"whole 8-bit file in pieces of 97 bytes", kCore8, SIZE_MAX, 97},
    {"whole 24-bit file in pieces of 4999 bytes, flipped", kWide24, SIZE_MAX, 4999},
    {"whole file with a gap, in pieces of 5 bytes", kGap8, SIZE_MAX, 5},
    // The pipe breaks: ReadFile fails.
    {"breaks before the first byte", kCore8, 0, 97},
    {"breaks inside the file header", kCore8, 7, 97},
    {"breaks inside the info header", kWide24, 30, 97},
    {"breaks inside the palette", kGap8, 54 + 300, 97},
    {"breaks inside the gap before the rows", kGap8, 1078 + 10, 97},
    {"breaks after the first row chunk", kWide24, 54 + 49920, 4096},
    {"breaks inside the last row", kCore8, 794 + 8 * 4 + 5, 97},
};

void RunPipeLoadCase(TestContext& ctx, const PipeLoadCase& c) {
    ctx.caseName = c.name;
    const pixtest::LoadLayout& layout = LoadNamed(c.layout);
    Bytes file = layout.file;
    const bool whole = c.served >= file.size();
    if (!whole) file.resize(c.served);
    PipeServer server;
    if (!EXPECT(ctx, server.Feed(file, c.piece), "cannot create the pipe")) return;
    ApplyOptions(ctx.dll, layout.options);

    BMPImage image;
    memset(&image, kUntouched, sizeof image);
    ctx.dll.load(server.name().c_str(), &image);
    EXPECT(ctx, server.Finish(), "the pipe's writer did not finish");
    if (!whole) {
        EXPECT(ctx, image.status == BMP_ERR_READ, "status %ld, expected %d (read failed)",
               long(image.status), BMP_ERR_READ);
        BMPImage untouched;
        memset(&untouched, kUntouched, sizeof untouched);
        untouched.status = image.status;
        EXPECT(ctx, memcmp(&image, &untouched, sizeof image) == 0,
               "a failed load changed the descriptor beyond status");
        EXPECT_LIVE_BLOCKS(ctx, 0);
        return;
    }
    if (!EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) return;
    EXPECT(ctx, image.width == layout.width && image.height == layout.height, "size %ldx%ld",
           long(image.width), long(image.height));
    const std::string why = pixtest::LoadMismatch(layout, image.pixels, image.palette);
    EXPECT(ctx, why.empty(), "%s", why.c_str());
    ctx.dll.free(&image);
    EXPECT_LIVE_BLOCKS(ctx, 0);
}

struct SaveTarget {
    BMPImage source;
    BMPImage target;
};

// The descriptors of a save of the table's `layout`, its source in `pixels`.
SaveTarget MakeTarget(const pixtest::SaveLayout& layout, const Bytes& pixels) {
    SaveTarget t;
    memset(&t, 0, sizeof t);
    t.source.pixels = const_cast<uint8_t*>(pixels.data());
    t.source.bitsPerPixel = layout.SourceBits();
    const Bytes palette = pixtest::SourcePalette();
    memcpy(t.source.palette, palette.data(), sizeof t.source.palette);
    t.target.width = layout.width;
    t.target.height = layout.height;
    t.target.bitsPerPixel = layout.TargetBits();
    return t;
}

// A save of the table's file `layout` into a pipe whose reader takes `taken` bytes
// (SIZE_MAX: everything) and leaves.
struct PipeSaveCase {
    const char* name;
    const char* layout;
    size_t taken;
};

const PipeSaveCase kPipeSaveCases[] = {
    {"8-bit into a pipe that takes everything", "8-bit 1000x120 in three chunks, flipped",
     SIZE_MAX},
    {"15-bit into a pipe that takes everything", "15-bit 640x100 in chunks, flipped", SIZE_MAX},
    {"8-bit: the reader leaves after the headers", "8-bit 1000x120 in three chunks, flipped", 54},
    {"8-bit, bare rows: the reader leaves before the first byte", "8-bit 300x200, every option off",
     0},
    {"15-bit: the reader leaves after the first row chunk", "15-bit 640x100 in chunks, flipped",
     66 + 51200 / 1280 * 1280},
    {"16-bit: the reader leaves inside the rows", "16-bit 25601x2 wide rows, padded", 66 + 7777},
    {"24-bit: the reader leaves inside the rows", "24-bit 20000x2 wide rows, flipped", 54 + 30000},
};

void RunPipeSaveCase(TestContext& ctx, const PipeSaveCase& c) {
    ctx.caseName = c.name;
    const pixtest::SaveLayout& layout = SaveNamed(c.layout);
    const Bytes& want = layout.file;
    const bool whole = c.taken >= want.size();
    PipeServer server;
    if (!EXPECT(ctx, server.Drain(c.taken), "cannot create the pipe")) return;
    ApplyOptions(ctx.dll, layout.options);
    const Bytes pixels = pixtest::SaveSource(layout);
    SaveTarget t = MakeTarget(layout, pixels);
    const int32_t result = ctx.dll.save(server.name().c_str(), &t.source, &t.target);
    EXPECT(ctx, result == (whole ? 0 : 1), "SaveBMP returned %ld, expected %d", long(result),
           whole ? 0 : 1);
    EXPECT(ctx, server.Finish(), "the pipe's reader did not finish");
    EXPECT_LIVE_BLOCKS(ctx, 0);
    const Bytes& got = server.drained();
    if (whole) {
        const std::string why = pixtest::SaveMismatch(layout, got);
        EXPECT(ctx, why.empty(), "bytes through the pipe: %s", why.c_str());
    } else if (EXPECT(ctx, got.size() == c.taken, "the reader took %u bytes, expected %u",
                      unsigned(got.size()), unsigned(c.taken))) {
        EXPECT_BYTES(ctx, got, Bytes(want.begin(), want.begin() + c.taken), "bytes taken");
    }
}

// Every write to a full device fails, whichever piece comes first.
void CheckFullDevice(TestContext& ctx) {
    ctx.caseName = "saves into a full device";
    HANDLE device = CreateFileA(kFullDevice, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!EXPECT(ctx, device != INVALID_HANDLE_VALUE, "cannot open %s, error %lu", kFullDevice,
                GetLastError()))
        return;
    CloseHandle(device);
    const struct {
        const char* layout;
        bool headers;
    } saves[] = {{kStandard[0], true},  {kStandard[0], false}, {kStandard[1], true},
                 {kStandard[1], false}, {kStandard[2], true},  {kStandard[2], false},
                 {kStandard[3], true},  {kStandard[3], false}};
    for (const auto& s : saves) {
        const pixtest::SaveLayout& layout = SaveNamed(s.layout);
        pixtest::Options options;
        options.writeHeaders = options.writePalette = s.headers;
        ApplyOptions(ctx.dll, options);
        const Bytes pixels = pixtest::SaveSource(layout);
        SaveTarget t = MakeTarget(layout, pixels);
        const int32_t result = ctx.dll.save(kFullDevice, &t.source, &t.target);
        EXPECT(ctx, result == 1, "depth %d, headers %s: SaveBMP returned %ld", int(layout.depth),
               s.headers ? "on" : "off", long(result));
        EXPECT_LIVE_BLOCKS(ctx, 0);
    }
}

// Refuses the first, then the second, ... allocation of a load until the load no longer
// allocates that often: each refused load gives BMP_ERR_MEMORY, changes no field but status
// and holds nothing; the load that runs through gives the file's pixels.
void CheckLoadWithoutMemory(TestContext& ctx, const char* name, const char* layoutName) {
    ctx.caseName = name;
    const pixtest::LoadLayout& layout = LoadNamed(layoutName);
    const std::string path = ctx.Path("no-memory.bmp");
    if (!EXPECT(ctx, WriteWholeFile(path, layout.file), "cannot write")) return;
    ApplyOptions(ctx.dll, layout.options);
    for (int nth = 1; nth <= 8; ++nth) {
        BMPImage image;
        memset(&image, kUntouched, sizeof image);
        const int refusedBefore = CurrentBlocks().refused;
        RefuseAllocation(nth);
        ctx.dll.load(path.c_str(), &image);
        RefuseAllocation(0);
        EXPECT_CLOSED(ctx, path);
        if (CurrentBlocks().refused == refusedBefore) {  // fewer than nth allocations
            EXPECT(ctx, nth > 1, "a load that allocates nothing");
            if (EXPECT(ctx, image.status == BMP_OK, "status %ld", long(image.status))) {
                const std::string why = pixtest::LoadMismatch(layout, image.pixels, image.palette);
                EXPECT(ctx, why.empty(), "%s", why.c_str());
                ctx.dll.free(&image);
            }
            EXPECT_LIVE_BLOCKS(ctx, 0);
            return;
        }
        EXPECT(ctx, image.status == BMP_ERR_MEMORY, "allocation %d refused: status %ld", nth,
               long(image.status));
        BMPImage untouched;
        memset(&untouched, kUntouched, sizeof untouched);
        untouched.status = image.status;
        EXPECT(ctx, memcmp(&image, &untouched, sizeof image) == 0,
               "allocation %d refused: the descriptor changed beyond status", nth);
        EXPECT_LIVE_BLOCKS(ctx, 0);
    }
    EXPECT(ctx, false, "a load that allocates more than 8 blocks");
}

// The same for saves: a save that gets no memory returns 1 and leaves an existing file as
// it was, because it takes its memory before it creates the file.
void CheckSaveWithoutMemory(TestContext& ctx, const char* layoutName) {
    const pixtest::SaveLayout& layout = SaveNamed(layoutName);
    const std::string name = layout.name + " without memory";
    ctx.caseName = name.c_str();
    const std::string path = ctx.Path("precious.bmp");
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    const Bytes pixels = pixtest::SaveSource(layout);
    ApplyOptions(ctx.dll, layout.options);
    for (int nth = 1; nth <= 8; ++nth) {
        if (!EXPECT(ctx, WriteWholeFile(path, precious), "cannot write")) return;
        SaveTarget t = MakeTarget(layout, pixels);
        const int refusedBefore = CurrentBlocks().refused;
        const int opensBefore = CurrentHandles().calls;
        RefuseAllocation(nth);
        const int32_t result = ctx.dll.save(path.c_str(), &t.source, &t.target);
        RefuseAllocation(0);
        const bool opened = CurrentHandles().calls != opensBefore;
        EXPECT_LIVE_BLOCKS(ctx, 0);
        EXPECT_CLOSED(ctx, path);
        Bytes file;
        ReadWholeFile(path, &file);
        if (CurrentBlocks().refused == refusedBefore) {
            EXPECT(ctx, nth > 1, "a save that allocates nothing");
            EXPECT(ctx, result == 0, "SaveBMP returned %ld", long(result));
            const std::string why = pixtest::SaveMismatch(layout, file);
            EXPECT(ctx, why.empty(), "%s", why.c_str());
            return;
        }
        EXPECT(ctx, result == 1, "allocation %d refused: SaveBMP returned %ld", nth, long(result));
        EXPECT(ctx, !opened, "allocation %d refused: SaveBMP called CreateFileA", nth);
        EXPECT(ctx, file == precious, "allocation %d refused: the existing file changed (%u bytes)",
               nth, unsigned(file.size()));
    }
    EXPECT(ctx, false, "a save that allocates more than 8 blocks");
}

}  // namespace

void RunFailureCases(TestContext& ctx) {
    for (const PipeLoadCase& c : kPipeLoadCases) RunPipeLoadCase(ctx, c);
    for (const PipeSaveCase& c : kPipeSaveCases) RunPipeSaveCase(ctx, c);
    CheckFullDevice(ctx);
    CheckLoadWithoutMemory(ctx, "8-bit load without memory", kCore8);
    CheckLoadWithoutMemory(ctx, "24-bit load without memory", "24-bit 5x3: 1 byte of padding");
    for (const char* layout : kStandard) CheckSaveWithoutMemory(ctx, layout);
}
