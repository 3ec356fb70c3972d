// A picture of a folder: OUT/index.html and a PNG per picture under DIR (every BMP file, and
// every file of another format this program reads), with each file's name, its format, its
// status in words, its size and depth. The page opens from disk, without a server.
#pragma once

#include "cli.h"

namespace pxtool {

// Each file is converted by a worker process of its own, so that a file that stops pixlet
// shows as such and the gallery goes on. Exit status 0 once the page is written.
int RunGallery(Tool& tool, const Args& args, int jobs);

}  // namespace pxtool
