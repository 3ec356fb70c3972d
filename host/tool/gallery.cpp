#include "gallery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "output_files.h"
#include "platform.h"

namespace pxtool {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWithBmp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == ".bmp";
}

std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// "g/pal8.bmp" -> "g-pal8.png": one folder of pictures whose names need no escaping in a URL.
// Names that come out alike ("g/pal8.bmp", "g-pal8.bmp", "g pal8.BMP") get "-2", "-3"...,
// so that no file's picture takes another's place.
std::string PictureName(const std::string& relative, std::set<std::string>& used) {
    std::string name = relative.substr(0, relative.size() - 4);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) c = '-';
    }
    std::string picture = name + ".png";
    for (int n = 2; !used.insert(picture).second; ++n)
        picture = name + "-" + std::to_string(n) + ".png";
    return picture;
}

struct Entry {
    std::string relative, picture;
    int exit = 0;
    long status = -1, width = 0, height = 0, bpp = 0;
    std::string reason;
};

long Field(const std::string& line, const char* key) {
    const std::size_t at = line.find(std::string(" ") + key + "=");
    return at == std::string::npos
               ? 0
               : std::strtol(line.c_str() + at + std::strlen(key) + 2, nullptr, 10);
}

// The status and sizes come from the worker's load record; only pxwin's workers, which send
// none, are read from their result line.
void ReadResult(const Tool& tool, const std::string& path, const WorkerResult& result, Entry& e) {
    e.exit = result.status;
    const std::string prefix = path + ":";
    if (!result.loads.empty()) {
        const LoadReport& load = result.loads.front();
        e.status = load.status;
        e.width = load.width;
        e.height = load.height;
        e.bpp = load.bitsPerPixel;
        e.reason = load.reason;
    } else {
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);) {
            if (line.compare(0, prefix.size(), prefix) == 0 &&
                line.find(" status=") != std::string::npos) {
                e.status = Field(line, "status");
                e.width = Field(line, "width");
                e.height = Field(line, "height");
                e.bpp = Field(line, "bpp");
            }
        }
    }
    std::istringstream err(result.err);
    const std::string complaint = std::string(tool.Name()) + ": " + prefix + " ";
    for (std::string line; std::getline(err, line);) {
        if (e.reason.empty() && line.compare(0, complaint.size(), complaint) == 0) {
            e.reason = line.substr(complaint.size());
        } else if (e.reason.empty() && result.status == kStopped && !line.empty()) {
            e.reason = line;
        }
    }
}

std::string Page(const Tool& tool, const Args& args, const std::vector<Entry>& entries) {
    std::size_t loaded = 0;
    for (const Entry& e : entries) loaded += e.exit == kOk ? 1 : 0;
    std::ostringstream page;
    const std::string folder = Html(args.positional[0]);
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<title>" << folder << ": " << entries.size() << " BMP files</title>\n"
         << "<style>\n"
         << "body { font-family: sans-serif; margin: 1em; background: #f4f4f4; }\n"
         << ".grid { display: flex; flex-wrap: wrap; gap: 12px; }\n"
         << "figure { margin: 0; padding: 8px; width: 220px; background: #fff; "
            "border: 1px solid #ccc; }\n"
         << "figure.failed, figure.broken { background: #fee; }\n"
         << "figure img { display: block; max-width: 200px; max-height: 200px; width: auto; "
            "height: auto; image-rendering: pixelated; background: repeating-conic-gradient("
            "#ddd 0 25%, #fff 0 50%) 0 0 / 16px 16px; }\n"
         << "figcaption { font-size: 12px; margin-top: 6px; overflow-wrap: anywhere; }\n"
         << "</style>\n</head>\n<body>\n"
         << "<h1>" << folder << "</h1>\n"
         << "<p>" << entries.size() << " BMP files, " << loaded << " loaded by " << tool.Name()
         << " " << PIXLET_VERSION << (args.strict ? " without" : " with")
         << " extended reading asked of the plug-in (" << (args.strict ? "--strict" : "no --strict")
         << ").</p>\n<p id=\"summary\">Pictures not checked yet.</p>\n<div class=\"grid\">\n";
    for (const Entry& e : entries) {
        const bool ok = e.exit == kOk;
        page << "<figure class=\"" << (ok ? "loaded" : "failed") << "\">\n";
        if (ok) {
            page << "<img src=\"" << e.picture << "\" alt=\"" << Html(e.relative) << "\" width=\""
                 << e.width << "\" height=\"" << e.height << "\" data-width=\"" << e.width
                 << "\" data-height=\"" << e.height << "\">\n";
        }
        page << "<figcaption><b>" << Html(e.relative) << "</b><br>";
        if (ok) {
            page << "loaded: " << e.width << " &times; " << e.height << ", " << e.bpp
                 << " bits per pixel";
        } else if (e.exit == kStopped) {
            page << "pixlet stopped: " << Html(e.reason);
        } else {
            page << "not loaded";
            if (e.status > 0) page << " (status " << e.status << ")";
            page << ": "
                 << Html(e.reason.empty() ? "exit status " + std::to_string(e.exit) : e.reason);
        }
        page << "</figcaption>\n</figure>\n";
    }
    page << "</div>\n<script>\n"
         << "// Marks each picture with the size it shows at, or as broken.\n"
         << "window.addEventListener('load', function () {\n"
         << "  var shown = 0, broken = 0;\n"
         << "  for (var i = 0; i < document.images.length; ++i) {\n"
         << "    var img = document.images[i];\n"
         << "    if (img.complete && img.naturalWidth > 0) {\n"
         << "      img.setAttribute('data-shown', img.naturalWidth + 'x' + img.naturalHeight);\n"
         << "      ++shown;\n"
         << "    } else {\n"
         << "      img.setAttribute('data-shown', 'broken');\n"
         << "      img.parentNode.className = 'broken';\n"
         << "      ++broken;\n"
         << "    }\n"
         << "  }\n"
         << "  document.getElementById('summary').textContent = shown + ' of ' +\n"
         << "    document.images.length + ' pictures shown' + (broken ? ', ' + broken + ' broken' "
            ": '') + '.';\n"
         << "});\n</script>\n</body>\n</html>\n";
    return page.str();
}

}  // namespace

int RunGallery(Tool& tool, const Args& args, int jobs) {
    const std::string& root = args.positional[0];
    const std::string& out = args.positional[1];
    if (!IsFolder(root)) {
        Complain(tool, root + ": not a folder");
        return kUsage;
    }
    std::string why;
    if (!MakeFolder(out, why)) {
        Complain(tool, out + ": cannot create the folder: " + why);
        return kFailed;
    }
    std::vector<std::string> files;
    FindFiles(root, EndsWithBmp, files);
    std::vector<Entry> entries(files.size());
    std::vector<std::vector<std::string>> commands;
    std::set<std::string> pictures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        entries[i].relative = files[i];
        entries[i].picture = PictureName(files[i], pictures);
        std::vector<std::string> command = {"convert"};
        command.insert(command.end(), args.optionWords.begin(), args.optionWords.end());
        command.push_back(root + "/" + files[i]);
        command.push_back(out + "/" + entries[i].picture);
        commands.push_back(command);
    }
    RunWorkers(tool, commands, jobs, [&](std::size_t n, const WorkerResult& result) {
        ReadResult(tool, commands[n][commands[n].size() - 2], result, entries[n]);
        if (result.status == kStopped || result.status == kLoadError) {
            std::fputs(result.err.c_str(), stderr);
        }
    });
    const std::string page = Page(tool, args, entries);
    if (!WriteOutput(out + "/index.html", std::vector<uint8_t>(page.begin(), page.end()), why)) {
        Complain(tool, out + "/index.html: " + why);
        return kFailed;
    }
    if (!args.quiet) std::printf("%s/index.html: %zu files\n", out.c_str(), files.size());
    return kOk;
}

}  // namespace pxtool
