/*
 * Runs the commands of a list through worker processes and reports them in the order of the list.
 * RunBatch reads the whole list first and sorts its lines into those to run and those refused;
 * only the former go to RunWorkers. Its two reporting lambdas share the counter `next`, so refused
 * lines are told in their own place between the results. Progress keeps one line on standard
 * error, which has to be cleared before other text is written.
 */
#include "batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "file_record.h"
#include "load_reasons.h"
#include "platform.h"
#include "words.h"

namespace pxtool {

Progress::Progress(const Tool& tool, std::size_t total)
    : tool_(tool), total_(total), start_(NowMs()), on_(StderrIsTerminal()) {}

void Progress::Clear() {
    // Back to the first column, then erase to the end of the line. Nothing is sent unless a
    // progress line was shown, so a redirected standard error gets no control codes.
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

void Progress::Show(std::size_t done) {
    if (!on_ || NowMs() - start_ < 1000) return;
    std::fprintf(stderr, "\r%s: %zu of %zu done", tool_.Name(), done, total_);
    std::fflush(stderr);
    shown_ = true;
}

// `failed` must not be longer than `lines`, or the unsigned subtraction wraps. With 25 failures,
// 20 line numbers are named and the text ends in ", ... (5 more)".
std::string BatchSummary(const std::string& list, std::size_t lines,
                         const std::vector<std::size_t>& failed) {
    constexpr std::size_t kNamed = 20;  // failed lines named; the rest are counted
    std::string text = list + ": " + std::to_string(lines) + (lines == 1 ? " line: " : " lines: ") +
                       std::to_string(lines - failed.size()) + " done, " +
                       std::to_string(failed.size()) + " failed";
    for (std::size_t i = 0; i < failed.size() && i < kNamed; ++i) {
        text += (i == 0 ? (failed.size() == 1 ? ": line " : ": lines ") : ", ") +
                std::to_string(failed[i]);
    }
    if (failed.size() > kNamed)
        text += ", ... (" + std::to_string(failed.size() - kNamed) + " more)";
    return text;
}

int RunBatch(Tool& tool, const Args& args) {
    if (args.positional.size() != 1) return Usage(tool, "batch takes one list file");
    int jobs = 1;
    if (ParseJobs(args, jobs) != kOk) return Usage(tool, "-j takes a number from 1 to 64");
    // "-" is standard input; a FIFO or a device is read as a file is.
    const std::string& list = args.positional[0];
    // Just these two answers stop the run, and they are compared as whole texts: a new wording in
    // NotARegularFile has to be repeated here.
    const std::string irregular = NotARegularFile(list);
    if (irregular == "a folder, not a file" || irregular == "a socket, not a regular file") {
        Complain(tool, list + ": " + irregular);
        return kUsage;
    }
    std::stringstream text;
    if (list == "-") {
        text << std::cin.rdbuf();
        if (std::cin.bad()) {
            Complain(tool, std::string("cannot read standard input: ") + std::strerror(errno));
            return kUsage;
        }
    } else {
        std::ifstream file(list, std::ios::binary);
        text << file.rdbuf();
        if (!file.is_open() || file.bad()) {
            Complain(tool, "cannot read " + list + ": " + std::strerror(errno));
            return kUsage;
        }
    }
    struct Line {
        std::size_t number;
        std::string name;
        std::vector<std::string> words;
        std::string refused;  // why the line is not run
    };
    std::vector<Line> lines;
    std::string raw;
    // The number also advances over lines without words, so it stays the position in the list,
    // while `lines` and the totals leave those lines out.
    for (std::size_t number = 1; std::getline(text, raw); ++number) {
        Line line;
        std::vector<std::string> words;
        std::string why;
        line.number = number;
        line.name = list + ":" + std::to_string(number);
        if (!SplitWords(raw, words, why)) {
            line.refused = why;
        } else if (words.empty()) {
            continue;
        } else if (words[0] == "batch") {
            line.refused = "batch cannot run inside batch";
        } else {
            // The command word has to stay first. Words A B C with batch options X become A X B C,
            // so the line's own options come later and win.
            line.words.push_back(words[0]);
            line.words.insert(line.words.end(), args.optionWords.begin(), args.optionWords.end());
            line.words.insert(line.words.end(), words.begin() + 1, words.end());
            Args parsed;
            // This parse only finds a better name for the reports. When it fails, the line keeps
            // LIST:LINE as its name and is still run.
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
    std::vector<std::size_t> failed;
    Progress progress(tool, lines.size());
    // Each message of a line is told as "LIST:LINE: " and the message.
    auto report = [&](const Line& line, int status, const std::string& out,
                      const std::string& err) {
        progress.Clear();
        const std::string where = list + ":" + std::to_string(line.number) + ": ";
        std::istringstream messages(err);
        for (std::string message; std::getline(messages, message);) {
            std::fprintf(stderr, "%s%s\n", where.c_str(), message.c_str());
        }
        std::fflush(stderr);
        std::fputs(out.c_str(), stdout);
        if (status != kOk && !args.json) std::printf("%s: exit=%d\n", line.name.c_str(), status);
        // The search for a brace tells whether the worker already printed an object, so that a
        // failed line does not get two.
        if (status != kOk && args.json && out.find('{') == std::string::npos) {
            // A line that said nothing of its file (a stop, a bad line) still gets its object.
            FileRecord record;
            record.name = line.name;
            record.exit = status;
            record.reason = err.substr(0, err.find('\n'));
            std::printf("%s\n", JsonObject(record).c_str());
        }
        if (status != kOk) failed.push_back(line.number);
        std::fflush(stdout);
        // Later failures do not replace the first one, as this becomes the exit status of the
        // batch.
        if (first == kOk) first = status;
    };
    auto refusedUpTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            report(lines[next], kUsage, "",
                   std::string(tool.Name()) + ": " + lines[next].refused + "\n");
        }
    };
    // This relies on results arriving in ascending `n`, one for each command. If the second of
    // three lines is refused, commandLine is {0, 2}: result 1 first reports lines[1] as refused,
    // which moves `next` to 2, and then its own line.
    RunWorkers(tool, commands, jobs, [&](std::size_t n, const WorkerResult& result) {
        refusedUpTo(commandLine[n]);
        report(lines[next], result.status, result.out, result.err);
        ++next;
        progress.Show(next);
    });
    // Refused lines after the last command have no result to bring them out; a list with nothing
    // but refused lines is reported here entirely.
    refusedUpTo(lines.size());
    progress.Clear();
    if (!args.quiet || !failed.empty()) {
        std::fprintf(stderr, "%s\n", BatchSummary(list, lines.size(), failed).c_str());
    }
    return first;
}

}  // namespace pxtool
