// Kernel calls that fail or come short under the real kernel library. A named pipe of this
// process stands in for the file: a pipe whose writer goes away makes ReadFile fail, a pipe
// fed in small pieces makes ReadFile return less than asked, and a pipe whose reader goes
// away makes WriteFile fail. A full device makes every WriteFile fail. And each of pixlet's
// allocations in turn is refused, as by a kernel library without memory.
#include <stdint.h>
#include <string.h>

#include <initializer_list>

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

FileSpec Spec(uint16_t bitCount) {
    FileSpec s;
    s.bitCount = bitCount;
    return s;
}

FileSpec WithGap(FileSpec s, uint32_t clrUsed, int entries, uint32_t offBits) {
    s.clrUsed = clrUsed;
    s.paletteEntries = entries;
    s.offBits = offBits;
    return s;
}

// A file served through a pipe: the first `served` bytes (SIZE_MAX: all) in writes of
// `piece` bytes, then the pipe breaks.
struct PipeLoadCase {
    const char* name;
    FileSpec spec;
    int32_t width;
    int32_t height;
    bool flip;
    size_t served;
    size_t piece;
};

const PipeLoadCase kPipeLoadCases[] = {
    // The whole file, in pieces: every short read is followed by another read.
    {"whole 8-bit file in pieces of 97 bytes", Spec(8), 13, 7, false, SIZE_MAX, 97},
    {"whole 24-bit file in pieces of 4999 bytes, flipped", Spec(24), 640, 100, true, SIZE_MAX,
     4999},
    {"whole file with a short palette and a gap, in pieces of 5 bytes",
     WithGap(Spec(8), 16, 16, 54 + 64 + 29), 9, 4, false, SIZE_MAX, 5},
    // The pipe breaks: ReadFile fails.
    {"breaks before the first byte", Spec(8), 13, 7, false, 0, 97},
    {"breaks inside the file header", Spec(8), 13, 7, false, 7, 97},
    {"breaks inside the info header", Spec(24), 13, 7, false, 30, 97},
    {"breaks inside the palette", Spec(8), 13, 7, false, 54 + 300, 97},
    {"breaks inside the gap before the rows", WithGap(Spec(8), 16, 16, 54 + 64 + 29), 9, 4, false,
     54 + 64 + 10, 97},
    {"breaks after the first row chunk", Spec(24), 640, 100, false, 54 + 49920, 4096},
    {"breaks inside the last row", Spec(8), 13, 7, true, 1078 + 16 * 6 + 5, 97},
};

void RunPipeLoadCase(TestContext& ctx, const PipeLoadCase& c, uint32_t seed) {
    ctx.caseName = c.name;
    const Picture picture = MakePicture(c.width, c.height, c.spec.bitCount / 8, seed);
    Bytes file = BuildBmp(c.spec, picture);
    const bool whole = c.served >= file.size();
    if (!whole) file.resize(c.served);
    PipeServer server;
    if (!EXPECT(ctx, server.Feed(file, c.piece), "cannot create the pipe")) return;
    pixtest::Options options;
    options.flip = c.flip;
    ApplyOptions(ctx.dll, options);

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
    EXPECT(ctx, image.width == c.width && image.height == c.height, "size %ldx%ld",
           long(image.width), long(image.height));
    EXPECT_BYTES(ctx, image.pixels, ExpectedLoadPixels(c.spec, picture, c.flip), "pixels");
    if (c.spec.bitCount == 8)
        EXPECT_BYTES(ctx, image.palette, ExpectedLoadPalette(picture, c.spec.paletteEntries, false),
                     "palette");
    ctx.dll.free(&image);
    EXPECT_LIVE_BLOCKS(ctx, 0);
}

struct SaveTarget {
    BMPImage source;
    BMPImage target;
};

SaveTarget MakeTarget(const Picture& picture, int depth) {
    SaveTarget t;
    memset(&t, 0, sizeof t);
    t.source.pixels = const_cast<uint8_t*>(picture.pixels.data());
    t.source.bitsPerPixel = picture.bytesPerPixel * 8;
    memcpy(t.source.palette, picture.palette, sizeof t.source.palette);
    t.target.width = picture.width;
    t.target.height = picture.height;
    t.target.bitsPerPixel = depth;
    return t;
}

// A save into a pipe whose reader takes `taken` bytes (SIZE_MAX: everything) and leaves.
struct PipeSaveCase {
    const char* name;
    int32_t width;
    int32_t height;
    int depth;
    pixtest::Options options;
    size_t taken;
};

const PipeSaveCase kPipeSaveCases[] = {
    {"8-bit into a pipe that takes everything", 300, 200, 8, pixtest::StandardFile(true), SIZE_MAX},
    {"15-bit into a pipe that takes everything", 640, 100, 15, pixtest::StandardFile(), SIZE_MAX},
    {"8-bit: the reader leaves after the headers", 300, 200, 8, pixtest::StandardFile(), 54},
    {"8-bit, bare rows: the reader leaves before the first byte", 300, 200, 8, pixtest::Options(),
     0},
    {"15-bit: the reader leaves after the first row chunk", 640, 100, 15, pixtest::StandardFile(),
     66 + 51200 / 1280 * 1280},
    {"16-bit: the reader leaves inside the rows", 640, 100, 16, pixtest::StandardFile(true),
     66 + 7777},
    {"24-bit: the reader leaves inside the rows", 2000, 30, 24, pixtest::StandardFile(),
     54 + 30000},
};

void RunPipeSaveCase(TestContext& ctx, const PipeSaveCase& c, uint32_t seed) {
    ctx.caseName = c.name;
    const Picture picture = MakePicture(c.width, c.height, c.depth == 8 ? 1 : 3, seed);
    const Bytes want = ExpectedSave(picture, c.depth, c.options);
    const bool whole = c.taken >= want.size();
    PipeServer server;
    if (!EXPECT(ctx, server.Drain(c.taken), "cannot create the pipe")) return;
    ApplyOptions(ctx.dll, c.options);
    SaveTarget t = MakeTarget(picture, c.depth);
    const int32_t result = ctx.dll.save(server.name().c_str(), &t.source, &t.target);
    EXPECT(ctx, result == (whole ? 0 : 1), "SaveBMP returned %ld, expected %d", long(result),
           whole ? 0 : 1);
    EXPECT(ctx, server.Finish(), "the pipe's reader did not finish");
    EXPECT_LIVE_BLOCKS(ctx, 0);
    const Bytes& got = server.drained();
    if (whole) {
        EXPECT_BYTES(ctx, got, want, "bytes through the pipe");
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
        int depth;
        bool headers;
    } saves[] = {{8, true},  {8, false},  {15, true}, {15, false},
                 {16, true}, {16, false}, {24, true}, {24, false}};
    for (const auto& s : saves) {
        const Picture picture = MakePicture(37, 5, s.depth == 8 ? 1 : 3, 40 + s.depth);
        pixtest::Options options;
        options.writeHeaders = options.writePalette = s.headers;
        ApplyOptions(ctx.dll, options);
        SaveTarget t = MakeTarget(picture, s.depth);
        const int32_t result = ctx.dll.save(kFullDevice, &t.source, &t.target);
        EXPECT(ctx, result == 1, "depth %d, headers %s: SaveBMP returned %ld", s.depth,
               s.headers ? "on" : "off", long(result));
        EXPECT_LIVE_BLOCKS(ctx, 0);
    }
}

// Refuses the first, then the second, ... allocation of a load until the load no longer
// allocates that often: each refused load gives BMP_ERR_MEMORY, changes no field but status
// and holds nothing; the load that runs through gives the file's pixels.
void CheckLoadWithoutMemory(TestContext& ctx, const char* name, const FileSpec& spec,
                            const Picture& picture) {
    ctx.caseName = name;
    const std::string path = ctx.Path("no-memory.bmp");
    if (!EXPECT(ctx, WriteWholeFile(path, BuildBmp(spec, picture)), "cannot write")) return;
    ApplyOptions(ctx.dll, pixtest::Options());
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
                EXPECT_BYTES(ctx, image.pixels, ExpectedLoadPixels(spec, picture, false), "pixels");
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
void CheckSaveWithoutMemory(TestContext& ctx, int depth) {
    const std::string name = "save at depth " + std::to_string(depth) + " without memory";
    ctx.caseName = name.c_str();
    const std::string path = ctx.Path("precious.bmp");
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    const Picture picture = MakePicture(21, 6, depth == 8 ? 1 : 3, 70 + depth);
    const pixtest::Options options = pixtest::StandardFile();
    ApplyOptions(ctx.dll, options);
    for (int nth = 1; nth <= 8; ++nth) {
        if (!EXPECT(ctx, WriteWholeFile(path, precious), "cannot write")) return;
        SaveTarget t = MakeTarget(picture, depth);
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
            EXPECT_BYTES(ctx, file, ExpectedSave(picture, depth, options), "file");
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
    uint32_t seed = 300;
    for (const PipeLoadCase& c : kPipeLoadCases) RunPipeLoadCase(ctx, c, seed++);
    for (const PipeSaveCase& c : kPipeSaveCases) RunPipeSaveCase(ctx, c, seed++);
    CheckFullDevice(ctx);
    CheckLoadWithoutMemory(ctx, "8-bit load without memory", Spec(8), MakePicture(9, 5, 1, 61));
    CheckLoadWithoutMemory(ctx, "24-bit load without memory", Spec(24), MakePicture(9, 5, 3, 62));
    for (int depth : {8, 15, 16, 24}) CheckSaveWithoutMemory(ctx, depth);
}
