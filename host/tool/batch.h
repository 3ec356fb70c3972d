// pxhost's and pxwin's batch: one command per line of a list file, each in a worker process.
#pragma once

#include "cli.h"

namespace pxtool {

int RunBatch(Tool& tool, const Args& args);

}  // namespace pxtool
