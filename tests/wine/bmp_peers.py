#!/usr/bin/python3
"""BMP peer tests: pixlet.dll (through pxwin under Wine) against Pillow and ImageMagick.

  bmp_peers.py suite   --runner WINE_RUN --tool PXWIN --suite BMPSUITE --work DIR
  bmp_peers.py written --runner WINE_RUN --tool PXWIN --suite BMPSUITE --work DIR

suite: every in-scope conformance file loads to the RGB pixels Pillow decodes (flip off and
on, and complemented with the palette inverted); every other file gives the status the
suite table (tests/support/suite_files.tsv) gives it, and none crashes pxwin; an out-of-scope
file that loads matches Pillow wherever its palette defines the colour, and is black where
an index lies beyond the palette; a missing file gives status 1.
written: files pixlet writes with headers, palette and padding on, at 8, 15, 16 and 24
bits, decode in Pillow and ImageMagick to the colours the packing rules predict.
extended: with BMP_OPT_READ_EXTENDED (the tools' default), files that ImageMagick, Pillow and netpbm write (their
default and palette forms, 1-bit, 16-bit subtypes, 32-bit with alpha, OS/2 forms) decode to
the pictures they were written from, 16-bit forms within one step of their fields; every
file of the suite's b/ gives a status without crashing pxwin.
All commands of a group go to one pxwin batch, which runs each in a process of its own.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

SUITE_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support",
                           "suite_files.tsv")
MAGICK_CONVERT = "/usr/bin/convert"

BMP_OK, BMP_ERR_OPEN = 0, 1


class SuiteFile:
    """One row of the suite table: the status LoadBMP gives with every option off, whether
    the picture must match Pillow's, and for an 8-bit file out of scope that loads, the
    palette entries it defines."""

    def __init__(self, status, in_scope, entries):
        self.status, self.in_scope, self.entries = status, in_scope, entries


def read_suite_table(path):
    """{"g/pal8": SuiteFile} from the table's rows (file, status, scope, reference, entries)."""
    table = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, status, scope, _, entries = line.split()
            table[name[:-len(".bmp")]] = SuiteFile(int(status), scope == "in",
                                                   None if entries == "-" else int(entries))
    return table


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
        # --max-pixels 0: the plug-in's own answer for every size, not the tool's limit.
        proc = subprocess.run([self.runner, self.tool, "batch", listing, "--max-pixels", "0"],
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
    table = read_suite_table(args.table)
    cases = []  # (label, path, flags, in_scope)
    for group, stem, path in suite_files(args.suite):
        row = table.get("%s/%s" % (group, stem))
        in_scope = row is not None and row.in_scope
        for flags in (IN_SCOPE_FLAGS if in_scope else [[]]):
            cases.append((" ".join(["%s/%s" % (group, stem)] + flags), path, flags, in_scope))
    commands = []
    for n, (_, path, flags, _) in enumerate(cases):
        commands.append(["load", path, "--ppm", os.path.join(args.work, "%d.ppm" % n),
                         "--raw", os.path.join(args.work, "%d.raw" % n)] + flags)
    missing = os.path.join(args.work, "no-such-file.bmp")
    commands.append(["load", missing])
    # The table gives the statuses of the strict reading (the tools read extended by default).
    results = pxwin.run([c + ["--strict"] for c in commands], 1)

    failures = 0
    if results[-1] is None or parse_load_line(results[-1][0])["status"] != BMP_ERR_OPEN:
        failures += 1
        print("FAIL %-34s %s" % ("missing file", results[-1]))
    else:
        print("ok   %-34s %s" % ("missing file", results[-1][0]))
    for n, (label, path, flags, in_scope) in enumerate(cases):
        data = open(path, "rb").read()
        row = table.get(label.split()[0])
        problem = None
        if row is None:
            problem = "not in the suite table %s" % args.table
        elif results[n] is None:
            problem = "pxwin crashed or printed no result"
        else:
            got = parse_load_line(results[n][0])
            if got["status"] != row.status:
                problem = "status %d, expected %d" % (got["status"], row.status)
            elif got["status"] == BMP_OK:
                problem = check_loaded(args, n, path, data, got, flags, row)
        if problem:
            failures += 1
            print("FAIL %-34s %s" % (label, problem))
        else:
            print("ok   %-34s %s" % (label, results[n][0]))
    return failures


def check_loaded(args, n, path, data, got, flags, row):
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
        return "Pillow cannot decode this in-scope file: %s" % e if row.in_scope else None
    pw, ph, pixels = read_ppm(os.path.join(args.work, "%d.ppm" % n))
    if not row.in_scope and bits == 8:
        if row.entries is None:
            return "the suite table gives no palette entries for this 8-bit file"
        reference = undefined_colours_black(reference, raw, w, h, row.entries, flip)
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
def make_sources(work, suite, table):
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
    for name, row in sorted(table.items()):
        if row.in_scope:
            path = os.path.join(suite, name + ".bmp")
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
    for source, bits in make_sources(args.work, args.suite, read_suite_table(args.table)):
        depths = [8] if bits == 8 else [15, 16, 24]
        for depth in depths:
            for flags in ([], ["--flip", "--invert"]):
                n = len(cases)
                out = os.path.join(args.work, "out%d-%d.bmp" % (n, depth))
                label = "%s -> %d%s" % (os.path.basename(source), depth,
                                        " " + " ".join(flags) if flags else "")
                cases.append((label, source, depth, flags, out))
    # --as-loaded: the pixels go to SaveBMP as LoadBMP gave them, so the files show what the
    # plug-in itself writes; --strict: as the suite table expects.
    commands = [["convert", s, o, "--depth", str(d), "--as-loaded", "--strict"] + f
                for _, s, d, f, o in cases]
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


# Pictures for the writers: colours of a gradient; the same reduced to 200 and to 12 colours
# (palette forms keep them exactly); black and white; with an alpha channel, nowhere 0.
def peer_sources(work):
    w, h = 37, 23
    rgb = Image.new("RGB", (w, h))
    rgb.putdata([((x * 255) // (w - 1), (y * 255) // (h - 1), (x * 7 + y * 13) & 255)
                 for y in range(h) for x in range(w)])
    mono = Image.new("RGB", (w, h))
    mono.putdata([(255, 255, 255) if (x * x + 2 * y) % 5 < 2 else (0, 0, 0)
                  for y in range(h) for x in range(w)])
    rgba = Image.new("RGBA", (w, h))
    rgba.putdata([(r, g, b, 1 + (i * 9) % 255) for i, (r, g, b) in enumerate(rgb.getdata())])
    pictures = {"rgb": rgb, "pal": rgb.quantize(colors=200).convert("RGB"),
                "pal16": rgb.quantize(colors=12).convert("RGB"), "mono": mono, "rgba": rgba}
    paths = {}
    for name, picture in pictures.items():
        paths[name] = os.path.join(work, "peer-src-%s.png" % name)
        picture.save(paths[name])
        if picture.mode == "RGB":
            paths[name + ".ppm"] = os.path.join(work, "peer-src-%s.ppm" % name)
            picture.save(paths[name + ".ppm"])
    return pictures, paths


# (label, source picture, bits kept per component, how the file is written). The bits say
# how far a component may lie from the source: one step of a field of that width.
def peer_files(paths):
    magick = lambda src, *opts: lambda out: subprocess.run(
        [MAGICK_CONVERT, paths[src]] + list(opts) + [out], check=True)
    netpbm = lambda src, *opts: lambda out: subprocess.run(
        "ppmtobmp %s < %s > %s" % (" ".join(opts), paths[src + ".ppm"], out), shell=True,
        check=True, stderr=subprocess.DEVNULL)

    def pillow(src, mode):
        def write(out):
            picture = Image.open(paths[src])
            if mode == "P":  # an adaptive palette keeps the at most 256 colours exactly
                picture = picture.convert("P", palette=Image.ADAPTIVE, colors=256)
            elif mode:
                picture = picture.convert(mode)
            picture.save(out)
        return write
    return [
        ("ImageMagick default", "rgb", 8, magick("rgb")),
        ("ImageMagick -type palette", "pal", 8, magick("pal", "-type", "palette")),
        ("ImageMagick -monochrome", "mono", 8, magick("mono", "-monochrome")),
        ("ImageMagick RGB565", "rgb", (5, 6, 5), magick("rgb", "-define", "bmp:subtype=RGB565")),
        ("ImageMagick RGB555", "rgb", 5, magick("rgb", "-define", "bmp:subtype=RGB555")),
        ("ImageMagick ARGB4444", "rgba", 4, magick("rgba", "-define", "bmp:subtype=ARGB4444")),
        ("ImageMagick ARGB1555", "rgba", 5, magick("rgba", "-define", "bmp:subtype=ARGB1555")),
        ("ImageMagick 32-bit with alpha", "rgba", 8, magick("rgba")),
        ("Pillow 1-bit", "mono", 8, pillow("mono", "1")),
        ("Pillow 8-bit", "pal", 8, pillow("pal", "P")),
        ("Pillow RGBA", "rgba", 8, pillow("rgba", None)),
        ("ppmtobmp Windows 8-bit", "pal", 8, netpbm("pal", "-windows", "-bpp", "8")),
        ("ppmtobmp OS/2 8-bit", "pal", 8, netpbm("pal", "-os2", "-bpp", "8")),
        ("ppmtobmp Windows 4-bit", "pal16", 8, netpbm("pal16", "-windows", "-bpp", "4")),
        ("ppmtobmp OS/2 4-bit", "pal16", 8, netpbm("pal16", "-os2", "-bpp", "4")),
    ]


def run_extended(args, pxwin):
    pictures, paths = peer_sources(args.work)
    cases = []  # (label, path, expected RGB bytes or None for b/, tolerance per component)
    for n, (label, src, bits, write) in enumerate(peer_files(paths)):
        out = os.path.join(args.work, "peer%d.bmp" % n)
        write(out)
        keep = bits if isinstance(bits, tuple) else (bits,) * 3
        steps = tuple((255 + (1 << k) - 2) // ((1 << k) - 1) if k < 8 else 0 for k in keep)
        cases.append((label, out, pictures[src].convert("RGB").tobytes(), steps))
    for group, stem, path in suite_files(args.suite):
        if group == "b":
            cases.append(("b/" + stem, path, None, None))
    commands = [["load", path, "--flip", "--ppm", os.path.join(args.work, "x%d.ppm" % n)]
                for n, (_, path, _, _) in enumerate(cases)]
    results = pxwin.run(commands, 1)

    failures = 0
    for n, (label, path, expected, steps) in enumerate(cases):
        problem = None
        if results[n] is None:
            problem = "pxwin crashed or printed no result"
        else:
            got = parse_load_line(results[n][0])
            if expected is None:
                if not BMP_OK <= got["status"] <= 5:
                    problem = "status %d" % got["status"]
            elif got["status"] != BMP_OK:
                problem = "status %d" % got["status"]
            else:
                w, h, pixels = read_ppm(os.path.join(args.work, "x%d.ppm" % n))
                problem = compare_within(pixels, expected, steps, w)
        if problem:
            failures += 1
            print("FAIL %-34s %s" % (label, problem))
        else:
            print("ok   %-34s %s" % (label, results[n][0]))
    return failures


def compare_within(pixels, expected, steps, width):
    if len(pixels) != len(expected):
        return "%d pixel bytes, expected %d" % (len(pixels), len(expected))
    for i in range(len(pixels)):
        if abs(pixels[i] - expected[i]) > steps[i % 3]:
            p = i // 3
            return "pixel (%d,%d) is %s, expected %s within %s" % (
                p % width, p // width, tuple(pixels[3 * p:3 * p + 3]),
                tuple(expected[3 * p:3 * p + 3]), steps)
    return None


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["suite", "written", "extended"])
    parser.add_argument("--runner", required=True, help="wine-run.sh of the pe build tree")
    parser.add_argument("--tool", required=True, help="pxwin.exe")
    parser.add_argument("--suite", required=True, help="BMP conformance suite folder")
    parser.add_argument("--work", required=True, help="folder for the files of this run")
    parser.add_argument("--table", default=SUITE_TABLE, help="the suite table (suite_files.tsv)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    # A private copy of the suite: pixlet opens files without sharing, which Wine enforces
    # between the processes of one prefix, so tests reading one copy side by side would fail.
    copy = os.path.join(args.work, "bmpsuite")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(args.suite, copy)
    args.suite = copy
    pxwin = Pxwin(args.runner, args.tool, args.work)
    run = {"suite": run_suite, "written": run_written, "extended": run_extended}[args.group]
    failures = run(args, pxwin)
    print("%d failure(s)" % failures)
    sys.exit(1 if failures else 0)
