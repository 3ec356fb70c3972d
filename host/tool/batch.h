// pxhost's and pxwin's batch, and its scheduling of the lines over worker processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"

namespace pxtool {

// The progress line of a long run on a terminal ("pxhost: 12 of 40 done" on standard error,
// after a second), cleared before any output; batch and gallery show it.
class Progress {
public:
    Progress(const Tool& tool, std::size_t total);
    ~Progress() { Clear(); }
    void Clear();
    void Show(std::size_t done);

private:
    const Tool& tool_;
    std::size_t total_;
    uint64_t start_;
    bool on_, shown_ = false;
};

// One command per line of LIST, each in a process of its own: a line that stops pixlet
// reports exit=3 and the next line runs. The options given after LIST come before each
// line's own words, so a line can override the ones that take a value.
// LIST "-" is standard input. Every message of a line comes prefixed "LIST:LINE: "; the end
// is one line on standard error that counts the lines done and failed and names the failed
// ones. The exit status is that of the first line that did not exit 0.
int RunBatch(Tool& tool, const Args& args);

// "LIST: 1000 lines: 995 done, 5 failed: lines 100, 317, ..." (the first 20 failed lines
// named, the rest counted).
std::string BatchSummary(const std::string& list, std::size_t lines,
                         const std::vector<std::size_t>& failed);

}  // namespace pxtool
