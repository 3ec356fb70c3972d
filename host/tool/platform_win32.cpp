/*
 * Supplies the tool's operating-system services through the ANSI Win32 calls: temporary and final
 * output files, folder search, console setup and parallel workers. An output passes through two
 * calls that share an OutputPlan: PlanFileOutput creates an empty temporary in the target's own
 * folder, and PlaceFileOutput moves it over the destination. RunWorkers starts this same
 * executable again for each command, catches the children's output in files that delete
 * themselves, and hands the results back in command order, whatever order the children end in.
 */
#include "platform.h"

#include "output_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace pxtool {

namespace {

// Keeps the trailing separator, so that "C:\a.png" gives the root "C:\" and not "C:", which would
// mean the current folder of that drive. A bare name gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash + 1);
}

// The system's text ends in a full stop and a line break; both are cut so that the text fits
// inside a longer message. A code without a text gives, for example, "error 1234".
std::string SystemMessage(DWORD code) {
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

// A command-line word as the C runtime's argument parser splits it back.
std::string Quote(const std::string& word) {
    // An empty word needs its quotes, or it would vanish from the command line. Backslashes alone
    // need none: the parser takes them literally unless a quote follows.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes is doubled only before a quote, with one more to escape the quote
        // itself: a\"b has one backslash there and gets three, a\\\"b. Before any other character
        // the run is copied as it stands.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes now stand before the closing quote, which they would escape if they
    // were not doubled.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// GetTempFileNameA already creates the file in order to reserve its name, hence CREATE_ALWAYS and
// not CREATE_NEW. The handle is inheritable so that a child can write through it, and the file
// disappears once the last handle to it is closed, inherited copies included.
HANDLE CaptureFile() {
    char folder[MAX_PATH], name[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "pxw", 0, name) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string ReadAll(HANDLE file) {
    std::string text;
    // The child's inherited handle shares this one's file position, which its writes have left at
    // the end; without the rewind nothing would be read.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    return text;
}

// A started worker: index is its place in the list of commands. RunWorkers closes the three
// handles after the process has ended.
struct Running {
    std::size_t index;
    HANDLE process, out, err;
};

}  // namespace

std::string SelfPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

const char kPathSeparator = '\\';

bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// With too small a buffer GetFullPathNameA returns the size it needs, not a length, so a result of
// MAX_PATH or more falls back to the path as given. The file need not exist.
std::string ResolvedPath(const std::string& path) {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full, n) : path;
}

// Creates an empty file under a name that no other file has, and sets temp only on success.
// CREATE_NEW tests and creates in one step, so two processes cannot both obtain the same name.
bool CreateTempIn(const std::string& folder, std::string& temp, std::string& error) {
    // An empty folder counts as already ending in a separator; adding one would turn the current
    // folder into the drive's root.
    const char last = folder.empty() ? '\\' : folder[folder.size() - 1];
    const std::string prefix = folder + (last == '\\' || last == '/' ? "" : "\\");
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + ".pxwin.part-" + std::to_string(GetCurrentProcessId()) +
                                 "-" + std::to_string(attempt);
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            temp = name;
            return true;
        }
        if (GetLastError() == ERROR_PATH_NOT_FOUND) {
            error = "the folder does not exist";
            return false;
        }
        // Only a name already taken is worth another number; any other error would come back on
        // the next attempt too.
        if (GetLastError() != ERROR_FILE_EXISTS) {
            error = SystemMessage(GetLastError());
            return false;
        }
    }
    error = "no free temporary name";
    return false;
}

// Creating the temporary here shows before the real work that the folder can be written to. It
// lies beside the target so that the later move stays on one volume, as MoveFileExA is not told
// that it may copy. After success the file exists, and the caller must place or remove it.
bool PlanFileOutput(const std::string& target, OutputPlan& plan, std::string& why) {
    plan.kind = OutputKind::kReplace;
    plan.destination = target;
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "a folder, not a file";
        return false;
    }
    std::string error;
    if (!CreateTempIn(FolderOf(target), plan.temp, error)) {
        why = "cannot write: " + error;
        plan.temp.clear();
        return false;
    }
    return true;
}

// On failure the temporary stays where it is, for the caller to deal with.
bool PlaceFileOutput(const OutputPlan& plan, std::string& why) {
    if (MoveFileExA(plan.temp.c_str(), plan.destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    why = "cannot write: " + SystemMessage(GetLastError());
    return false;
}

namespace {

// Walks the tree depth first, with names sorted in each folder so that the order does not depend
// on the file system. The filter sees the bare name, while found receives the path relative to
// root, joined with "/".
void FindIn(const std::string& root, const std::string& relative,
            const std::function<bool(const std::string&)>& wanted,
            std::vector<std::string>& found) {
    WIN32_FIND_DATAA data;
    const std::string folder = relative.empty() ? root : root + "\\" + relative;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::pair<std::string, DWORD>> entries;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") entries.emplace_back(name, data.dwFileAttributes);
    } while (FindNextFileA(find, &data));
    // The search is closed before the recursion below, so a deep tree does not hold one open
    // handle for each level.
    FindClose(find);
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const std::string rel = relative.empty() ? entry.first : relative + "/" + entry.first;
        // Junctions and symbolic links are reparse points; following one could leave the root or
        // go round in a circle.
        if ((entry.second & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        if ((entry.second & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            FindIn(root, rel, wanted, found);
        } else if (wanted(entry.first)) {
            found.push_back(rel);
        }
    }
}

}  // namespace

void FindFiles(const std::string& root, const std::function<bool(const std::string&)>& wanted,
               std::vector<std::string>& found) {
    FindIn(root, "", wanted, found);
}

// Makes one level only: a missing parent is an error.
bool MakeFolder(const std::string& path, std::string& error) {
    if (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
        return true;
    }
    error = SystemMessage(GetLastError());
    return false;
}

// Asks for the bytes available to this user, which a quota can make fewer than the disk's free
// bytes. A failed query gives 0, the same as a full disk.
uint64_t FreeBytesBeside(const std::string& path) {
    ULARGE_INTEGER free;
    if (!GetDiskFreeSpaceExA(FolderOf(path).c_str(), &free, nullptr, nullptr)) return 0;
    return free.QuadPart;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

uint64_t NowMs() { return GetTickCount64(); }

// Text mode would write each "\n" as "\r\n", and on input would drop carriage returns and stop at
// a Ctrl+Z byte. It has to be switched off before anything is read or written.
void BinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);  // a picture read from standard input
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void ReportLoad(const LoadReport&) {}

void TrackTemporary(const std::string&, bool) {}

// Each round fills the free slots, reports what is next in order, then waits for one worker to
// end. If command 2 ends before command 0, its result stays in finished until 0 and 1 have been
// reported. The callback runs on the calling thread, and jobs must be at least 1.
void RunWorkers(Tool&, const std::vector<std::vector<std::string>>& commands, int jobs,
                const std::function<void(std::size_t, const WorkerResult&)>& done) {
    const std::string self = SelfPath();
    // WaitForMultipleObjects takes no more handles than this in one call.
    if (jobs > MAXIMUM_WAIT_OBJECTS) jobs = MAXIMUM_WAIT_OBJECTS;
    std::vector<Running> running;
    std::map<std::size_t, WorkerResult> finished;
    std::size_t next = 0, reported = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    while (reported < commands.size()) {
        while (next < commands.size() && running.size() < std::size_t(jobs)) {
            std::string line = Quote(self);
            for (const std::string& word : commands[next]) line += " " + Quote(word);
            Running r{next, nullptr, CaptureFile(), CaptureFile()};
            STARTUPINFOA startup = {};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = r.out;
            startup.hStdError = r.err;
            PROCESS_INFORMATION info = {};
            std::vector<char> text(line.begin(), line.end());
            text.push_back('\0');
            // Under a loaded machine Wine has been seen to refuse a start now and then (with
            // ERROR_BAD_EXE_FORMAT for this very program): a few tries, further apart.
            bool started = false;
            for (int attempt = 0; !started && attempt < 5; ++attempt) {
                // The pauses are 200, 400, 600 and 800 ms, two seconds in all before the start is
                // given up.
                if (attempt > 0) Sleep(DWORD(200 * attempt));
                started = r.out != INVALID_HANDLE_VALUE && r.err != INVALID_HANDLE_VALUE &&
                          CreateProcessA(self.c_str(), text.data(), nullptr, nullptr, TRUE, 0,
                                         nullptr, nullptr, &startup, &info);
            }
            if (started) {
                CloseHandle(info.hThread);
                r.process = info.hProcess;
                running.push_back(r);
            } else {
                WorkerResult result;
                result.status = 2;
                result.err = "cannot start a worker: " + SystemMessage(GetLastError()) + "\n";
                // A failed start is stored like a finished worker; without an entry for this index
                // the reporting below would never get past it.
                finished[next] = result;
                if (r.out != INVALID_HANDLE_VALUE) CloseHandle(r.out);
                if (r.err != INVALID_HANDLE_VALUE) CloseHandle(r.err);
            }
            ++next;
        }
        while (finished.count(reported) != 0) {
            done(reported, finished[reported]);
            finished.erase(reported++);
        }
        // With nothing running, all commands have been started and reported, so this leads out of
        // the loop; the wait below cannot take an empty list.
        if (running.empty()) continue;
        std::vector<HANDLE> handles;
        for (const Running& r : running) handles.push_back(r.process);
        const DWORD woken = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE,
                                                   INFINITE);
        if (woken >= WAIT_OBJECT_0 + handles.size()) continue;
        Running r = running[woken - WAIT_OBJECT_0];
        running.erase(running.begin() + (woken - WAIT_OBJECT_0));
        // Stays 3, the status of a crash, if the exit code cannot be read.
        DWORD code = 3;
        GetExitCodeProcess(r.process, &code);
        WorkerResult result;
        result.status = code <= 4 ? int(code) : 3;  // an exception code: the worker crashed
        // Read only after the process has ended, when its output is complete.
        result.out = ReadAll(r.out);
        result.err = ReadAll(r.err);
        CloseHandle(r.process);
        CloseHandle(r.out);
        CloseHandle(r.err);
        finished[r.index] = result;
    }
}

}  // namespace pxtool
