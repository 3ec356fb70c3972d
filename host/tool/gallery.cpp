/*
 * Turns a folder of pictures into an HTML page of PNG copies, with a list of the files that could
 * not be loaded. RunGallery picks the files, prepares one entry and one convert command for each
 * under the same index, and lets workers run the commands. As results arrive, ReadResult completes
 * the entry at that index, and Page needs them all before it builds the HTML. A manifest in the
 * output folder links one run to the next: it is read before the work and replaced at the very
 * end, after pictures no longer wanted are removed.
 */
#include "gallery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "batch.h"
#include "file_record.h"
#include "formats/formats.h"
#include "output_files.h"
#include "picture_input.h"
#include "platform.h"

namespace pxtool {

namespace {

// Follows symbolic links, so a link to a folder counts; a path that cannot be examined does not.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Ignores the case of ASCII letters, so "A.BMP" matches. The bare name ".bmp" matches as well.
bool EndsWithBmp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == ".bmp";
}

// The format of a file the gallery shows: "BMP" for a BMP file by its name, the format of any
// other picture this program reads by its first bytes; empty for a file it does not show.
std::string PictureFormat(const std::string& path) {
    // The name alone is enough here, so a damaged BMP file still enters the gallery and is listed
    // with the reason it was refused.
    if (EndsWithBmp(path)) return "BMP";
    std::vector<uint8_t> head;
    std::string why;
    if (!ReadHead(path, 16, head, why)) return std::string();
    const FileFormat* format = FormatOfContent(head.data(), head.size());
    // A format without a read function does not count: pxwin's PNG entry has none, so PNG files
    // are left out there.
    return format != nullptr && format->read != nullptr ? format->name : std::string();
}

// Escapes text for element content and for attributes in double quotes. Single quotes pass
// unchanged, so an attribute written with those must not use it.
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
    const std::size_t dot = relative.find_last_of('.');
    const std::size_t slash = relative.find_last_of('/');
    // A dot before the last slash belongs to a folder, so "a.b/pic" has no extension to move.
    // Elsewhere the extension stays in the name: "g/photo.jpg" becomes "g/photo-jpg", which keeps
    // it apart from "g/photo.bmp".
    std::string name = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                           ? relative
                           : relative.substr(0, dot) + "-" + relative.substr(dot + 1);
    if (EndsWithBmp(relative)) name = relative.substr(0, relative.size() - 4);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // Works byte by byte, so a UTF-8 letter of two bytes becomes two dashes. Slashes become
        // dashes here as well.
        if (!plain) c = '-';
    }
    std::string picture = name + ".png";
    // The insert both tests and reserves a name. The plain name goes to whichever file comes
    // first, so the numbering depends on the order of the calls.
    for (int n = 2; !used.insert(picture).second; ++n)
        picture = name + "-" + std::to_string(n) + ".png";
    return picture;
}

// Filled in two steps: RunGallery sets the names, the format and the file's headers before the
// workers start, and ReadResult sets the rest. A status of -1 means that no load status was
// reported.
struct Entry {
    std::string relative, picture;
    std::string format;  // "BMP", "PNG"...
    int exit = 0;
    long status = -1, width = 0, height = 0, bpp = 0;
    std::string reason;
    FileRecord file;  // the file's headers
};

// A number of the result line, " key=N", or of its JSON object, "\"key\": N".
long Field(const std::string& line, const char* key) {
    // The leading space keeps "width" from matching inside "decoded_width=". The 2 skips that
    // space and the equals sign: for " bpp=24" the number starts 3 + 2 characters on.
    std::size_t at = line.find(std::string(" ") + key + "=");
    if (at != std::string::npos) {
        return std::strtol(line.c_str() + at + std::strlen(key) + 2, nullptr, 10);
    }
    // The opening quote does the same job for JSON keys. A key found in neither form gives 0.
    const std::string json = std::string("\"") + key + "\": ";
    at = line.find(json);
    return at == std::string::npos ? 0 : std::strtol(line.c_str() + at + json.size(), nullptr, 10);
}

// The status and sizes come from the worker's load record; only pxwin's workers, which send
// none, are read from their result line.
void ReadResult(const Tool& tool, const std::string& path, const WorkerResult& result, Entry& e) {
    // This exit status, not the load status, decides later whether the file counts as loaded.
    e.exit = result.status;
    const std::string prefix = path + ":";
    if (!result.loads.empty()) {
        // Each command converts a single file, so the first record is the one wanted.
        const LoadReport& load = result.loads.front();
        e.status = load.status;
        e.width = load.width;
        e.height = load.height;
        e.bpp = load.bitsPerPixel;
        e.reason = load.reason;
    } else {
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);) {
            // The line must begin with this file's path and carry a status, so other output is
            // passed over. If several lines qualify, the last one stands.
            if (line.compare(0, prefix.size(), prefix) == 0 &&
                line.find(" status=") != std::string::npos) {
                e.status = Field(line, "status");
                e.width = Field(line, "width");
                e.height = Field(line, "height");
                e.bpp = Field(line, "bpp");
            } else if (line.compare(0, 1, "{") == 0) {
                // The JSON object keeps the size as loaded under its "decoded_" keys.
                e.status = Field(line, "status");
                e.width = Field(line, "decoded_width");
                e.height = Field(line, "decoded_height");
                e.bpp = Field(line, "decoded_bits_per_pixel");
            }
        }
    }
    std::istringstream err(result.err);
    // The worker's complaints begin with the tool's name and the path; both are cut off, leaving
    // just the reason.
    const std::string complaint = std::string(tool.Name()) + ": " + prefix + " ";
    for (std::string line; std::getline(err, line);) {
        // The first reason found is kept, and one from the load record comes before anything on
        // stderr. For a worker that stopped, any line with text will do, as it may not have got as
        // far as a proper complaint.
        if (e.reason.empty() && line.compare(0, complaint.size(), complaint) == 0) {
            e.reason = line.substr(complaint.size());
        } else if (e.reason.empty() && result.status == kStopped && !line.empty()) {
            e.reason = line;
        }
    }
}

// The size a picture is shown at: small pictures scaled up by a whole factor to about 128
// pixels (without smoothing, so every pixel stays a square), large ones down to 200.
void ShownSize(long width, long height, long& shownWidth, long& shownHeight) {
    const long side = width > height ? width : height;
    if (side <= 0) {
        shownWidth = shownHeight = 0;
    } else if (side <= 128) {
        // Whole division keeps the factor whole: a 50 by 20 picture gets 128 / 50 = 2 and shows at
        // 100 by 40. Above 64 pixels the factor is 1.
        const long factor = 128 / side;
        shownWidth = width * factor;
        shownHeight = height * factor;
    } else if (side > 200) {
        // The longer side becomes 200 and the other follows: 640 by 480 shows at 200 by 150. A
        // 1000 by 2 picture would get a height of 0, which is raised to 1 so that it can still be
        // seen.
        shownWidth = width * 200 / side;
        shownHeight = height * 200 / side;
        shownWidth = shownWidth < 1 ? 1 : shownWidth;
        shownHeight = shownHeight < 1 ? 1 : shownHeight;
    } else {
        shownWidth = width;
        shownHeight = height;
    }
}

// "4 bits per pixel, RLE4, BITMAPINFOHEADER, 4326 bytes": the file as its headers give it.
std::string FileWords(const FileRecord& file) {
    if (!file.readable) return "";
    // Without a header that reads well, the byte count is the only thing worth telling.
    if (file.read != HeaderRead::kOk) return std::to_string(file.fileBytes) + " bytes";
    const BmpHeader& h = file.header;
    // Headers shorter than BITMAPINFOHEADER have no compression field, so with kBiRgb they are
    // described as "none" instead of by a compression name.
    return std::to_string(h.bitsPerPixel) + (h.bitsPerPixel == 1 ? " bit" : " bits") +
           " per pixel, " +
           (h.compression == kBiRgb && h.infoBytes < kBmpInfoHeaderBytes ? std::string("none")
                                                                         : CompressionName(h)) +
           ", " + HeaderKind(h.infoBytes) + ", " + std::to_string(file.fileBytes) + " bytes";
}

// Why a file is not shown, in the words of the summary: "status 2 (format)", "stopped".
std::string RefusalKind(const Entry& e) {
    // Indexed by load status. The entry for 0 only holds the place, since the check below lets 1
    // to 6 through; a refused file with any other status is described by its exit status.
    static const char* const kStatusWords[] = {"ok",     "open", "format",   "depth",
                                               "memory", "read", "too large"};
    if (e.exit == kStopped) return "pixlet stopped";
    if (e.status >= 1 && e.status <= 6) {
        return "status " + std::to_string(e.status) + " (" + kStatusWords[e.status] + ")";
    }
    return "exit status " + std::to_string(e.exit);
}

// Builds the whole page in memory from finished entries. File names and reasons go through Html;
// numbers and the names made by PictureName are written as they are.
std::string Page(const Tool& tool, const Args& args, const std::vector<Entry>& entries) {
    std::size_t loaded = 0;
    // A list and not a map, so the kinds appear in the order they were first met. Equal wording is
    // what makes two refusals one kind.
    std::vector<std::pair<std::string, std::size_t>> kinds;  // refusal kind, count, in order
    for (const Entry& e : entries) {
        // The same test picks the pictures for the grid below and for the manifest in RunGallery,
        // so the counts agree with both.
        if (e.exit == kOk) {
            ++loaded;
            continue;
        }
        const std::string kind = RefusalKind(e);
        auto it = std::find_if(
            kinds.begin(), kinds.end(),
            [&](const std::pair<std::string, std::size_t>& k) { return k.first == kind; });
        if (it == kinds.end()) {
            kinds.emplace_back(kind, 1);
        } else {
            ++it->second;
        }
    }
    std::ostringstream page;
    const std::string folder = Html(args.positional[0]);
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<title>" << folder << ": " << entries.size() << " pictures</title>\n"
         << "<style>\n"
         << "body { font-family: sans-serif; margin: 1em; background: #f4f4f4; }\n"
         << ".grid { display: flex; flex-wrap: wrap; gap: 12px; }\n"
         << "figure { margin: 0; padding: 8px; width: 220px; background: #fff; "
            "border: 1px solid #ccc; }\n"
         << "figure.broken { background: #fee; }\n"
         << "#refused { background: #fee; border: 1px solid #c99; padding: 4px 12px; }\n"
         << "figure img { display: block; image-rendering: pixelated; "
            "image-rendering: crisp-edges; background: repeating-conic-gradient("
            "#ddd 0 25%, #fff 0 50%) 0 0 / 16px 16px; }\n"
         << "figcaption, #refused li { font-size: 12px; margin-top: 6px; "
            "overflow-wrap: anywhere; }\n"
         << "</style>\n</head>\n<body>\n"
         << "<h1>" << folder << "</h1>\n"
         << "<p>" << entries.size() << " pictures, " << loaded << " loaded by " << tool.Name()
         << " " << PIXLET_VERSION << (args.strict ? " without" : " with")
         << " extended reading asked of the plug-in (" << (args.strict ? "--strict" : "no --strict")
         << ").</p>\n<p id=\"counts\">" << entries.size() << " files, " << loaded << " shown, "
         << entries.size() - loaded << " refused";
    // Ends the sentence begun above, for example "10 files, 8 shown, 2 refused: 1 status 2
    // (format), 1 pixlet stopped."
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        page << (i == 0 ? ": " : ", ") << kinds[i].second << " " << Html(kinds[i].first);
    }
    page << ".</p>\n<p id=\"summary\">Pictures not checked yet.</p>\n";
    if (loaded < entries.size()) {
        page << "<section id=\"refused\">\n<h2>Refused</h2>\n<ul>\n";
        for (const Entry& e : entries) {
            if (e.exit == kOk) continue;
            const std::string words = FileWords(e.file);
            page << "<li><b>" << Html(e.relative) << "</b>"
                 << (words.empty() ? "" : " (" + Html(words) + ")") << ": ";
            if (e.exit == kStopped) {
                page << "pixlet stopped: " << Html(e.reason);
            } else {
                page << "not loaded";
                // Zero and -1 say nothing about why the file was refused, so they are left out.
                if (e.status > 0) page << " (status " << e.status << ")";
                page << ": "
                     << Html(e.reason.empty() ? "exit status " + std::to_string(e.exit) : e.reason);
            }
            page << "</li>\n";
        }
        page << "</ul>\n</section>\n";
    }
    page << "<div class=\"grid\">\n";
    for (const Entry& e : entries) {
        if (e.exit != kOk) continue;
        long shownWidth = 0, shownHeight = 0;
        ShownSize(e.width, e.height, shownWidth, shownHeight);
        // The width and height attributes give the size from ShownSize, while data-width and
        // data-height keep the loaded size, so the two can be compared with what the browser
        // reports.
        page << "<figure class=\"loaded\">\n<a href=\"" << e.picture << "\">"
             << "<img src=\"" << e.picture << "\" alt=\"" << Html(e.relative) << "\" width=\""
             << shownWidth << "\" height=\"" << shownHeight << "\" data-width=\"" << e.width
             << "\" data-height=\"" << e.height << "\"></a>\n"
             << "<figcaption><b>" << Html(e.relative) << "</b><br>" << Html(e.format)
             << ", loaded: " << e.width << " &times; " << e.height << ", " << e.bpp
             << " bits per pixel";
        // Taken from the file's own headers, so it can differ from the loaded size and depth given
        // above it.
        const std::string words = FileWords(e.file);
        if (!words.empty()) page << "<br>file: " << Html(words);
        page << "</figcaption>\n</figure>\n";
    }
    // The script waits for the window's load event, when every image has either arrived or failed;
    // a natural width of 0 then means broken. It replaces the "not checked yet" text, which
    // therefore stays when scripts are off.
    page << "</div>\n<script>\n"
         << "// Marks each picture with the size it has and shows at, or as broken.\n"
         << "window.addEventListener('load', function () {\n"
         << "  var shown = 0, broken = 0;\n"
         << "  for (var i = 0; i < document.images.length; ++i) {\n"
         << "    var img = document.images[i];\n"
         << "    if (img.complete && img.naturalWidth > 0) {\n"
         << "      img.setAttribute('data-shown', img.naturalWidth + 'x' + img.naturalHeight);\n"
         << "      img.setAttribute('data-rendered', img.clientWidth + 'x' + img.clientHeight);\n"
         << "      ++shown;\n"
         << "    } else {\n"
         << "      img.setAttribute('data-shown', 'broken');\n"
         << "      img.closest('figure').className = 'broken';\n"
         << "      ++broken;\n"
         << "    }\n"
         << "  }\n"
         << "  document.getElementById('summary').textContent = shown + ' of ' +\n"
         << "    document.images.length + ' pictures shown' + (broken ? ', ' + broken + ' broken' "
            ": '') + '.';\n"
         << "});\n</script>\n</body>\n</html>\n";
    return page.str();
}

// The pictures a gallery wrote into OUT, one name a line: a later run of it removes the ones
// whose files are gone, and nothing else.
constexpr const char* kManifest = ".pxhost-gallery";

// The names come from a file on disk and end up in std::remove, so only a plain file name inside
// the output folder passes. "../a.png", ".png" and names starting with a dot are refused.
bool OwnPictureName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find_first_of("/\\") == std::string::npos &&
           name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
}

// With no manifest to open the set is empty, so a first run removes nothing.
std::set<std::string> ReadManifest(const std::string& out) {
    std::set<std::string> names;
    std::FILE* f = std::fopen((out + "/" + kManifest).c_str(), "rb");
    if (f == nullptr) return names;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        // A name counts only once its newline is read, so a last line that was cut short is
        // ignored.
        if (OwnPictureName(line)) names.insert(line);
        line.clear();
    }
    std::fclose(f);
    return names;
}

}  // namespace

// Returns kOk even when some files were refused, since those are part of the page. The other
// results mean that the gallery itself could not be made.
int RunGallery(Tool& tool, const Args& args, int jobs) {
    const std::string& root = args.positional[0];
    const std::string& out = args.positional[1];
    // Tested before the output folder is created, so a mistyped source leaves no empty folder
    // behind.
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
    // Accepts every name, because for files other than BMP the choice needs their first bytes,
    // which PictureFormat reads in the next step.
    FindFiles(
        root, [](const std::string&) { return true; }, files);
    files.erase(
        std::remove_if(files.begin(), files.end(),
                       [&](const std::string& f) { return PictureFormat(root + "/" + f).empty(); }),
        files.end());
    const std::set<std::string> before = ReadManifest(out);
    // Given its full size at once: files, entries and commands share one index, and the callback
    // below writes into the entry at its own.
    std::vector<Entry> entries(files.size());
    std::vector<std::vector<std::string>> commands;
    std::set<std::string> pictures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        entries[i].relative = files[i];
        entries[i].format = PictureFormat(root + "/" + files[i]);
        entries[i].picture = PictureName(files[i], pictures);
        entries[i].file.name = root + "/" + files[i];
        ReadLayout(entries[i].file);
        // The input is next to last and the output last. The callback finds the path by that
        // position, so further words have to go before these two.
        std::vector<std::string> command = {"convert"};
        command.insert(command.end(), args.optionWords.begin(), args.optionWords.end());
        command.push_back(root + "/" + files[i]);
        command.push_back(out + "/" + entries[i].picture);
        commands.push_back(command);
    }
    Progress progress(tool, commands.size());
    RunWorkers(tool, commands, jobs, [&](std::size_t n, const WorkerResult& result) {
        // The progress line is cleared before anything is printed and drawn again at the end, so
        // the two do not run together.
        progress.Clear();
        ReadResult(tool, commands[n][commands[n].size() - 2], result, entries[n]);
        if (result.status == kStopped || result.status == kLoadError) {
            std::fputs(result.err.c_str(), stderr);
        }
        // With --json, the worker's object for its file; one made here when it gave none.
        if (args.json) {
            const std::size_t at = result.out.find('{');
            if (at != std::string::npos) {
                // Prints from the brace through the end of that line, so text before the object is
                // dropped and the object has to stand on one line.
                std::fputs(result.out.substr(at, result.out.find('\n', at) + 1 - at).c_str(),
                           stdout);
            } else {
                FileRecord record;
                record.name = commands[n][commands[n].size() - 2];
                ReadLayout(record);
                record.exit = result.status;
                record.reason = entries[n].reason;
                std::printf("%s\n", JsonObject(record).c_str());
            }
        }
        progress.Show(n + 1);
    });
    progress.Clear();
    const std::string page = Page(tool, args, entries);
    // The page is written before old pictures are removed; if this fails, the function returns
    // with those pictures and the old manifest still in place.
    if (!WriteOutput(out + "/index.html", std::vector<uint8_t>(page.begin(), page.end()), why)) {
        Complain(tool, out + "/index.html: " + why);
        return kFailed;
    }
    // The pictures of files that are gone: those a run before wrote, and this one did not.
    std::string manifest;
    std::set<std::string> written;
    for (const Entry& e : entries) {
        if (e.exit != kOk) continue;
        manifest += e.picture + "\n";
        written.insert(e.picture);
    }
    // Only names from the old manifest can be removed, so other files in the folder stay. A
    // picture also goes when its source still exists but was refused this time.
    for (const std::string& name : before) {
        if (written.count(name) == 0) std::remove((out + "/" + name).c_str());
    }
    // Written last, so after an earlier failure the old list remains and a later run can still
    // clear up by it.
    if (!WriteOutput(out + "/" + kManifest, std::vector<uint8_t>(manifest.begin(), manifest.end()),
                     why)) {
        Complain(tool, out + "/" + kManifest + ": " + why);
        return kFailed;
    }
    // With --json, standard output is kept to the objects alone, so this line is left out.
    if (!args.quiet && !args.json) {
        std::printf("%s/index.html: %zu files\n", out.c_str(), files.size());
    }
    return kOk;
}

}  // namespace pxtool
