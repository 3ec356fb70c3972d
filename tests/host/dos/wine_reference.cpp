#include "wine_reference.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace dostest {
namespace {

bool IsExitLine(const std::string& line) { return line.find(": exit=") != std::string::npos; }

// "NAME: status=S width=W height=H bpp=B checksum=X"
bool ParseLoadLine(const std::string& line, PxwinOutcome& outcome) {
    const size_t at = line.find(": status=");
    if (at == std::string::npos) return false;
    char checksum[16] = {};
    if (std::sscanf(line.c_str() + at + 2, "status=%d width=%d height=%d bpp=%d checksum=%15s",
                    &outcome.status, &outcome.width, &outcome.height, &outcome.bpp,
                    checksum) != 5) {
        return false;
    }
    outcome.checksum = checksum;
    return true;
}

// Consumes the lines of one command from `lines` starting at `next`: the load line, for a
// convert whose load succeeded "OUT: save=R", and "NAME: exit=N" when the command failed.
PxwinOutcome ParseCommand(const std::vector<std::string>& command,
                          const std::vector<std::string>& lines, size_t& next) {
    PxwinOutcome outcome;
    if (next >= lines.size()) return outcome;
    if (IsExitLine(lines[next])) {
        ++next;  // the command did not run; pxwin goes on with the next one
        return outcome;
    }
    if (!ParseLoadLine(lines[next], outcome)) return outcome;
    ++next;
    outcome.ran = true;
    if (command[0] == "convert" && outcome.status == 0 && next < lines.size()) {
        const size_t at = lines[next].rfind(": save=");
        if (at == std::string::npos ||
            std::sscanf(lines[next].c_str() + at, ": save=%d", &outcome.save) != 1) {
            outcome.ran = false;
            return outcome;
        }
        ++next;
    }
    if (next < lines.size() && IsExitLine(lines[next])) ++next;
    return outcome;
}

}  // namespace

std::vector<PxwinOutcome> RunPxwinBatch(const std::vector<std::vector<std::string>>& commands,
                                        const std::string& workDir, std::string& error,
                                        double* seconds) {
    const std::string list = workDir + "/pxwin-batch.txt";
    const std::string out = workDir + "/pxwin-out.txt";
    const std::string err = workDir + "/pxwin-err.txt";
    {
        std::ofstream listing(list);
        for (const std::vector<std::string>& command : commands) {
            for (size_t i = 0; i < command.size(); ++i) listing << (i ? " " : "") << command[i];
            listing << "\n";
        }
    }
    // --max-pixels 0: the plug-in's own answer for every size, not the tool's limit.
    const std::string shell = "'" PIXLET_WINE_RUN "' '" PIXLET_PE_BIN "/pxwin.exe' batch '" + list +
                              "' --max-pixels 0 >'" + out + "' 2>'" + err + "'";
    const auto start = std::chrono::steady_clock::now();
    const int status = system(shell.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (seconds) *seconds = took.count();

    std::vector<std::string> lines;
    std::ifstream output(out);
    for (std::string line; std::getline(output, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::vector<PxwinOutcome> outcomes;
    size_t next = 0;
    for (const std::vector<std::string>& command : commands) {
        outcomes.push_back(ParseCommand(command, lines, next));
    }
    // Exit status 4: some file was refused, as the outcomes tell.
    if ((status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 4)) || next != lines.size()) {
        std::ifstream messages(err);
        std::ostringstream text;
        text << messages.rdbuf();
        error = "pxwin under Wine: exit status " + std::to_string(status) + ", " +
                std::to_string(lines.size() - next) + " unparsed output lines; " + text.str();
    }
    return outcomes;
}

}  // namespace dostest
