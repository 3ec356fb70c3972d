#include "wine_reference.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace dostest {
namespace {

bool StartsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool ParseLoadLine(const std::string& line, PxwinOutcome& outcome) {
    char checksum[16] = {};
    if (std::sscanf(line.c_str(), "status=%d width=%d height=%d bpp=%d checksum=%15s",
                    &outcome.status, &outcome.width, &outcome.height, &outcome.bpp,
                    checksum) != 5) {
        return false;
    }
    outcome.checksum = checksum;
    return true;
}

// Consumes the lines of one command from `lines` starting at `next`.
PxwinOutcome ParseCommand(const std::vector<std::string>& command,
                          const std::vector<std::string>& lines, size_t& next) {
    PxwinOutcome outcome;
    if (next < lines.size() && command[0] == "convert") {
        if (std::sscanf(lines[next].c_str(), "save=%d", &outcome.save) != 1) return outcome;
        ++next;
    }
    if (next >= lines.size()) return outcome;
    if (StartsWith(lines[next], "exit=")) {
        ++next;  // the command did not run; pxwin goes on with the next one
        return outcome;
    }
    if (!ParseLoadLine(lines[next], outcome)) return outcome;
    ++next;
    outcome.ran = true;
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
    const std::string shell = "'" PIXLET_WINE_RUN "' '" PIXLET_PE_BIN "/pxwin.exe' batch '" +
                              list + "' >'" + out + "' 2>'" + err + "'";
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
    if (status != 0 || next != lines.size()) {
        std::ifstream messages(err);
        std::ostringstream text;
        text << messages.rdbuf();
        error = "pxwin under Wine: exit status " + std::to_string(status) + ", " +
                std::to_string(lines.size() - next) + " unparsed output lines; " + text.str();
    }
    return outcomes;
}

}  // namespace dostest
