// pxhost's and pxwin's batch, and its scheduling of the lines over worker processes.
#pragma once

#include "cli.h"

namespace pxtool {

// One command per line of LIST, each in a process of its own: a line that stops pixlet
// reports exit=3 and the next line runs. The options given after LIST come before each
// line's own words, so a line can override the ones that take a value.
int RunBatch(Tool& tool, const Args& args);

}  // namespace pxtool
