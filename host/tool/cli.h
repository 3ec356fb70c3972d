// The command line of pxhost and pxwin: one module, so that both have the same verbs, flags,
// messages and exit statuses. Each program supplies how it reaches pixlet (the reference
// host's loader, or LoadLibraryA under Windows) and the verbs only it has. The words are read
// in arguments.cpp, the verbs run in verbs.cpp, a batch's lines in batch.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/picture.h"
#include "pixlet.h"

namespace pxtool {

// Exit statuses.
constexpr int kOk = 0;         // every file loaded and every save succeeded
constexpr int kLoadError = 1;  // a DLL could not be loaded, bound or found
constexpr int kUsage = 2;      // bad arguments, or a list file could not be read
constexpr int kStopped = 3;    // pixlet crashed, called an unbound import or broke the stack
constexpr int kFailed = 4;     // an image was refused or unreadable, or a save failed

// kDefaultMaxPixels, the largest width x height loaded unless --max-pixels says otherwise
// (0: no limit), is the readers' of every format (formats/picture.h).

// pixlet's four exports, however the program reached them.
class Codec {
public:
    virtual ~Codec() = default;
    virtual void Config(uint32_t option, int32_t value) = 0;
    virtual void Load(const char* fileName, BMPImage* image) = 0;
    virtual int32_t Save(const char* fileName, const BMPImage* image, const BMPImage* target) = 0;
    virtual void Free(BMPImage* image) = 0;
    // True once a call broke the calling convention (already reported): the command exits 3.
    virtual bool Stopped() const { return false; }
};

// The options that choose and watch the plug-in, for every verb that loads it.
struct HostOptions {
    const char* kernel = nullptr;
    const char* plugin = nullptr;
    const char* fill = nullptr;
    const char* timeout = nullptr;
    bool trace = false;
    bool entry = false;
    bool verbose = false;
    bool noSandbox = false;  // pxhost: load and convert in one process, unconfined
};

struct Args {
    std::string command;
    std::vector<std::string> positional;
    HostOptions host;
    bool flip = false, invert = false, headers = false, palette = false, pad = false;
    bool bare = false, asLoaded = false, strict = false, quiet = false;
    bool partial = false, rle = false, json = false;
    const char* raw = nullptr;
    const char* ppm = nullptr;
    const char* depth = nullptr;
    const char* jobs = nullptr;
    const char* quality = nullptr;      // JPEG and WebP output
    const char* compression = nullptr;  // PNG output
    bool lossless = false, dither = false;
    const char* maxPixelsWord = nullptr;  // --max-pixels as given
    uint64_t maxPixels = kDefaultMaxPixels;
    std::vector<std::string> optionWords;  // every option with its value, in order
};

class Tool {
public:
    virtual ~Tool() = default;
    virtual const char* Name() const = 0;  // "pxhost"
    // The plug-in file that --plugin or the default names.
    virtual std::string PluginPath(const HostOptions& options) const = 0;
    // Null with the message printed and `status` set when the plug-in cannot be reached.
    virtual std::unique_ptr<Codec> Open(const HostOptions& options, int& status) = 0;
    // A verb that only this program has (pxhost's exports and imports); false when `args`
    // names none, and `status` is then left alone.
    virtual bool RunOwnVerb(const Args& args, int& status) = 0;
    // Checks and applies what only this program's options ask (pxhost's --timeout); false
    // with why for an option it does not take (pxwin has no --kernel) or a bad value.
    virtual bool Prepare(const Args& args, std::string& why) = 0;
};

// Runs one command line (the words after the program name) and returns its exit status.
int RunCommandLine(Tool& tool, const std::vector<std::string>& words);

// The usage, NAME being the program's.
std::string UsageText(const char* name);

// Prints "NAME: WHY (try 'NAME --help')" on standard error and returns kUsage.
int Usage(const Tool& tool, const std::string& why);

// Prints "NAME: MESSAGE" on standard error, NAME being the program's.
void Complain(const Tool& tool, const std::string& message);

// A parse of the command's words; false with the reason for a bad word.
bool ParseArgs(const std::vector<std::string>& words, Args& args, std::string& why);

// Where a convert target goes: its path, or "-" for standard output ("png:-").
std::string OutputPath(const std::string& name);

// The worker count that -j asks (1 without it); kUsage unless it is 1 to 64.
int ParseJobs(const Args& args, int& jobs);

}  // namespace pxtool
