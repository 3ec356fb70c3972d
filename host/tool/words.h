// A batch line split into words as a POSIX shell splits them, without expansions: white space
// separates words; '...' keeps everything literally; "..." keeps everything but \" and \\,
// which stand for " and \; outside quotes a backslash keeps the next character. A word that
// starts with # begins a comment to the end of the line.
#pragma once

#include <string>
#include <vector>

namespace pxtool {

// False with the reason for a line whose quote is not closed or that ends in a backslash.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& why);

}  // namespace pxtool
