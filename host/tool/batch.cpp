#include "batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "load_reasons.h"
#include "platform.h"
#include "words.h"

namespace pxtool {

namespace {

// The progress line of a long run on a terminal, cleared before any output.
class Progress {
public:
    Progress(const Tool& tool, std::size_t total)
        : tool_(tool), total_(total), start_(NowMs()), on_(StderrIsTerminal()) {}
    ~Progress() { Clear(); }
    void Clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }
    void Show(std::size_t done) {
        if (!on_ || NowMs() - start_ < 1000) return;
        std::fprintf(stderr, "\r%s: %zu of %zu done", tool_.Name(), done, total_);
        std::fflush(stderr);
        shown_ = true;
    }

private:
    const Tool& tool_;
    std::size_t total_;
    uint64_t start_;
    bool on_, shown_ = false;
};

}  // namespace

int RunBatch(Tool& tool, const Args& args) {
    if (args.positional.size() != 1) return Usage(tool, "batch takes one list file");
    int jobs = 1;
    if (ParseJobs(args, jobs) != kOk) return Usage(tool, "-j takes a number from 1 to 64");
    const std::string& list = args.positional[0];
    const std::string irregular = NotARegularFile(list);
    if (!irregular.empty()) {
        Complain(tool, list + ": " + irregular);
        return kUsage;
    }
    std::ifstream file(list, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file.is_open() || file.bad()) {
        Complain(tool, "cannot read " + list + ": " + std::strerror(errno));
        return kUsage;
    }
    struct Line {
        std::string name;
        std::vector<std::string> words;
        std::string refused;  // why the line is not run
    };
    std::vector<Line> lines;
    std::string raw;
    for (std::size_t number = 1; std::getline(text, raw); ++number) {
        Line line;
        std::vector<std::string> words;
        std::string why;
        line.name = list + ":" + std::to_string(number);
        if (!SplitWords(raw, words, why)) {
            line.refused = why;
        } else if (words.empty()) {
            continue;
        } else if (words[0] == "batch") {
            line.refused = "batch cannot run inside batch";
        } else {
            line.words.push_back(words[0]);
            line.words.insert(line.words.end(), args.optionWords.begin(), args.optionWords.end());
            line.words.insert(line.words.end(), words.begin() + 1, words.end());
            Args parsed;
            if (ParseArgs(line.words, parsed, why) && !parsed.positional.empty()) {
                line.name = parsed.positional[0];
            }
        }
        lines.push_back(line);
    }
    std::vector<std::vector<std::string>> commands;
    std::vector<std::size_t> commandLine;  // the line of each command
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].refused.empty()) continue;
        commands.push_back(lines[i].words);
        commandLine.push_back(i);
    }
    int first = kOk;
    std::size_t next = 0;  // the next line to report
    Progress progress(tool, lines.size());
    auto report = [&](const std::string& name, int status, const std::string& out,
                      const std::string& err) {
        progress.Clear();
        std::fputs(err.c_str(), stderr);
        std::fflush(stderr);
        std::fputs(out.c_str(), stdout);
        if (status != kOk) std::printf("%s: exit=%d\n", name.c_str(), status);
        std::fflush(stdout);
        if (first == kOk) first = status;
    };
    auto refusedUpTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            const std::string message = std::string(tool.Name()) + ": " + lines[next].name + ": " +
                                        lines[next].refused + "\n";
            report(lines[next].name, kUsage, "", message);
        }
    };
    RunWorkers(tool, commands, jobs, [&](std::size_t n, const WorkerResult& result) {
        refusedUpTo(commandLine[n]);
        report(lines[next].name, result.status, result.out, result.err);
        ++next;
        progress.Show(next);
    });
    refusedUpTo(lines.size());
    return first;
}

}  // namespace pxtool
