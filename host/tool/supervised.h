// pxhost runs every command that calls into a DLL in a worker process: pxhost itself is the
// supervisor, which opens nothing of the DLLs, creates each output's temporary file, starts
// the worker, kills it when its time is up, says how it ended, puts finished outputs in place
// and removes the temporary files on every path (also on SIGINT, SIGTERM and SIGHUP). The
// worker confines itself to the command's files (pxhost/confine.h) before it reads a byte of
// either DLL, then runs the command as pxhost would in one process. `--no-sandbox` runs load
// and convert in one process, unconfined, and batch and gallery workers unconfined.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

namespace pxtool {

// The seconds that --timeout gives a call into a DLL (300 without it, 0 for no limit); false
// with why for a value that is not a number of seconds.
bool ParseTimeout(const Args& args, unsigned& seconds, std::string& why);

// Runs the command line `words` as pxhost's main does: load and convert in a confined worker,
// everything else in this process.
int RunSupervised(Tool& tool, const std::vector<std::string>& words);

}  // namespace pxtool
