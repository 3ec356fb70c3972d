// Reference results from pixlet.dll under Wine's real kernel library: the pe build's pxwin
// tool, started once for a whole list of commands (`pxwin batch`), so that a test pays for
// one Wine start however many files it compares.
#pragma once

#include <string>
#include <vector>

namespace dostest {

// What pxwin printed for one command. `load` and `convert` both start with a load line
// ("NAME: status=S width=W height=H bpp=B checksum=X"); `convert` prints "OUT: save=R" after
// it when the load succeeded.
struct PxwinOutcome {
    bool ran = false;  // false: pxwin printed no (complete) output for this command
    int save = -1;     // convert only
    int status = -1, width = 0, height = 0, bpp = 0;
    std::string checksum;
};

// Runs every command (its words, for instance {"load", path, "--raw", out}) in one pxwin
// process under the pe build's wine-run.sh, with the list file and captured output in
// `workDir`. Returns one outcome per command; on a failure to run at all, fills `error`.
// `seconds` receives the wall-clock time of the Wine run.
std::vector<PxwinOutcome> RunPxwinBatch(const std::vector<std::vector<std::string>>& commands,
                                        const std::string& workDir, std::string& error,
                                        double* seconds = nullptr);

}  // namespace dostest
