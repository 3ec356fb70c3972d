/*
 * Splits one line in a single pass, growing the current word until white space or the end of the
 * line closes it. Quoted and plain pieces that touch join, so a'b c'd gives the one word ab cd.
 * When it returns false, words still holds those finished before the error.
 */
#include "words.h"

namespace pxtool {

bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& why) {
    words.clear();
    std::string word;
    // Kept apart from word being empty, so that '' yields an empty word and a # inside a word, as
    // in a#b, stays literal.
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                why = "a ' that is not closed";
                return false;
            }
            word.append(line, i + 1, end - i - 1);
            inWord = true;
            // The loop's own ++i then steps past the closing quote.
            i = end;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\'))
                    ++i;
                word += line[i];
            }
            if (i == line.size()) {
                why = "a \" that is not closed";
                return false;
            }
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                why = "a backslash at the end of the line";
                return false;
            }
            word += line[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}

}  // namespace pxtool
