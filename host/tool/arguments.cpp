// The words of a command line: the usage, the options and their values.
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/formats.h"
#include "platform.h"

namespace pxtool {

namespace {

// Compares a word with an option's long form and, where b is given, its short one.
bool Is(const std::string& word, const char* a, const char* b = nullptr) {
    return word == a || (b != nullptr && word == b);
}

}  // namespace

// Assembles the help text with the placeholders NAME, FORMATS and READS and fills them in at the
// end. FORMATS and READS are replaced once each, at their first occurrence, and must stay in the
// text: replacing at a failed find throws.
std::string UsageText(const char* name) {
    // pxwin runs pixlet on Windows' own kernel library: it has no kernel library to choose,
    // trace or fill, and no exports or imports.
    const bool pxhost = std::strcmp(name, "pxhost") == 0;
    std::string text =
        "usage: NAME load IN... [--flip] [--invert] [--raw OUT] [--ppm OUT] [OPTIONS]\n"
        "       NAME convert IN OUT.{FORMATS} [--depth D] [--dither] [--rle]\n"
        "                    [--bare [--headers] [--palette] [--pad]] [--as-loaded] [--flip]\n"
        "                    [--invert] [--quality Q] [--compression N] [--lossless] [OPTIONS]\n"
        "       NAME batch LIST|- [-j N] [OPTIONS]   one command per line of LIST\n"
        "       NAME gallery DIR OUT [-j N] [OPTIONS]   OUT/index.html: every picture under DIR\n"
        "       NAME info FILE...   each file's layout from its headers, decoding nothing\n";
    if (pxhost) text += "       NAME exports DLL | imports DLL [--kernel K]\n";
    text +=
        "       NAME --version | --help\n"
        "INPUT: a BMP file (read by the plug-in) or READS,\n"
        "       found by content; - is standard input (convert - out.bmp, load png:-)\n"
        "OUTPUT: - is standard output (--raw -, --ppm -, convert IN png:-)\n"
        "--depth D: 1, 4, 8, 15, 16, 24 or 32 (default: the source's own depth)\n"
        "OPTIONS: --strict   the plug-in's strict reading and writer only (options 9 to 14 off)\n"
        "         --partial  load a file that ends before its last row\n"
        "         --json     one JSON object per file (info, load, convert, batch, gallery)\n"
        "         --quiet, -q   no result lines;  --verbose, -v   notes as well\n"
        "         --plugin PATH (default: pixlet.dll beside NAME, or in ../lib/pixlet)\n"
        "         --max-pixels N   refuse images of more than N pixels (default 268435456,\n"
        "         16384 x 16384; 0 for no limit)\n";
    if (pxhost) {
        // The testkernel choice is offered just where its DLL is installed.
        const std::string fixture = InstalledDllDir() + "/fixtures/testkernel.dll";
        text += std::string("         --kernel subst-dos|subst-linux|subst-null|") +
                (PathExists(fixture) ? "testkernel|" : "") +
                "PATH (default subst-dos)\n"
                "         --trace, --entry, --fill BYTE, --timeout SECONDS,\n"
                "         --no-sandbox (run the plug-in unconfined, in pxhost's own process)\n";
    }
    text +=
        "exit status: 0 all done, 1 a DLL failed to load, 2 bad arguments, 3 pixlet stopped,\n"
        "             4 an image was refused or unreadable, or a save failed\n";
    // Each search starts again from the front, so the loop ends because the tool's name does not
    // itself contain NAME.
    for (std::size_t at; (at = text.find("NAME")) != std::string::npos;) text.replace(at, 4, name);
    // The list of outputs starts with bmp, and table entries follow it. A writer whose extensions
    // are "jpg,jpeg" adds ",jpg", giving "bmp,jpg"; with no comma in the list, substr takes it
    // whole.
    std::string reads, writes = "bmp";
    for (const FileFormat& format : Formats()) {
        // A format may be able to read, write or both, so the two lists are filled independently.
        if (format.read != nullptr) reads += (reads.empty() ? "" : ", ") + std::string(format.name);
        if (format.write != nullptr) {
            const std::string list = format.extensions;  // the first name of each
            writes += "," + list.substr(0, list.find(','));
        }
    }
    text.replace(text.find("FORMATS"), 7, writes);
    text.replace(text.find("READS"), 5, reads);
    return text;
}

// Returns the exit status along with printing the reason, so a caller can end with "return
// Usage(...)". It points to --help instead of printing the whole text.
int Usage(const Tool& tool, const std::string& why) {
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", tool.Name(), why.c_str(), tool.Name());
    return kUsage;
}

void Complain(const Tool& tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", tool.Name(), message.c_str());
}

// Options may stand anywhere after the command.
bool ParseArgs(const std::vector<std::string>& words, Args& args, std::string& why) {
    // With no words the command is empty, the loop does not run and parsing succeeds; the caller
    // has to deal with the empty command.
    args.command = words.empty() ? std::string() : words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& a = words[i];
        // Stays null for a plain switch. For an option with a value it points at the Args field
        // that receives the next word. Those fields hold pointers into words, so words must
        // outlive args and stay unchanged.
        const char** value = nullptr;
        if (Is(a, "--flip")) args.flip = true;
        else if (Is(a, "--invert")) args.invert = true;
        else if (Is(a, "--headers")) args.headers = true;
        else if (Is(a, "--palette")) args.palette = true;
        else if (Is(a, "--pad")) args.pad = true;
        else if (Is(a, "--bare")) args.bare = true;
        else if (Is(a, "--as-loaded")) args.asLoaded = true;
        else if (Is(a, "--strict")) args.strict = true;
        else if (Is(a, "--lossless")) args.lossless = true;
        else if (Is(a, "--dither")) args.dither = true;
        else if (Is(a, "--partial")) args.partial = true;
        else if (Is(a, "--rle")) args.rle = true;
        else if (Is(a, "--json")) args.json = true;
        else if (Is(a, "--quiet", "-q")) args.quiet = true;
        else if (Is(a, "--verbose", "-v")) args.host.verbose = true;
        else if (Is(a, "--trace")) args.host.trace = true;
        else if (Is(a, "--entry")) args.host.entry = true;
        else if (Is(a, "--no-sandbox")) args.host.noSandbox = true;
        else if (Is(a, "--raw")) value = &args.raw;
        else if (Is(a, "--ppm")) value = &args.ppm;
        else if (Is(a, "--depth")) value = &args.depth;
        else if (Is(a, "--jobs", "-j")) value = &args.jobs;
        else if (Is(a, "--quality")) value = &args.quality;
        else if (Is(a, "--compression")) value = &args.compression;
        else if (Is(a, "--kernel")) value = &args.host.kernel;
        else if (Is(a, "--plugin")) value = &args.host.plugin;
        else if (Is(a, "--fill")) value = &args.host.fill;
        else if (Is(a, "--timeout")) value = &args.host.timeout;
        else if (Is(a, "--max-pixels")) value = &args.maxPixelsWord;
        else if (a.size() > 1 && a[0] == '-') {
            // Args keeps whatever was parsed before the bad word, so it should not be used after a
            // false return.
            why = "unknown option " + a;
            return false;
        } else {
            // A lone "-" lands here too, because the test above needs more than one character; it
            // stands for standard input or output. The continue keeps positional words out of
            // optionWords.
            args.positional.push_back(a);
            continue;
        }
        // -j is the batch's and the gallery's own: the lines they run do not inherit it.
        if (value != &args.jobs) args.optionWords.push_back(a);
        if (value != nullptr) {
            // The next word is taken as the value whatever it looks like, so "--raw -" works and
            // "--raw --flip" writes to a file named "--flip". Only the end of the line counts as a
            // missing value.
            if (i + 1 == words.size()) {
                why = a + " needs a value";
                return false;
            }
            *value = words[++i].c_str();
            // The value is recorded right after its option, so the list can be parsed again.
            // "--depth 8 -j 4" leaves "--depth" and "8" here, and "4" in args.jobs.
            if (value != &args.jobs) args.optionWords.push_back(words[i]);
        }
    }
    // A repeated option keeps its last value in args, while optionWords holds every occurrence in
    // order.
    return true;
}

// Reads the number of jobs, 1 when the option is absent. On a refusal jobs stays 1 and nothing is
// printed, so the message is up to the caller.
int ParseJobs(const Args& args, int& jobs) {
    jobs = 1;
    if (args.jobs == nullptr) return kOk;
    char* end = nullptr;
    const long n = std::strtol(args.jobs, &end, 10);
    // The whole word must be a number from 1 to 64. "8x" stops at the x and is refused, as is an
    // empty word; a number too large for long is clamped by strtol and fails the upper limit.
    if (*args.jobs == 0 || *end != 0 || n < 1 || n > 64) return kUsage;
    jobs = int(n);
    return kOk;
}

}  // namespace pxtool
