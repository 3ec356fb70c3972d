// What the command line needs from the operating system and differs between pxhost (Linux)
// and pxwin (Windows): one implementation per system, platform_posix.cpp and
// platform_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pxtool {

// The running program's own file.
std::string SelfPath();

// The folder of pixlet.dll and the substitutes for the running program: its own folder in a
// build tree, ../lib/pixlet beside it once installed, named without the ".." so that messages
// show where the DLLs are. It ends without a separator (join names with kPathSeparator).
// Written once (installed_dlls.cpp) on the three below.
std::string InstalledDllDir();

// The separator of this system's paths.
extern const char kPathSeparator;

// True when there is a file or folder at `path`.
bool PathExists(const std::string& path);

// `path` as an absolute path without "." or ".."; `path` itself when that cannot be told.
std::string ResolvedPath(const std::string& path);

struct OutputPlan;

// Creates a new, empty file in `folder` under a short name that no other file has, and closes
// it. False with the system's reason ("the folder does not exist").
bool CreateTempIn(const std::string& folder, std::string& temp, std::string& error);

// CreateOutputTemp (output_files.h) for a target that is not "-": the plan's kind and
// destination, and its temporary file. False with the reason in words.
bool PlanFileOutput(const std::string& target, OutputPlan& plan, std::string& why);

// FinishOutput for a plan of kind kReplace or kInPlace: the temporary file renamed over the
// destination with its mode, owner and group, or written into it. The caller removes the
// temporary file.
bool PlaceFileOutput(const OutputPlan& plan, std::string& why);

// The regular files under the folder `root`, in every subfolder, whose names `wanted`
// accepts: paths relative to `root`, each folder's names sorted, a subfolder's files at its
// name. Symbolic links (and on Windows every reparse point) are not followed, to a folder
// or a file, so nothing outside `root` is listed; no folder is entered twice.
void FindFiles(const std::string& root, const std::function<bool(const std::string&)>& wanted,
               std::vector<std::string>& found);

// Creates the folder `path` unless it exists. False with the system's reason.
bool MakeFolder(const std::string& path, std::string& error);

// Bytes free for this user in the folder of `path`; 0 when it cannot be told.
uint64_t FreeBytesBeside(const std::string& path);

bool StderrIsTerminal();

// Milliseconds from an arbitrary start, for progress lines.
uint64_t NowMs();

// Standard input, output and error in binary mode: images come and go byte for byte, and a
// worker's lines are passed on as they are.
void BinaryStdio();

// What one load gave, as a worker tells its supervisor (pxhost: a record on the channel
// between them, never a printed line).
struct LoadReport {
    std::string name;
    int32_t status = -1;  // pixlet's status; -1 when the file never reached it
    int32_t width = 0, height = 0, bitsPerPixel = 0;
    std::string reason;  // why it failed, in words; empty on success
};

// In a worker: tells the supervisor of one load (nothing elsewhere, and under pxwin).
void ReportLoad(const LoadReport& load);

// A temporary file made (`pending`) or gone (put in place or removed): pxhost removes the
// pending ones when SIGINT, SIGTERM or SIGHUP ends it.
void TrackTemporary(const std::string& path, bool pending);

struct WorkerResult {
    int status = 0;   // the exit status; 3 when the worker ended by a signal or a fault
    std::string out;  // what it wrote on standard output
    std::string err;  // and on standard error
    std::vector<LoadReport> loads;  // every load it reported, in order (pxhost)
};

class Tool;

// Runs one command per argument list (without the program name) in a worker process, at
// most `jobs` at a time, each with standard output and error captured: pxhost forks workers
// confined as its own load and convert are, pxwin starts itself again. `done` is called once
// per command, in the order of `commands`, as soon as that command and all before it have
// ended.
void RunWorkers(Tool& tool, const std::vector<std::vector<std::string>>& commands, int jobs,
                const std::function<void(std::size_t, const WorkerResult&)>& done);

}  // namespace pxtool
