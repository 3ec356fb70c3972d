#!/usr/bin/python3
"""BMP peer tests: pixlet.dll (through pxwin under Wine) against Pillow and ImageMagick.

  bmp_peers.py suite   --runner WINE_RUN --tool PXWIN --suite BMPSUITE --work DIR
  bmp_peers.py written --runner WINE_RUN --tool PXWIN --suite BMPSUITE --work DIR

suite: every in-scope conformance file loads to the RGB pixels Pillow decodes (flip off and
on, and complemented with the palette inverted); every other file gives the status its
header calls for, and none crashes pxwin; an out-of-scope file that loads matches Pillow
wherever its palette defines the colour, and is black where an index lies beyond the
palette; a missing file gives status 1.
written: files pixlet writes with headers, palette and padding on, at 8, 15, 16 and 24
bits, decode in Pillow and ImageMagick to the colours the packing rules predict.
All commands of a group go to one pxwin batch, which runs each in a process of its own.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import zlib

from PIL import Image

IN_SCOPE = {
    "g": ["pal8-0", "pal8", "pal8gs", "pal8nonsquare", "pal8os2", "pal8topdown",
          "pal8w124", "pal8w125", "pal8w126", "rgb24", "rgb24pal"],
    "q": ["pal8offs", "pal8os2-hs", "pal8os2-sz", "pal8os2sp", "pal8os2v2-40sz",
          "rgb24largepal"],
}
MAGICK_CONVERT = "/usr/bin/convert"

BMP_OK, BMP_ERR_OPEN, BMP_ERR_FORMAT, BMP_ERR_DEPTH = 0, 1, 2, 3
LIMIT_31_BITS = 1 << 31


def expected_status(data):
    """The statuses a file's headers call for: other header sizes, compression, impossible
    or overflowing sizes give 2, bit counts other than 8 and 24 give 3. A file with both an
    unsupported depth and compression may be refused for either."""
    if len(data) < 18 or data[:2] != b"BM":
        return {BMP_ERR_FORMAT}
    size = struct.unpack_from("<I", data, 14)[0]
    if size not in (12, 40) or len(data) < 14 + size:
        return {BMP_ERR_FORMAT}
    if size == 12:
        width, height, _, bits = struct.unpack_from("<HHHH", data, 18)
        compression = 0
    else:
        width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (8, 24):
        return {BMP_ERR_DEPTH} if compression == 0 else {BMP_ERR_DEPTH, BMP_ERR_FORMAT}
    if compression != 0:
        return {BMP_ERR_FORMAT}
    if width <= 0 or height == 0 or height == -LIMIT_31_BITS:
        return {BMP_ERR_FORMAT}
    rows = abs(height)
    stride = ((bits * width + 31) >> 5) << 2
    if width * rows * (bits // 8) >= LIMIT_31_BITS or stride * rows >= LIMIT_31_BITS:
        return {BMP_ERR_FORMAT}
    return {BMP_OK}


def palette_entries(data):
    """How many palette entries an 8-bit file defines: biClrUsed of an info header when it is
    1 to 256, else 256; never more than fit before a bfOffBits beyond the headers."""
    size = struct.unpack_from("<I", data, 14)[0]
    entry = 4 if size == 40 else 3
    entries = 256
    if size == 40:
        used = struct.unpack_from("<I", data, 46)[0]
        if 1 <= used <= 256:
            entries = used
    headers_end = 14 + size
    off_bits = struct.unpack_from("<I", data, 10)[0]
    if off_bits > headers_end:
        entries = min(entries, (off_bits - headers_end) // entry)
    return entries


def header_size(data):
    bits = struct.unpack_from("<H", data, 24 if data[14] == 12 else 28)[0]
    if data[14] == 12:
        w, h = struct.unpack_from("<HH", data, 18)
    else:
        w, h = struct.unpack_from("<ii", data, 18)
    return w, abs(h), bits


class Pxwin:
    """Runs commands through one `pxwin batch`, which runs each line in a process of its own,
    so that every command gets its own outcome: its output lines, or None when pixlet stopped
    pxwin on it (the batch reports "NAME: exit=3" and goes on)."""

    def __init__(self, runner, tool, work):
        self.runner, self.tool, self.work = runner, tool, work

    def run(self, commands, lines_per_command):
        listing = os.path.join(self.work, "batch.txt")
        with open(listing, "w") as f:
            for c in commands:
                f.write(" ".join(c) + "\n")
        proc = subprocess.run([self.runner, self.tool, "batch", listing],
                              capture_output=True, text=True, timeout=900)
        out = proc.stdout.splitlines()
        exit_line = re.compile(r"^.*: exit=(\d+)$")
        results = []
        for _ in commands:
            chunk = []
            while out and len(chunk) < lines_per_command and not exit_line.match(out[0]):
                chunk.append(out.pop(0))
            status = int(exit_line.match(out.pop(0)).group(1)) if out and exit_line.match(out[0]) else 0
            results.append(None if status == 3 or not chunk else chunk)
        if any(r is None for r in results):
            sys.stderr.write(proc.stderr)
        return results


def parse_load_line(line):
    """The fields of "NAME: status=S width=W height=H bpp=B checksum=C"."""
    fields = dict(kv.split("=", 1) for kv in line[line.index(" status=") + 1:].split())
    return {k: (v if k == "checksum" else int(v)) for k, v in fields.items()}


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, dims, maxval, pixels = data.split(b"\n", 3)
    w, h = map(int, dims.split())
    assert magic == b"P6" and maxval == b"255" and len(pixels) == w * h * 3, path
    return w, h, pixels


def first_difference(a, b, width):
    for i in range(min(len(a), len(b)) // 3):
        if a[3 * i:3 * i + 3] != b[3 * i:3 * i + 3]:
            return "pixel (%d,%d) is %s, expected %s" % (
                i % width, i // width, tuple(a[3 * i:3 * i + 3]), tuple(b[3 * i:3 * i + 3]))
    return "%d bytes, expected %d" % (len(a), len(b))


def suite_files(suite):
    for group in "gqbx":
        folder = os.path.join(suite, group)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(".bmp"):
                yield group, name[:-4], os.path.join(folder, name)


# Each in-scope file is loaded plain, flipped, and flipped with the palette inverted.
IN_SCOPE_FLAGS = [[], ["--flip"], ["--flip", "--invert"]]


def run_suite(args, pxwin):
    cases = []  # (label, path, flags, in_scope)
    for group, stem, path in suite_files(args.suite):
        in_scope = stem in IN_SCOPE.get(group, [])
        for flags in (IN_SCOPE_FLAGS if in_scope else [[]]):
            cases.append((" ".join(["%s/%s" % (group, stem)] + flags), path, flags, in_scope))
    commands = []
    for n, (_, path, flags, _) in enumerate(cases):
        commands.append(["load", path, "--ppm", os.path.join(args.work, "%d.ppm" % n),
                         "--raw", os.path.join(args.work, "%d.raw" % n)] + flags)
    missing = os.path.join(args.work, "no-such-file.bmp")
    commands.append(["load", missing])
    results = pxwin.run(commands, 1)

    failures = 0
    if results[-1] is None or parse_load_line(results[-1][0])["status"] != BMP_ERR_OPEN:
        failures += 1
        print("FAIL %-34s %s" % ("missing file", results[-1]))
    else:
        print("ok   %-34s %s" % ("missing file", results[-1][0]))
    for n, (label, path, flags, in_scope) in enumerate(cases):
        data = open(path, "rb").read()
        want = {BMP_OK} if in_scope else expected_status(data)
        problem = None
        if results[n] is None:
            problem = "pxwin crashed or printed no result"
        else:
            got = parse_load_line(results[n][0])
            if got["status"] not in want:
                problem = "status %d, expected %s" % (got["status"], sorted(want))
            elif got["status"] == BMP_OK:
                problem = check_loaded(args, n, path, data, got, flags, in_scope)
        if problem:
            failures += 1
            print("FAIL %-34s %s" % (label, problem))
        else:
            print("ok   %-34s %s" % (label, results[n][0]))
    return failures


def check_loaded(args, n, path, data, got, flags, in_scope):
    """pxwin's picture (top row first, whatever the flip) against Pillow's: the same colours,
    complemented for an 8-bit file loaded with its palette inverted."""
    flip = "--flip" in flags
    w, h, bits = header_size(data)
    if (got["width"], got["height"], got["bpp"]) != (w, h, bits):
        return "loaded as %dx%d at %d bits, header says %dx%d at %d" % (
            got["width"], got["height"], got["bpp"], w, h, bits)
    raw = open(os.path.join(args.work, "%d.raw" % n), "rb").read()
    if "%08X" % zlib.crc32(raw) != got["checksum"].upper():
        return "checksum %s does not match the raw bytes" % got["checksum"]
    try:
        reference = Image.open(path).convert("RGB").tobytes()
    except Exception as e:  # Pillow refuses some hostile files that pixlet reads
        return "Pillow cannot decode this in-scope file: %s" % e if in_scope else None
    pw, ph, pixels = read_ppm(os.path.join(args.work, "%d.ppm" % n))
    if not in_scope and bits == 8:
        reference = undefined_colours_black(reference, raw, w, h, palette_entries(data), flip)
    if "--invert" in flags and bits == 8:
        reference = bytes(255 - v for v in reference)
    if pixels != reference:
        return "differs from Pillow: " + first_difference(pixels, reference, pw)
    return None


def undefined_colours_black(reference, raw, w, h, entries, flip):
    """Pillow's picture with every pixel whose index lies beyond the file's palette black,
    as pixlet's zero entries give it. `raw` is pixlet's buffer: bottom-up unless flipped."""
    out = bytearray(reference)
    for y in range(h):
        row = y if flip else h - 1 - y
        for x in range(w):
            if raw[row * w + x] >= entries:
                out[3 * (y * w + x):3 * (y * w + x) + 3] = b"\0\0\0"
    return bytes(out)


# Files pixlet writes: each source, through pxwin convert at one depth, with headers,
# palette and padding on; optionally flipped and inverted (each applies on load and save
# alike, so the picture must come out the same).
def make_sources(work, suite):
    sources = []
    for w, h in [(1, 1), (2, 3), (37, 23), (301, 157)]:
        rgb = Image.new("RGB", (w, h))
        rgb.putdata([((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1),
                      (x * 7 + y * 13) & 255) for y in range(h) for x in range(w)])
        path24 = os.path.join(work, "src%dx%d-24.bmp" % (w, h))
        rgb.save(path24)
        sources.append((path24, 24))
        path8 = os.path.join(work, "src%dx%d-8.bmp" % (w, h))
        rgb.quantize(colors=200).save(path8)
        sources.append((path8, 8))
    for group, stems in IN_SCOPE.items():
        for stem in stems:
            path = os.path.join(suite, group, stem + ".bmp")
            sources.append((path, header_size(open(path, "rb").read())[2]))
    return sources


def expected_written(source_rgb, depth):
    """What Pillow must decode from a file pixlet wrote at `depth`, as (r, g, b, bits kept
    per component). At 15 and 16 bits the first byte of each source pixel (blue, as a 24-bit
    file and LoadBMP hold it) goes into the red field and the third (red) into the blue
    field, so the components change places and keep only their top bits."""
    if depth in (8, 24):
        return [(r, g, b) for r, g, b in source_rgb], (8, 8, 8)
    keep = (5, 5, 5) if depth == 15 else (5, 6, 5)
    return [(b, g, r) for r, g, b in source_rgb], keep


def compare_top_bits(decoded, expected, keep, width):
    for i, (d, e) in enumerate(zip(decoded, expected)):
        for c in range(3):
            if d[c] >> (8 - keep[c]) != e[c] >> (8 - keep[c]):
                return "pixel (%d,%d) is %s, expected %s in the top %s bits" % (
                    i % width, i // width, d, e, keep)
    return None


# pixlet's bfSize counts the pixel bytes without row padding, so a file written with padded
# rows is longer than its bfSize says; ImageMagick warns about exactly that (and exits 1),
# and still decodes the whole picture.
PADDING_WARNING = "length and filesize do not match"


def magick_pixels(path):
    data = open(path, "rb").read()
    padded = len(data) > struct.unpack_from("<I", data, 2)[0]
    proc = subprocess.run([MAGICK_CONVERT, path, "-depth", "8", "ppm:-"], capture_output=True)
    complaints = [l for l in proc.stderr.decode(errors="replace").splitlines()
                  if not (padded and PADDING_WARNING in l)]
    if proc.returncode not in ((0, 1) if padded else (0,)) or complaints:
        return None, "convert: " + " / ".join(complaints or ["exit %d" % proc.returncode])
    magic, dims, maxval, px = proc.stdout.split(b"\n", 3)
    w, h = map(int, dims.split())
    if magic != b"P6" or maxval != b"255" or len(px) != w * h * 3:
        return None, "convert gave no 8-bit picture"
    return (w, h, [tuple(px[3 * i:3 * i + 3]) for i in range(w * h)]), None


def run_written(args, pxwin):
    cases = []  # (label, source, depth, flags, out)
    for source, bits in make_sources(args.work, args.suite):
        depths = [8] if bits == 8 else [15, 16, 24]
        for depth in depths:
            for flags in ([], ["--flip", "--invert"]):
                n = len(cases)
                out = os.path.join(args.work, "out%d-%d.bmp" % (n, depth))
                label = "%s -> %d%s" % (os.path.basename(source), depth,
                                        " " + " ".join(flags) if flags else "")
                cases.append((label, source, depth, flags, out))
    # --as-loaded: the pixels go to SaveBMP as LoadBMP gave them, so the files show what the
    # plug-in itself writes.
    commands = [["convert", s, o, "--depth", str(d), "--as-loaded"] + f for _, s, d, f, o in cases]
    results = pxwin.run(commands, 2)

    failures = 0
    for n, (label, source, depth, flags, out) in enumerate(cases):
        problem = None
        if results[n] is None:
            problem = "pxwin crashed or printed no result"
        elif not results[n][1].endswith(": save=0") or parse_load_line(results[n][0])["status"] != BMP_OK:
            problem = "pxwin: " + " ".join(results[n])
        else:
            problem = check_written(source, depth, out)
        if problem:
            failures += 1
            print("FAIL %-40s %s" % (label, problem))
        else:
            print("ok   %-40s %s" % (label, os.path.basename(out)))
    return failures


def check_written(source, depth, out):
    src = Image.open(source).convert("RGB")
    expected, keep = expected_written(list(src.getdata()), depth)
    try:
        written = Image.open(out)
        written.load()
    except Exception as e:
        return "Pillow cannot decode it: %s" % e
    if written.size != src.size:
        return "Pillow sees %s, expected %s" % (written.size, src.size)
    if depth == 8 and written.mode != "P":
        return "Pillow decodes mode %s, expected P" % written.mode
    problem = compare_top_bits(list(written.convert("RGB").getdata()), expected, keep,
                               src.size[0])
    if problem:
        return "Pillow: " + problem
    magick, problem = magick_pixels(out)
    if problem:
        return "ImageMagick: " + problem
    if (magick[0], magick[1]) != src.size:
        return "ImageMagick sees %dx%d" % (magick[0], magick[1])
    problem = compare_top_bits(magick[2], expected, keep, src.size[0])
    return "ImageMagick: " + problem if problem else None


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["suite", "written"])
    parser.add_argument("--runner", required=True, help="wine-run.sh of the pe build tree")
    parser.add_argument("--tool", required=True, help="pxwin.exe")
    parser.add_argument("--suite", required=True, help="BMP conformance suite folder")
    parser.add_argument("--work", required=True, help="folder for the files of this run")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    pxwin = Pxwin(args.runner, args.tool, args.work)
    failures = (run_suite if args.group == "suite" else run_written)(args, pxwin)
    print("%d failure(s)" % failures)
    sys.exit(1 if failures else 0)
