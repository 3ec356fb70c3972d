#!/usr/bin/python3
"""pxhost and pxwin from the command line: their verbs, messages, files and exit statuses,
through the real programs (pxwin under Wine), and what they write read back by Pillow.

  pxhost_cli_test.py GROUP --pxhost PXHOST --bin BIN --work DIR --wine-run W --suite S
                     --source TREE [--update]
      --codec-calls A,B,.. --imports A,B,.. --full-exports A,B,.. --null-exports A,B,..

usage    the table of command lines: exit status, standard output, messages, files written,
         for pxhost and pxwin alike
inspect  exports and imports of the fixtures, pixlet.dll and the substitutes
trace    --trace, --entry, --verbose and the unbound-import trap under each kernel library
outputs  convert to .bmp, .png, .ppm, .pgm at every depth, read back by Pillow and compared
         with Pillow's decode of the input; --as-loaded keeps the plug-in's own hand-over
safety   a failed save keeps the file that was there (a full disk on a small tmpfs, as root);
         inputs that are no regular files; descriptors with impossible sizes
batch    quoting, a 10,000-byte line, a batch that goes on after a stop, -j 4 equal to -j 1
wine     batches of loads and converts (the BMP suite, cut files, every option and depth)
         through pxhost with the test kernel and with subst-dos, against pxwin under Wine:
         the same lines, and the same raw, PPM and BMP files
gallery  pxhost gallery of the suite, opened in headless Chromium: every picture shows at the
         size pxhost loaded
hostile  the table of hostile inputs from outside the DLL: decompression bombs and pictures
         beyond the memory, output targets that are devices, FIFOs, sockets, symbolic and hard
         links or long names, DLL paths that are no files, symbolic links in a gallery
confine  a plug-in that reaches for files, programs and sockets its command did not give it:
         refused with its error when confined, done with --no-sandbox; a worker that blocks
         the timer, one that dies without a word, signals to a convert and to a batch
docs     every "$ " example of README.md and host/README.md, run, against the output shown
         (--update writes this run's output into them)
"""
import argparse
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

LOAD_LINE = re.compile(r"^(.+): status=(\d+) width=(-?\d+) height=(-?\d+) bpp=(-?\d+) "
                       r"checksum=([0-9A-F]{8})$")
FOREIGN_LINE = re.compile(r"^(.+): format=(\w+) status=0 width=(\d+) height=(\d+) bpp=(\d+)$")
TRACE_LINE = re.compile(r"^trace: (\w+)\((.*)\) = 0x([0-9A-F]{8})(  \[.*\])?$")
UNBOUND_NOTE = "does not export (a call stops pxhost): ExitProcess"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL " + what)
    return condition


def run_captured(argv, merged=False, **options):
    """(exit status, standard output, standard error) as bytes; with `merged`, standard
    error goes to standard output. Output goes to files, not pipes: a Wine server that pxwin
    starts inherits them and outlives it, and a pipe would keep the caller waiting for it."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=out if merged else err, **options)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read()


class Tool:
    """One of the two programs: pxhost directly, pxwin through the Wine wrapper."""

    def __init__(self, args, name):
        self.name, self.bin, self.work = name, args.bin, args.work
        # The names from the lists the build is made from, comma-separated on the command line.
        self.codec_calls = set(args.codec_calls.split(","))
        self.imports = set(args.imports.split(","))
        self.exports = {"full": args.full_exports.split(","), "null": args.null_exports.split(",")}
        if name == "pxhost":
            self.argv0 = [args.pxhost]
        else:
            self.argv0 = [args.wine_run, os.path.join(args.bin, "pxwin.exe")]

    def run(self, *argv, binary=False, timeout=300):
        code, out, err = run_captured(self.argv0 + list(argv), timeout=timeout)
        return code, out if binary else out.decode("latin-1"), err.decode("latin-1").replace("\r\n", "\n")

    def fixture(self, name):
        return os.path.join(self.bin, "fixtures", name)


def scratch(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def copy_inputs(args, folder, *relative):
    """Copies of suite files in the group's own folder: pixlet opens files without sharing,
    and Wine enforces that across its processes, so no two tests read the same file."""
    os.makedirs(folder, exist_ok=True)
    paths = {}
    for rel in relative:
        name = rel.replace("/", "-")
        shutil.copyfile(os.path.join(args.suite, rel), os.path.join(folder, name))
        paths[os.path.splitext(os.path.basename(rel))[0]] = os.path.join(folder, name)
    return paths


def load_lines(out):
    return [LOAD_LINE.match(l) for l in out.splitlines() if LOAD_LINE.match(l)]


def pillow_rgb(path):
    from PIL import Image
    with Image.open(path) as image:
        return image.size, list(image.convert("RGB").getdata())


def same_picture(path, source, keep=(8, 8, 8), swapped=False):
    """None when Pillow decodes `path` to the picture it decodes from `source`, comparing
    the top `keep` bits of red, green and blue (red and blue traded when `swapped`)."""
    size, got = pillow_rgb(path)
    want_size, want = pillow_rgb(source)
    if size != want_size:
        return "%s: %s, source %s" % (os.path.basename(path), size, want_size)
    for i, (a, b) in enumerate(zip(got, want)):
        if swapped:
            b = (b[2], b[1], b[0])
        if any(a[c] >> (8 - keep[c]) != b[c] >> (8 - keep[c]) for c in range(3)):
            return "%s: pixel (%d,%d) is %s, source %s (top bits %s)" % (
                os.path.basename(path), i % size[0], i // size[0], a, b, keep)
    return None


def line(path, status, w, h, bpp, checksum):
    return "%s: status=%d width=%d height=%d bpp=%d checksum=%s" % (path, status, w, h, bpp, checksum)


def pillow_load_line(path):
    """The load line of `path` from Pillow's decode: the CRC-32 of the rows bottom-up (blue,
    green, red per 24-bit pixel) and of an 8-bit image's 768 palette bytes."""
    import zlib
    from PIL import Image
    with Image.open(path) as im:
        w, h = im.size
        if im.mode == "P":
            pixels, bpp = im.tobytes(), 8
            palette = bytes(im.getpalette()[:768])
            crc = zlib.crc32(palette + bytes(768 - len(palette)), zlib.crc32(
                b"".join(pixels[(h - 1 - y) * w:(h - y) * w] for y in range(h))))
        else:
            rgb, bpp = im.convert("RGB").tobytes(), 24
            bgr = bytearray(len(rgb))
            bgr[0::3], bgr[1::3], bgr[2::3] = rgb[2::3], rgb[1::3], rgb[0::3]
            crc = zlib.crc32(b"".join(bgr[(h - 1 - y) * w * 3:(h - y) * w * 3] for y in range(h)))
    return line(path, 0, w, h, bpp, "%08X" % crc)


# Every file of the suite that a load refuses, with the reading (extended, the default, or
# --strict) and the reason the tools give; then files made here for the causes the suite
# lacks. Each file has one cause, named with what it holds and what reads it.
STRICT_ONLY = ", which the plug-in reads only without --strict"
SUITE_REASONS = [
    ("b/badbitcount.bmp", "", 3, "30000 bits per pixel, a depth BMP does not have"),
    ("b/badbitcount.bmp", "--strict", 3, "30000 bits per pixel, a depth BMP does not have"),
    ("b/badheadersize.bmp", "", 2, "a 66-byte info header, a size no BMP header has"),
    ("b/badwidth.bmp", "", 2, "width -127; a picture is at least 1 wide"),
    ("b/badwidth.bmp", "--strict", 3, "1 bit per pixel" + STRICT_ONLY),
    ("b/rgb16-880.bmp", "", 2, "16-bit masks FF00/00FF/0000 leave blue empty"),
    ("b/rgb16-880.bmp", "--strict", 3, "16 bits per pixel" + STRICT_ONLY),
    ("b/rletopdown.bmp", "", 2, "top-down RLE8, which BMP does not allow"),
    ("b/rletopdown.bmp", "--strict", 2, "RLE8 compression" + STRICT_ONLY),
    ("b/shortfile.bmp", "", 5, "file ends after 13 of 64 rows (--partial loads it)"),
    ("b/reallybig.bmp", "", 6, "3000000 \u00d7 2000000 pixels, more than the limit of 268435456 "
     "(--max-pixels N sets it, 0 for none)"),
    ("g/pal4rle.bmp", "--strict", 3, "4 bits per pixel" + STRICT_ONLY),
    ("g/pal8v4.bmp", "--strict", 2, "a 108-byte BITMAPV4HEADER" + STRICT_ONLY),
    ("q/pal1huffmsb.bmp", "--strict", 2, "a 64-byte OS/2 2.x header" + STRICT_ONLY),
    ("q/pal8os2v2-16.bmp", "--strict", 2, "a 16-byte OS/2 2.x short header" + STRICT_ONLY),
    ("q/rgb24jpeg.bmp", "", 2, "an embedded JPEG (BI_JPEG), which the plug-in does not decode; "
     "a JPEG reader reads it"),
    ("q/rgb32h52.bmp", "--strict", 2, "a 52-byte BITMAPV2INFOHEADER" + STRICT_ONLY),
    ("q/rgba64.bmp", "--strict", 3, "64 bits per pixel" + STRICT_ONLY),
    ("x/ba-bm.bmp", "", 2, "not a BMP file (no BM signature)"),
]


def made_reasons(bmp):
    """(name, file bytes, options, status, reason) for causes the suite has no file of."""
    B = bmp.Bmp
    row = b"\x00" * 12
    return [
        ("odd16-strict.bmp", B(header_size=16, width=4, bit_count=24, rows=row).build(), "--strict", 2,
         "a 16-byte OS/2 2.x short header" + STRICT_ONLY),
        ("odd20.bmp", B(header_size=20, width=4, rows=row).build(), "", 2,
         "a 20-byte info header, a size no BMP header has"),
        ("overlap.bmp", B(width=2, bit_count=16, compression=bmp.BITFIELDS,
                          masks=(0xF800, 0x0FE0, 0x001F, 0), rows=b"\x00" * 4).build(), "", 2,
         "16-bit masks F800/0FE0/001F: green overlaps another colour"),
        ("gaps.bmp", B(width=1, bit_count=32, compression=bmp.BITFIELDS,
                       masks=(0xFF0000, 0x00F0F0, 0x0000FF, 0), rows=b"\x00" * 4).build(), "", 2,
         "32-bit masks 00FF0000/0000F0F0/000000FF: green is not one run of bits"),
        ("outside.bmp", B(width=1, bit_count=16, compression=bmp.BITFIELDS,
                          masks=(0x1F0000, 0x07E0, 0x001F, 0), rows=b"\x00" * 4).build(), "", 2,
         "16-bit masks 1F0000/07E0/001F: red lies outside a 16-bit pixel"),
        ("bf24.bmp", B(width=1, bit_count=24, compression=bmp.BITFIELDS,
                       masks=(0xFF0000, 0xFF00, 0xFF, 0), rows=b"\x00" * 3).build(), "", 2,
         "bit fields with 24 bits per pixel; bit fields need 16 or 32"),
        ("rle8at4.bmp", B(width=2, bit_count=4, compression=bmp.RLE8, stream=b"\x00\x01").build(), "", 2,
         "RLE8 with 4 bits per pixel; RLE8 holds 8-bit indices"),
        ("huff8.bmp", B(header_size=64, width=8, bit_count=8, compression=bmp.BITFIELDS,
                        stream=b"\x00" * 4).build(), "", 2,
         "OS/2 Huffman 1D with 8 bits per pixel; OS/2 Huffman 1D holds 1-bit rows"),
        ("code9.bmp", B(width=1, compression=9, rows=b"\x00" * 3).build(), "", 2,
         "compression code 9, which BMP does not define"),
        ("png-strict.bmp", B(width=1, bit_count=0, compression=bmp.PNG, stream=b"\x89PNG").build(),
         "--strict", 3, "0 bits per pixel, a depth BMP does not have"),
        ("height0.bmp", B(width=3, height=0).build(), "", 2,
         "height 0; a picture is at least 1 high, at most 2^31 - 1"),
        ("wide.bmp", B(width=0x7FFFFFF0, height=1, bit_count=32).build(), "--max-pixels 0", 2,
         "2147483632 \u00d7 1 pixels at 32 bits per pixel, more bytes than the plug-in addresses (2 GiB)"),
        ("cut-header.bmp", B(header_size=124, width=1, rows=row).build()[:60], "", 2,
         "the file ends after 60 bytes, inside its 124-byte BITMAPV5HEADER"),
        ("cut-masks.bmp", B(width=1, bit_count=16, compression=bmp.ALPHA_BITFIELDS,
                            masks=(0xF00, 0xF0, 0xF, 0xF000)).build()[:60], "", 2,
         "the file ends after 60 bytes, inside the masks after its header"),
        ("cut-file-header.bmp", b"BM\x00\x00\x00\x00", "", 2,
         "the file ends after 6 bytes, inside its file header"),
        ("huff-topdown.bmp", B(header_size=64, width=8, height=-2, bit_count=1, compression=bmp.BITFIELDS,
                               stream=b"\x00" * 4).build(), "", 2,
         "top-down OS/2 Huffman 1D, which BMP does not allow"),
        ("alpha-overlap.bmp", B(width=2, bit_count=16, compression=bmp.ALPHA_BITFIELDS,
                                masks=(0x7C00, 0x03E0, 0x001F, 0x8001), rows=b"\x00" * 4).build(), "", 2,
         "16-bit masks 7C00/03E0/001F/8001: alpha overlaps a colour"),
        ("jpeg-strict.bmp", B(width=1, compression=bmp.JPEG, stream=b"\xff\xd8").build(), "--strict", 2,
         "an embedded JPEG (BI_JPEG), which the plug-in does not decode; a JPEG reader reads it"),
        ("cut-rows.bmp", B(width=4, height=37, rows=b"\x00" * 12 * 37).build()[:54 + 12 * 18 + 5], "", 5,
         "file ends after 18 of 37 rows (--partial loads it)"),
        ("cut-rows-partial.bmp", B(width=4, height=37, rows=b"\x00" * 12 * 37).build()[:54 + 12 * 18 + 5],
         "--partial", 0, None),
        ("no-rows.bmp", B(width=4, height=2, off_bits=400, rows=b"\x00" * 24).build(), "", 5,
         "the file ends after 78 bytes, before its pixel rows (at byte 400)"),
    ]


def group_reasons(args):
    work = os.path.join(args.work, "reasons")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rows = []
    for rel, options, status, reason in SUITE_REASONS:
        path = os.path.join(work, rel.replace("/", "-"))
        if not os.path.exists(path):
            shutil.copyfile(os.path.join(args.suite, rel), path)
        rows.append((path, options, status, reason))
    for name, data, options, status, reason in made_reasons(bmp_model(args)):
        rows.append((scratch(work, name, data), options, status, reason))
    # The table covers every file of the suite that a load refuses, in both readings.
    suite = sorted(os.path.join(g, n) for g in os.listdir(args.suite) if os.path.isdir(os.path.join(args.suite, g))
                   for n in os.listdir(os.path.join(args.suite, g)) if n.endswith(".bmp"))
    for options in ("", "--strict"):
        _, out, _ = Tool(args, "pxhost").run("load", *[os.path.join(args.suite, f) for f in suite],
                                             *options.split())
        refused = {m.group(1)[len(args.suite) + 1:] for m in load_lines(out) if m.group(2) != "0"}
        listed = {r[0] for r in SUITE_REASONS if r[1] == options}
        strict_rows = {r[0] for r in SUITE_REASONS if r[1] == "--strict"}
        if options == "":
            check(refused == listed, "extended refusals %s, table %s" % (sorted(refused), sorted(listed)))
        else:
            check(strict_rows <= refused, "strict rows %s not refused" % sorted(strict_rows - refused))
    # One run per tool and reading: each file's line and its one message.
    by_options = {}
    for row in rows:
        by_options.setdefault(row[1], []).append(row)
    for name in ("pxhost", "pxwin"):
        tool = Tool(args, name)
        for options, group in by_options.items():
            code, out, err = tool.run("load", *[r[0] for r in group], *options.split())
            statuses = {m.group(1): int(m.group(2)) for m in load_lines(out)}
            for path, _, status, reason in group:
                label = "%s load %s %s" % (name, os.path.basename(path), options)
                check(statuses.get(path) == status, "%s: status %s, expected %d" % (label, statuses.get(path), status))
                said = [l for l in err.splitlines() if l.startswith("%s: %s: " % (name, path))]
                if reason is None:
                    check(said == [], "%s: %r" % (label, said))
                else:
                    want = ("%s: %s: %s" % (name, path, reason)).encode().decode("latin-1")
                    check(said == [want], "%s: said %r, expected %r" % (label, said, want))
            check(code == (4 if any(r[2] for r in group) else 0), "%s load %s: exit %d" % (name, options, code))


def group_usage(args):
    work = os.path.join(args.work, "usage")
    shutil.rmtree(work, ignore_errors=True)
    p = copy_inputs(args, work, "g/pal8.bmp", "g/rgb24.bmp", "b/badbitcount.bmp", "q/pal8rletrns.bmp",
                    "g/pal4.bmp", "q/rgba32-1.bmp")
    p.update(work=work, missing=os.path.join(work, "no-such.bmp"), nodir=work + "/no/such/x.bmp",
             liar=os.path.join(args.bin, "fixtures", "fxliar.dll"),
             hostile=os.path.join(args.bin, "fixtures", "fxhostile.dll"))
    for stem in ("zero", "negative", "depth", "nopixels"):
        p[stem] = scratch(work, stem + ".bmp", b"BM")
    with open(os.path.join(args.suite, "q/rgb24png.bmp"), "rb") as f:
        png = f.read()
    p["brokenpng"] = scratch(work, "brokenpng.bmp", png[:-1] + bytes([png[-1] ^ 1]))  # IEND's CRC
    ok8, ok24 = pillow_load_line(p["pal8"]), pillow_load_line(p["rgb24"])
    # A name in UTF-8, beyond any single-byte code page: pxwin's ANSI calls get it whole.
    p["utf"] = os.path.join(work, "\u65e5\u672c-\u00e9.bmp")
    shutil.copyfile(p["pal8"], p["utf"])
    shown_utf = p["utf"].encode().decode("latin-1")
    nothing = "status=%d width=0 height=0 bpp=0 checksum=00000000"
    # Who runs it, the words, exit status, standard output (exact, or a regex to match), a
    # text standard error must hold ("!" first: must not hold), and the files to check after.
    cases = [
        ("both", [], 2, "", "usage: {T} load IN...", []),
        ("both", ["--help"], 0, re.compile(r"usage: {T} load .*exit status: 0 all done.*", re.S), "", []),
        ("both", ["--version"], 0, re.compile(r"{T} \d+\.\d+\.\d+\nplug-in: .*pixlet\.dll\n"), "", []),
        ("both", ["frobnicate"], 2, "", "unknown command frobnicate", []),
        ("both", ["load"], 2, "", "load takes one or more input files", []),
        ("both", ["load", "{pal8}", "--bogus"], 2, "", "{T}: unknown option --bogus (try '{T} --help')\n", []),
        ("both", ["load", "{pal8}", "--bogus"], 2, "", "!usage:", []),
        ("pxwin", ["--help"], 0, re.compile(r"(?s)(?!.*(exports|--kernel|--trace|--timeout)).*usage: pxwin load .*"), "", []),
        ("both", ["load", "{pal8}", "--raw"], 2, "", "--raw needs a value", []),
        ("both", ["load", "{pal8}", "--depth", "8"], 2, "", "belong to convert", []),
        ("both", ["load", "{pal8}", "{rgb24}", "--raw", "x"], 2, "", "--raw and --ppm take one input", []),
        ("both", ["load", "{pal8}", "-j", "2"], 2, "", "-j belongs to batch and gallery", []),
        ("both", ["batch", "{missing}"], 2, "", "cannot read {missing}: No such file", []),
        ("both", ["batch", "{work}"], 2, "", "{work}: a folder, not a file", []),
        ("both", ["batch", "{missing}", "-j", "0"], 2, "", "-j takes a number from 1 to 64", []),
        ("both", ["gallery", "{missing}", "{work}/g"], 2, "", "{missing}: not a folder", []),
        # Several inputs, one line each; the unbound-import note only with --verbose.
        ("both", ["load", "{pal8}", "{rgb24}"], 0, ok8 + "\n" + ok24 + "\n", "!" + UNBOUND_NOTE, []),
        ("pxhost", ["load", "{pal8}", "--verbose"], 0, ok8 + "\n", UNBOUND_NOTE, []),
        ("both", ["load", "{pal8}", "--quiet"], 0, "", "!status", []),
        ("both", ["load", "{utf}"], 0, ok8.replace(p["pal8"], shown_utf) + "\n", "", []),
        ("both", ["convert", "{utf}", "{work}/\u51fa\u529b.png"], 0, None, "", [("\u51fa\u529b.png", "pillow:pal8")]),
        # Refused and unreadable images: exit 4, the reason in words.
        ("both", ["load", "{badbitcount}", "{pal8}"], 4, line(p["badbitcount"], 3, 0, 0, 0, "00000000") + "\n" + ok8 + "\n",
         "{T}: {badbitcount}: 30000 bits per pixel, a depth BMP does not have", []),
        ("both", ["load", "{pal8rletrns}", "--strict"], 4, None, "RLE8 compression, which the plug-in reads only without --strict", []),
        ("both", ["load", "{brokenpng}"], 4, None, "{brokenpng}: its embedded PNG pixel data, which the plug-in could not decode", []),
        # The extended reading is on unless --strict.
        ("both", ["load", "{pal8rletrns}"], 0, re.compile(r"{pal8rletrns}: status=0 width=127 height=64 bpp=8 .*\n"), "", []),
        ("both", ["load", "{missing}"], 4, "{missing}: " + nothing % 1 + "\n",
         "{missing}: cannot be opened: No such file or directory", []),
        ("both", ["load", "{work}"], 4, "", "{work}: a folder, not a file", []),
        # Images on standard output only when asked; the line goes to standard error then.
        ("both", ["load", "{pal8}", "--ppm", "-"], 0, re.compile(r"P6\n127 64\n255\n.{{24384}}", re.S), ok8, []),
        ("both", ["load", "{pal8}", "--ppm", "{work}/p8.ppm"], 0, ok8 + "\n", "", [("p8.ppm", "pillow:pal8")]),
        ("both", ["load", "{pal8}", "--raw", "-", "--ppm", "-"], 2, "", "only one output can be -", []),
        ("both", ["load", "{pal8}", "--raw", "{work}/p8.raw", "--ppm", "-"], 0,
         re.compile(r"P6\n127 64\n255\n.{{24384}}", re.S), ok8, []),
        ("both", ["load", "{pal8}", "--raw", "{nodir}"], 4, ok8 + "\n", "{nodir}: cannot write: the folder does not exist", []),
        # convert writes what the extension names.
        ("both", ["convert", "{pal8}", "{work}/c8.bmp"], 0, ok8 + "\n{work}/c8.bmp: save=0\n", "",
         [("c8.bmp", "pillow:pal8")]),
        ("both", ["convert", "{rgb24}", "{work}/c24.png"], 0, ok24 + "\n{work}/c24.png: save=0\n", "",
         [("c24.png", "pillow:rgb24")]),
        ("both", ["convert", "{pal8}", "{work}/v.ppm", "--verbose"], 0, None, "{T}: note: wrote {work}/v.ppm",
         [("v.ppm", "pillow:pal8")]),
        ("both", ["convert", "{pal8}", "png:-"], 0, re.compile(r"\x89PNG.*", re.S), "png:-: save=0", []),
        ("both", ["convert", "{pal8}", "bmp:-"], 0, re.compile(r"BM.*", re.S), ok8, []),
        ("both", ["convert", "{pal8}", "-"], 2, "", "name the format of standard output", []),
        ("both", ["convert", "{pal8}", "{work}/x.gif"], 2, "", "x.gif: name a .bmp, .png, ", []),
        ("both", ["convert", "{pal8}", "{work}/x.png", "--depth", "8"], 2, "", "belong to .bmp output", []),
        ("both", ["convert", "{pal8}", "{work}/x.bmp", "--depth", "8x"], 2, "", "--depth 8x is not a number", []),
        ("both", ["convert", "{pal8}", "{work}/x.bmp", "--ppm", "y"], 2, "", "belong to load", []),
        # The plug-in's extended writer: RLE on request, depths 1 and 4 when the indices fit,
        # 32 bits with alpha; alpha kept in a PNG. --strict and --bare turn that writer off.
        ("both", ["convert", "{pal8}", "{work}/r8.bmp", "--rle"], 0, None, "", [("r8.bmp", "rle:pal8")]),
        ("both", ["convert", "{pal4}", "{work}/c4.bmp", "--depth", "4"], 0, None, "", [("c4.bmp", "pillow:pal4")]),
        # An 8-bit image whose colours a 4-bit palette cannot hold is quantised to 16 colours
        # (tests/host/formats judges the quantiser against Pillow's and ImageMagick's).
        ("both", ["convert", "{pal8}", "{work}/q4.bmp", "--depth", "4"], 0, None, "", []),
        ("both", ["convert", "{pal4}", "{work}/x4.bmp", "--depth", "4", "--bare"], 4, None,
         "{work}/x4.bmp: the plug-in writes an 8-bit image at depth 4 only with its extended writer, which "
         "--strict and --bare turn off", [("x4.bmp", "absent")]),
        ("both", ["convert", "{rgba32-1}", "{work}/a.png"], 0, None, "", [("a.png", "rgba:rgba32-1")]),
        ("both", ["convert", "{rgba32-1}", "{work}/a32.bmp", "--depth", "32"], 0, None, "", [("a32.bmp", "rgba:rgba32-1")]),
        # A refused or failed save exits 4 and leaves what was there.
        ("both", ["convert", "{pal8}", "{work}/c8.bmp", "--depth", "12"], 4, None,
         "{work}/c8.bmp: the plug-in does not write an 8-bit image at depth 12", [("c8.bmp", "kept")]),
        # An 8-bit image at a depth of true colours: its palette's colours, written by the
        # plug-in from a 24-bit image.
        ("both", ["convert", "{pal8}", "{work}/t24.bmp", "--depth", "24"], 0, None, "", [("t24.bmp", "pillow:pal8")]),
        ("both", ["convert", "{pal8}", "{work}/t16.bmp", "--depth", "16"], 0, None, "", []),
        ("both", ["convert", "{rgb24}", "{work}/c24.png", "--depth", "8"], 2, None, "belong to .bmp", [("c24.png", "kept")]),
        ("both", ["convert", "{missing}", "{work}/m.bmp"], 4, None, "cannot be opened", [("m.bmp", "absent")]),
        ("both", ["convert", "{pal8}", "{nodir}"], 4, None, "{nodir}: cannot write", []),
        # A plug-in that answers with impossible sizes: refused, never used.
        ("both", ["load", "{zero}", "{negative}", "{depth}", "{nopixels}", "--plugin", "{liar}"], 4, "",
         "{depth}: the plug-in returned an impossible image (width 2, height 2, 16 bits", []),
        ("pxhost", ["load", "{pal8}", "--fill", "300"], 2, "", "--fill 300 is not a byte", []),
        ("pxhost", ["load", "{pal8}", "--timeout", "soon"], 2, "", "--timeout soon is not a number of seconds", []),
        # A plug-in that faults or never returns stops pxhost with a message and exit 3.
        ("pxhost", ["load", "segv", "--plugin", "{hostile}"], 3, "", "SIGSEGV, segmentation fault at EIP 0x", []),
        ("pxhost", ["load", "hang", "--plugin", "{hostile}", "--timeout", "1"], 3, "",
         "a call into DLL code did not return within 1 seconds", []),
        ("pxhost", ["load", "{pal8}", "--kernel", "/no/such/kernel.dll"], 1, "", "cannot open /no/such/kernel.dll", []),
        ("pxhost", ["load", "{pal8}", "--kernel", "testkernel", "--plugin", "{liar}/x"], 1, "", "cannot open", []),
        ("pxhost", ["load", "{pal8}", "--kernel", "testkernel", "--plugin", "%s/fixtures/fxlib.dll" % args.bin], 1,
         "", "has no export _LoadBMP@8", []),
        ("pxhost", ["load", "{pal8}", "--kernel", "%s/fixtures/fxrefuse.dll" % args.bin], 1, "",
         "fxrefuse.dll: the entry routine refused DLL_PROCESS_ATTACH", []),
        ("pxhost", ["load", "{pal8}", "--kernel", "%s/fixtures/fxlib.dll" % args.bin], 3, "",
         "call of unbound import KERNEL32.dll!CreateFileA", []),
        ("pxwin", ["load", "{pal8}", "--kernel", "subst-dos"], 2, "", "are pxhost's", []),
        ("pxwin", ["exports", "{liar}"], 2, "", "exports is pxhost's", []),
        ("pxwin", ["load", "{pal8}", "--plugin", "{missing}"], 1, "", "LoadLibraryA", []),
    ]
    kept = {}
    for who, argv, status, out, err, files in cases:
        for name in (("pxhost", "pxwin") if who == "both" else (who,)):
            tool = Tool(args, name)
            p["T"] = name
            words = [w.format(**p) for w in argv]
            for f, how in files:
                if how == "kept":
                    with open(os.path.join(work, f), "rb") as fh:
                        kept[f] = fh.read()
            code, got, got_err = tool.run(*words)
            label = "%s %s" % (name, " ".join(os.path.basename(w) for w in words))
            check(code == status, "%s: exit %d, expected %d (%s)" % (label, code, status, got_err.strip()))
            if isinstance(out, str):
                check(got == out.format(**p), "%s: stdout %r" % (label, got[:300]))
            elif out is not None:
                check(re.compile(out.pattern.format(**p), out.flags).fullmatch(got),
                      "%s: stdout %r" % (label, got[:120]))
            if err.startswith("!"):
                check(err[1:].format(**p) not in got_err, "%s: stderr holds %r" % (label, err[1:]))
            else:
                check(err.format(**p) in got_err, "%s: stderr lacks %r: %r" % (label, err.format(**p), got_err))
            for f, how in files:
                path = os.path.join(work, f)
                if how == "absent":
                    check(not os.path.exists(path), "%s: %s was written" % (label, f))
                elif how == "kept":
                    check(open(path, "rb").read() == kept[f], "%s: %s changed" % (label, f))
                elif how.startswith("rle:") or how.startswith("rgba:"):
                    from PIL import Image
                    with Image.open(path) as got, Image.open(p[how.split(":")[1]]) as want:
                        if how.startswith("rle:"):
                            same = got.info.get("compression") == 1 and \
                                list(got.convert("RGB").getdata()) == list(want.convert("RGB").getdata())
                        else:
                            same = got.mode == "RGBA" and list(got.getdata()) == list(want.convert("RGBA").getdata())
                    check(same, "%s: %s is not %s" % (label, f, how))
                    os.rename(path, path + "." + name)
                elif how.startswith("pillow:"):
                    problem = same_picture(path, p[how[7:]])
                    check(problem is None, "%s: %s" % (label, problem))
                    os.rename(path, path + "." + name)
                    if f in ("c8.bmp", "c24.png"):  # kept for the cases that refuse to replace it
                        shutil.copyfile(path + "." + name, path)
            leftovers = [n for n in os.listdir(work) if ".part-" in n]
            check(not leftovers, "%s: temporary files left: %s" % (label, leftovers))

    # The test kernel library is offered where it is: in the build tree, not in an installed one.
    tree = os.path.join(work, "installed")
    os.makedirs(os.path.join(tree, "bin"))
    os.makedirs(os.path.join(tree, "lib", "pixlet"))
    shutil.copy(args.pxhost, os.path.join(tree, "bin", "pxhost"))
    for dll in ("pixlet.dll", "subst-dos.dll", "subst-linux.dll", "subst-null.dll"):
        shutil.copy(os.path.join(args.bin, dll), os.path.join(tree, "lib", "pixlet", dll))
    installed = os.path.join(tree, "bin", "pxhost")
    built_help = run_captured([args.pxhost, "--help"])[1].decode()
    code, help_text, _ = run_captured([installed, "--help"])
    check("testkernel" in built_help and code == 0 and b"testkernel" not in help_text,
          "--help offers testkernel: build tree %s, installed %r" % ("testkernel" in built_help, help_text))
    code, out, err = run_captured([installed, "load", p["pal8"], "--kernel", "testkernel"])
    check(code == 2 and b"--kernel testkernel: the test kernel library comes with a build tree only" in err,
          "installed --kernel testkernel: exit %d %r" % (code, err))

    # A BMP for standard output is made in the temporary folder first: a failure names it.
    proc = subprocess.run([args.pxhost, "convert", p["pal8"], "bmp:-"], stdin=subprocess.DEVNULL,
                          capture_output=True, env=dict(os.environ, TMPDIR=p["nodir"]), timeout=60)
    check(proc.returncode == 4 and proc.stdout == b"" and
          ("bmp:-: cannot write a temporary file in %s: the folder does not exist" % p["nodir"]).encode() in proc.stderr,
          "pxhost convert bmp:- with TMPDIR missing: exit %d %r" % (proc.returncode, proc.stderr))

    # Result lines that cannot be written are a failure, not exit 0 with the lines lost.
    with open("/dev/full", "wb") as full:
        for argv in (["load", p["pal8"]], ["--version"]):
            proc = subprocess.run([args.pxhost] + argv, stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
            check(proc.returncode == 4 and "pxhost: cannot write to standard output" in proc.stderr,
                  "pxhost %s >/dev/full: exit %d %r" % (argv[0], proc.returncode, proc.stderr))


def export_rows(out):
    rows = []
    for line in out.splitlines()[1:]:
        m = re.match(r"^ +(\d+)  0x([0-9A-F]{8})  (.*)$", line)
        check(m is not None, "export row %r" % line)
        if m:
            rows.append((int(m.group(1)), m.group(3)))
    return rows


def group_inspect(args):
    tool = Tool(args, "pxhost")
    code, out, _ = tool.run("exports", tool.fixture("testkernel.dll"))
    check(code == 0, "exports testkernel.dll: exit %d" % code)
    check(out.splitlines()[0].endswith(
        "testkernel.dll: module kernel32.dll, 6 exports, ordinal base 1"), out)
    check(export_rows(out) == list(enumerate(sorted(tool.codec_calls), 1)),
          "exports testkernel.dll: %r" % out)

    code, out, _ = tool.run("exports", tool.fixture("fxlib.dll"))
    rows = dict(export_rows(out))
    check(code == 0 and rows.get(7) == "(no name)" and rows.get(1) == "FxAdd" and len(rows) == 9,
          "exports fxlib.dll: %r" % out)

    code, out, _ = tool.run("exports", os.path.join(tool.bin, "pixlet.dll"))
    check(code == 0 and [n for _, n in export_rows(out)] ==
          ["_ConfigBMP@8", "_FreeBMP@4", "_LoadBMP@8", "_SaveBMP@12"], "exports pixlet.dll: %r" % out)

    for name, variant in (("subst-dos", "full"), ("subst-linux", "full"), ("subst-null", "null")):
        code, out, _ = tool.run("exports", os.path.join(tool.bin, name + ".dll"))
        rows = export_rows(out)
        names = [n for _, n in rows]
        expected = tool.exports[variant]
        check(code == 0 and names == expected
              and [o for o, _ in rows] == list(range(1, len(expected) + 1))
              and names == sorted(names, key=lambda n: n.encode()),
              "exports %s.dll: %d names, ordinals and byte order" % (name, len(rows)))

    code, out, _ = tool.run("imports", tool.fixture("fxuser.dll"))
    check(code == 0 and out.splitlines()[1:] == ["fxlib.dll", "  FxAdd", "  FxMissing",
                                                 "  #7 (by ordinal)"],
          "imports fxuser.dll: %r" % out)
    check(out.splitlines()[0].endswith("fxuser.dll: 3 imports from 1 module"), out)

    pixlet = os.path.join(tool.bin, "pixlet.dll")
    code, out, _ = tool.run("imports", pixlet)
    names = [l.strip() for l in out.splitlines()[2:]]
    check(code == 0 and out.splitlines()[1] == "KERNEL32.dll" and len(names) == len(tool.imports)
          and set(names) == tool.imports, "imports pixlet.dll: %r" % out)
    for kernel, unbound in (("subst-dos", {"ExitProcess"}), ("subst-linux", {"ExitProcess"}),
                            ("subst-null", {"ExitProcess", "ReadFile", "LocalAlloc", "LocalFree"})):
        code, out, _ = tool.run("imports", pixlet, "--kernel", kernel)
        marked = {l.split()[0] for l in out.splitlines() if l.endswith("(unbound)")}
        check(code == 0 and marked == unbound, "imports pixlet.dll --kernel %s: %r" % (kernel, marked))
        check(out.splitlines()[-1] == "%d of %d bound by %s (module kernel32.dll)"
              % (len(tool.imports) - len(unbound), len(tool.imports), kernel),
              "imports --kernel %s summary: %r" % (kernel, out))


SERVICE_LINE = re.compile(r"^trace:   int ([0-9A-F]{2})h eax=([0-9A-F]{8}) .* carry=([01])$")


def services(err):
    """The DOS-extender services listed under the kernel calls: (vector, eax, carry)."""
    return [(m.group(1), m.group(2), m.group(3))
            for m in map(SERVICE_LINE.match, err.splitlines()) if m]


def traced(err):
    calls = []
    for line in err.splitlines():
        if line.startswith("trace: ") and not line.startswith("trace:   "):
            m = TRACE_LINE.match(line)
            if check(m is not None, "trace line %r" % line):
                calls.append((m.group(1), m.group(2), int(m.group(3), 16), m.group(4)))
    return calls


def group_trace(args):
    tool = Tool(args, "pxhost")
    work = os.path.join(args.work, "trace")
    pal8 = copy_inputs(args, work, "g/pal8.bmp")["pal8"]
    _, plain, _ = tool.run("load", pal8, "--kernel", "testkernel")
    for kernel in ("testkernel", "subst-dos"):
        code, out, err = tool.run("load", pal8, "--kernel", kernel, "--trace")
        calls = traced(err)
        check(code == 0 and out == plain, "--trace under %s changes the output: %r" % (kernel, out))
        check(len(calls) >= 5 and {c[0] for c in calls} <= tool.codec_calls,
              "load under %s calls %s" % (kernel, [c[0] for c in calls]))
        check(calls and calls[0][0] == "CreateFileA" and '"%s"' % pal8 in calls[0][1],
              "first call under %s is not CreateFileA naming the file: %r" % (kernel, calls[:1]))
        check(all(c[3] is None for c in calls), "an unbalanced call under %s" % kernel)
        handle = calls[0][2]
        reads = [c for c in calls if c[0] == "ReadFile"]
        check(reads and all(c[1].startswith("0x%08X," % handle) for c in reads),
              "ReadFile under %s reads another handle than CreateFileA gave" % kernel)
        check([c[0] for c in calls].count("CloseHandle") == 1, "one CloseHandle under " + kernel)
        served = services(err)
        if kernel == "subst-dos":
            lines = err.splitlines()
            first = [i for i, l in enumerate(lines) if l.startswith("trace: CreateFileA")][0]
            check(SERVICE_LINE.match(lines[first + 1]) and
                  services(lines[first + 1])[0] == ("21", "00003D00", "0"),
                  "CreateFileA under subst-dos is not one DOS open: %r" % lines[first + 1:first + 2])
            check(len(served) == len(calls) and ("31", "0000FF11", "0") in served and
                  ("21", "00003E00", "0") in served, "DOS services under subst-dos: %r" % served)
        else:
            check(served == [], "DOS services listed under %s" % kernel)

        code, out, err = tool.run("convert", pal8, os.path.join(work, kernel + "-t.bmp"),
                                  "--kernel", kernel, "--trace")
        names = [c[0] for c in traced(err)]
        check(code == 0 and out.endswith("-t.bmp: save=0\n") and "WriteFile" in names and
              set(names) <= tool.codec_calls, "convert --trace under %s: %r %r" % (kernel, out, names))

    # The entry routine under a substitute: GetVersion, then HeapCreate fails, result 0; the
    # exports work all the same.
    for kernel in ("subst-linux", "subst-dos"):
        code, out, err = tool.run("load", pal8, "--kernel", kernel, "--entry", "--trace")
        calls = traced(err)
        check("entry=0" in err.splitlines(), "--entry under %s: %r" % (kernel, err[:80]))
        check([(c[0], c[1], c[2]) for c in calls[:2]] ==
              [("GetVersion", "", 0x104), ("HeapCreate", "0x00000000, 0x00001000, 0x00000000", 0)],
              "entry calls under %s: %r" % (kernel, calls[:3]))
        check({c[0] for c in calls[2:]} <= tool.codec_calls, "calls after the entry under " + kernel)
    code, out, _ = tool.run("load", pal8, "--kernel", "subst-dos", "--entry")
    check(code == 0 and out == plain,
          "the load after a failed entry routine: %r" % out)
    code, out, err = tool.run("load", pal8, "--kernel", "subst-linux")
    check(code == 4 and out == pal8 + ": status=4 width=0 height=0 bpp=0 checksum=00000000\n" and
          "the kernel library gave no memory" in err, "subst-linux gives no memory: %r" % out)

    # subst-null: CreateFileA gives handle 0, then the unbound ReadFile stops pxhost; the
    # imports bound to traps are listed with --verbose, the trap's name always.
    code, out, err = tool.run("load", pal8, "--kernel", "subst-null", "--trace", "--verbose")
    calls = traced(err)
    check(code == 3 and out == "", "subst-null: exit %d, %r" % (code, out))
    code, _, quiet = tool.run("load", pal8, "--kernel", "subst-null")
    check(code == 3 and "call of unbound import KERNEL32.dll!ReadFile" in quiet and
          UNBOUND_NOTE not in quiet, "subst-null without --verbose: %r" % quiet)
    check("subst-null.dll does not export (a call stops pxhost): ExitProcess LocalAlloc "
          "LocalFree ReadFile" in err, "subst-null: unbound list: %r" % err)
    check("call of unbound import KERNEL32.dll!ReadFile" in err, "subst-null: trap: %r" % err)
    check([(c[0], c[2]) for c in calls] == [("CreateFileA", 0)], "subst-null calls %r" % calls)




def group_outputs(args):
    from PIL import Image
    work = os.path.join(args.work, "outputs")
    shutil.rmtree(work, ignore_errors=True)
    p = copy_inputs(args, work, "g/pal8.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp", "g/pal8w126.bmp",
                    "g/rgb24.bmp", "q/pal8offs.bmp")
    eight = [p[k] for k in ("pal8", "pal8os2", "pal8topdown", "pal8w126", "pal8offs")]
    # (sources, output extension, options, top bits kept, red and blue traded)
    cases = [(eight + [p["rgb24"]], ".bmp", [], (8, 8, 8), False),
             (eight + [p["rgb24"]], ".bmp", ["--flip", "--invert"], (8, 8, 8), False),
             (eight + [p["rgb24"]], ".png", [], (8, 8, 8), False),
             (eight[:1] + [p["rgb24"]], ".png", ["--flip"], (8, 8, 8), False),
             (eight[:1] + [p["rgb24"]], ".ppm", [], (8, 8, 8), False),
             ([p["rgb24"]], ".bmp", ["--depth", "24"], (8, 8, 8), False),
             ([p["rgb24"]], ".bmp", ["--depth", "15"], (5, 5, 5), False),
             ([p["rgb24"]], ".bmp", ["--depth", "16", "--flip"], (5, 6, 5), False),
             # The plug-in's own hand-over: its 15- and 16-bit writer takes blue as red.
             ([p["rgb24"]], ".bmp", ["--depth", "16", "--as-loaded"], (5, 6, 5), True)]
    runs = [("pxhost", ["--kernel", "subst-dos"]), ("pxhost", ["--kernel", "testkernel"]), ("pxwin", [])]
    for name, host in runs:
        tool = Tool(args, name)
        for n, (sources, ext, options, keep, swapped) in enumerate(cases):
            for source in sources:
                out = os.path.join(work, "%s-%d-%s%s" % (name, n, os.path.basename(source)[:-4], ext))
                code, text, err = tool.run("convert", source, out, *(options + host))
                label = "%s convert %s %s %s" % (name, os.path.basename(source), ext, " ".join(options + host))
                if check(code == 0 and text.endswith(out + ": save=0\n"), "%s: exit %d %r %r" % (label, code, text, err)):
                    problem = same_picture(out, source, keep, swapped)
                    check(problem is None, "%s: %s" % (label, problem))
        # A PGM holds the luma of the colours (ITU-R BT.601, as Pillow's "L"), top row first:
        # a palette picture's through its palette.
        for source in eight + [p["rgb24"]]:
            out = os.path.join(work, "%s-%s.pgm" % (name, os.path.basename(source)[:-4]))
            code, _, err = tool.run("convert", source, out, *host)
            with Image.open(source) as a:
                want = list(a.convert("RGB").convert("L").getdata())
            if check(code == 0, "%s convert %s .pgm: exit %d %r" % (name, source, code, err)):
                with Image.open(out) as b:
                    got = list(b.getdata())
                    check(b.mode == "L" and len(got) == len(want) and
                          max(abs(x - y) for x, y in zip(got, want)) <= 1,
                          "%s: %s is not the luma of the source" % (name, out))


def fill_disk(folder):
    """Fills the file system of `folder` to the last page."""
    chunks = []
    n = 0
    while True:
        path = os.path.join(folder, "filler-%d" % n)
        try:
            with open(path, "wb") as f:
                f.write(b"\0" * 4096)
        except OSError:
            if os.path.exists(path):
                os.remove(path)
            break
        chunks.append(path)
        n += 1


def group_safety(args):
    work = os.path.join(args.work, "safety")
    shutil.rmtree(work, ignore_errors=True)
    p = copy_inputs(args, work, "g/pal8.bmp", "g/rgb24.bmp")
    tool = Tool(args, "pxhost")

    # Inputs that are no regular files are refused at once, never waited on.
    fifo = os.path.join(work, "fifo.bmp")
    os.mkfifo(fifo)
    for path, why in ((fifo, "a FIFO, not a regular file"), ("/dev/zero", "a device, not a regular file")):
        code, out, err = tool.run("load", path, timeout=30)
        check(code == 4 and out == "" and ("%s: %s" % (path, why)) in err, "load %s: exit %d %r" % (path, code, err))

    # What the tool writes is readable as any new file is under the umask, not only by its owner.
    mask = os.umask(0)
    os.umask(mask)
    for verb, option, name in (("convert", None, "mode.png"), ("load", "--raw", "mode.raw"),
                               ("load", "--ppm", "mode.ppm")):
        out_path = os.path.join(work, name)
        tool.run(verb, p["pal8"], *([option, out_path] if option else [out_path]))
        mode = os.stat(out_path).st_mode & 0o777 if os.path.exists(out_path) else None
        check(mode == 0o666 & ~mask, "%s %s: mode %s, not %o" % (verb, name, mode and oct(mode), 0o666 & ~mask))

    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    if os.geteuid() != 0:
        print("SKIP full disk: not root, so no tmpfs can be mounted")
        return
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=96k", "tmpfs", disk],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        print("SKIP full disk: mount -t tmpfs failed: %s" % mounted.stderr.strip())
        return
    try:
        existing = {}
        for ext in ("bmp", "png"):
            path = os.path.join(disk, "out." + ext)
            shutil.copyfile(p["pal8"], path)  # any bytes: they must stay as they are
            existing[path] = open(path, "rb").read()
        fill_disk(disk)
        for name in ("pxhost", "pxwin"):
            for path, before in existing.items():
                code, out, err = Tool(args, name).run("convert", p["rgb24"], path)
                label = "%s convert to a full disk (%s)" % (name, os.path.basename(path))
                check(code == 4 and ("%s: disk full" % path) in err, "%s: exit %d %r" % (label, code, err))
                check(open(path, "rb").read() == before, "%s: the existing file changed" % label)
                leftovers = [n for n in os.listdir(disk) if ".part-" in n]
                check(not leftovers, "%s: left %s" % (label, leftovers))
    finally:
        subprocess.run(["umount", disk])


def group_batch(args):
    work = os.path.join(args.work, "batch")
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(args.suite, "g")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".bmp"))
    p = copy_inputs(args, work, *["g/" + n for n in names])
    pal8 = p["pal8"]
    spaced = os.path.join(work, "my file.bmp")
    quoted = os.path.join(work, "it's here.bmp")
    for path in (spaced, quoted):
        shutil.copyfile(pal8, path)
    fxlib = os.path.join(args.bin, "fixtures", "fxlib.dll")

    def listing(name, lines):
        return scratch(work, name, ("\n".join(lines) + "\n").encode())

    for name in ("pxhost", "pxwin"):
        tool = Tool(args, name)
        _, plain, _ = tool.run("load", pal8)
        _, flipped, _ = tool.run("load", pal8, "--flip")
        as_spaced = plain.replace(pal8, spaced)

        # Shell-like words; comments and empty lines run nothing; a broken line reports exit=2.
        lines = ['load "%s"' % spaced, "load '%s' --flip" % spaced, "load %s" % spaced.replace(" ", "\\ "),
                 "# load nothing", "", 'load "%s"/"%s"' % (work, os.path.basename(quoted)), 'load "%s' % pal8]
        code, out, err = tool.run("batch", listing(name + "-quoting.txt", lines))
        list_name = os.path.join(work, name + "-quoting.txt")
        want = (as_spaced + flipped.replace(pal8, spaced) + as_spaced + plain.replace(pal8, quoted) +
                "%s:7: exit=2\n" % list_name)
        check(code == 2 and out == want, "%s batch quoting: exit %d %r" % (name, code, out))
        check("%s:7: %s: a \" that is not closed" % (list_name, name) in err, "%s batch quoting: %r" % (name, err))

        # A line of over 10,000 bytes is one command; the options after LIST apply to each line.
        long_line = "load " + " ".join([pal8] * (10000 // len(pal8) + 1))
        check(len(long_line) > 10000, "the long line has %d bytes" % len(long_line))
        code, out, _ = tool.run("batch", listing(name + "-long.txt", [long_line, "load " + pal8]), "--flip")
        check(code == 0 and out == flipped * (long_line.count(" ") + 1),
              "%s batch of a %d-byte line: exit %d, %d lines" % (name, len(long_line), code, len(out.splitlines())))

        # A line that stops pixlet reports exit=3 and the next line runs.
        stop = "load %s --kernel %s" % (pal8, fxlib) if name == "pxhost" else "load %s --plugin %s" % (pal8, fxlib)
        status = 3 if name == "pxhost" else 1
        code, out, err = tool.run("batch", listing(name + "-stop.txt", ["load " + pal8, stop, "load " + pal8]))
        check(code == status and out == plain + "%s: exit=%d\n" % (pal8, status) + plain,
              "%s batch after a stop: exit %d %r %r" % (name, code, out, err))

        # "batch -" reads the list from a pipe. Each message names the list and the line it
        # comes from; one summary line at the end counts the lines and names the failed ones.
        missing = os.path.join(work, "none.bmp")
        piped = "load %s\n\n# nothing\nload %s\nload \"x\nload %s --bogus\n" % (pal8, missing, pal8)
        with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
            proc = subprocess.run(tool.argv0 + ["batch", "-"], input=piped.encode(), stdout=out_file,
                                  stderr=err_file, timeout=300)
            out_file.seek(0)
            err_file.seek(0)
            out, err = out_file.read().decode("latin-1"), err_file.read().decode("latin-1").replace("\r\n", "\n")
        want_err = ["-:4: %s: %s: cannot be opened: No such file or directory" % (name, missing),
                    "-:5: %s: a \" that is not closed" % name,
                    "-:6: %s: unknown option --bogus (try '%s --help')" % (name, name),
                    "-: 4 lines: 1 done, 3 failed: lines 4, 5, 6"]
        check(proc.returncode == 4 and out.startswith(plain) and "-:5: exit=2\n" in out and
              err.splitlines() == want_err, "%s batch - from a pipe: exit %d %r %r" % (name, proc.returncode, out, err))
        code, out, err = tool.run("batch", listing(name + "-fine.txt", ["load " + pal8] * 3))
        check(code == 0 and err == "%s: 3 lines: 3 done, 0 failed\n" % os.path.join(work, name + "-fine.txt"),
              "%s batch summary: %r" % (name, err))

        # On a terminal, a run of more than a second shows its progress on standard error
        # (script(1) gives pxhost one); elsewhere it shows none.
        if name == "pxhost":
            hostile = os.path.join(args.bin, "fixtures", "fxhostile.dll")
            slow = listing("slow.txt", ["load hang --plugin %s --timeout 2" % hostile, "load " + pal8])
            shown = subprocess.run(["script", "-qec", "%s batch %s" % (args.pxhost, slow), "/dev/null"],
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=60).stdout.decode("latin-1")
            check("\rpxhost: 1 of 2 done\r\033[K" in shown and "2 of 2 done\r\033[K" in shown,
                  "batch progress on a terminal: %r" % shown)
            code, out, err = tool.run("batch", slow)
            check(code == 3 and "of 2 done" not in err and out == "hang: exit=3\n" + plain,
                  "batch progress without a terminal: %r %r" % (out, err))

        # -j 4 gives what -j 1 gives, in input order. Each file is read by one line only:
        # pixlet opens files without sharing, which Windows enforces between processes.
        lines = []
        for n, path in enumerate(sorted(p.values())):
            lines.append("load " + path if n % 2 else "convert %s %s/%s-j-%d.png" % (path, work, name, n))
        lines.insert(len(lines) // 2, stop)
        path = listing(name + "-jobs.txt", lines)
        one = tool.run("batch", path, "-j", "1")
        four = tool.run("batch", path, "-j", "4")
        differ = [(a, b) for a, b in zip(one[1].splitlines(), four[1].splitlines()) if a != b]
        check(one[0] == four[0] != 0 and one[1] == four[1] and len(one[1].splitlines()) >= len(lines),
              "%s batch -j 4 differs from -j 1: exit %d and %d, first lines that differ %r"
              % (name, one[0], four[0], differ[:1]))


def batch(runner, tool_path, listing, *options):
    argv = ([runner] if runner else []) + [tool_path, "batch", listing] + list(options)
    code, out, _ = run_captured(argv, timeout=900)
    return code, out.decode("latin-1").splitlines()


def group_wine(args):
    tool = Tool(args, "pxhost")
    work = os.path.join(args.work, "wine")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(args.suite, "g/pal8.bmp"), "rb") as f:
        pal8 = f.read()
    with open(os.path.join(args.suite, "g/rgb24.bmp"), "rb") as f:
        rgb24 = f.read()
    inputs = []
    for group in "gqb":
        folder = os.path.join(args.suite, group)
        inputs += [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".bmp")]
    # Files cut inside the palette and inside the rows: what is not in the file stays unread.
    inputs += [scratch(work, "cut-palette.bmp", pal8[:500]), scratch(work, "cut-rows8.bmp", pal8[:5000]),
               scratch(work, "cut-rows24.bmp", rgb24[:20000]), scratch(work, "cut-header.bmp", pal8[:30])]
    sources = [os.path.join(args.suite, r) for r in ("g/pal8.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp",
                                                     "g/pal8w126.bmp", "g/rgb24.bmp", "q/pal8offs.bmp")]
    sources += [inputs[-2], inputs[-3]]
    conversions = ["--depth 8 --bare", "", "--depth 8 --bare --pad --invert", "--depth 15 --bare --headers --pad",
                   "--depth 15 --bare --flip", "--depth 24 --bare --headers", "--depth 16 --bare --headers --palette",
                   "--depth 0x1000F", "--depth 16 --as-loaded", ".png", ".png --flip", ".ppm --invert"]

    # subst-dos with --fill: the extender's blocks hold a pattern instead of zeros, as DOS
    # leaves memory; the files written must still read back the same.
    runs = {}  # tool label -> (exit status, lines, output folder)
    labels = {"testkernel": ["--kernel", "testkernel"], "subst-dos": ["--kernel", "subst-dos"],
              "filled": ["--kernel", "subst-dos", "--fill", "0xA5"]}
    threads = []  # the four batches run side by side, each into a folder of its own
    for label in ["wine"] + list(labels):
        out_dir = os.path.join(work, "out-" + label)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        commands = []
        for n, path in enumerate(inputs):
            commands.append("load %s" % path)
            commands.append("load %s --flip --invert --raw %s/%d.raw --ppm %s/%d.ppm"
                            % (path, out_dir, n, out_dir, n))
        for n, path in enumerate(sources):
            for m, conversion in enumerate(conversions):
                ext = conversion.split()[0] if conversion.startswith(".") else ".bmp"
                rest = conversion[len(ext):] if conversion.startswith(".") else conversion
                commands.append("convert %s %s/c%d-%d%s %s" % (path, out_dir, n, m, ext, rest))
        listing = os.path.join(work, "batch-%s.txt" % label)
        with open(listing, "w") as f:
            f.write("\n".join(commands) + "\n")
        if label == "wine":
            argv = (args.wine_run, os.path.join(tool.bin, "pxwin.exe"), listing)
        else:
            argv = (None, args.pxhost, listing) + tuple(labels[label])

        def run(label=label, argv=argv, out_dir=out_dir):
            runs[label] = batch(*argv) + (out_dir,)
        threads.append(threading.Thread(target=run))
        threads[-1].start()
    for t in threads:
        t.join()
    for label in runs:
        # Some of the suite's files are refused: the batch's status is the first such line's.
        check(runs[label][0] == 4, "%s batch: exit %d" % (label, runs[label][0]))

    wine_lines = runs["wine"][1]
    check(len(wine_lines) >= 2 * len(inputs) + 2 * len(sources) * len(conversions),
          "pxwin printed %d lines" % len(wine_lines))
    check(all(LOAD_LINE.match(l) or re.match(r"^.*: (save=[01]|exit=4)$", l) for l in wine_lines),
          "pxwin printed something else than load, save and exit lines")
    check(any(" status=0 " in l for l in wine_lines), "pxwin loaded nothing")
    wine_dir = runs["wine"][2]
    for label in labels:
        lines, out_dir = runs[label][1], runs[label][2]
        for n, (here, there) in enumerate(zip(lines, wine_lines)):
            here, there = here.replace(out_dir, "OUT"), there.replace(wine_dir, "OUT")
            check(here == there, "%s line %d: %r, pxwin %r" % (label, n + 1, here, there))
        check(len(lines) == len(wine_lines), "%s: %d lines, pxwin %d" % (label, len(lines), len(wine_lines)))
        written = sorted(os.listdir(wine_dir))
        check(sorted(os.listdir(out_dir)) == written, "%s wrote other files than pxwin" % label)
        check(len(written) > 40, "pxwin wrote only %d files" % len(written))
        for name in written:
            mine, theirs = os.path.join(out_dir, name), os.path.join(wine_dir, name)
            if not os.path.exists(mine):
                continue
            with open(mine, "rb") as a, open(theirs, "rb") as b:
                same = a.read() == b.read()
            if label == "filled" and name.endswith(".bmp") and not same:
                # Memory that is not cleared: padding and the palette's fourth bytes may
                # differ, but the file must read back the same.
                back = tool.run("load", mine, "--kernel", "testkernel")[1].replace(mine, "")
                ref = tool.run("load", theirs, "--kernel", "testkernel")[1].replace(theirs, "")
                same = back == ref and os.path.getsize(mine) == os.path.getsize(theirs)
            if name.endswith(".png") and not same:
                # pxhost writes PNG through libpng, pxwin through stb_image_write: the same
                # picture in other bytes (a palette picture is a palette PNG from pxhost only).
                same = pillow_rgb(mine) == pillow_rgb(theirs)
            check(same, "%s: %s differs from pxwin's" % (label, name))




def group_confine(args):
    tool = Tool(args, "pxhost")
    work = os.path.join(args.work, "confine")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    escape = tool.fixture("fxescape.dll")
    secret = os.path.join(work, "secret")
    created = os.path.join(work, "created")
    # What fxescape.dll's LoadBMP prints for each file name: confined, and with --no-sandbox.
    # EACCES (13) comes from the file restriction, EPERM (1) from the system-call filter, DOS
    # error 5 (access denied) from the stand-in's open.
    cases = [
        ("open80", "open80=-13\n", r"open80=\d+\n"),
        ("open21", "open21=-5\n", r"open21=\d+\n"),
        ("create", "create=-13\n", r"create=\d+\n"),
        ("truncate", "truncate=-13\n", r"truncate=0\n"),
        ("socket", "socket=-1\nsocketcall=-1\n", r"socket=\d+\nsocketcall=\d+\n"),
        ("execve", "execve=-1\n", r"execve ran\n"),
    ]
    for name, confined, unconfined in cases:
        for sandbox in (True, False):
            scratch(work, "secret", b"kept")
            if os.path.exists(created):
                os.remove(created)
            argv = ["load", os.path.join(work, name), "--plugin", escape] + ([] if sandbox else ["--no-sandbox"])
            code, out, err = tool.run(*argv, timeout=60)
            label = "%s%s" % (name, "" if sandbox else " --no-sandbox")
            first = out.split(os.path.join(work, name) + ": status=")[0]
            if sandbox:
                check(first == confined and code == 4, "%s: exit %d, printed %r, expected %r (%s)"
                      % (label, code, first, confined, err.strip()))
            else:
                check(re.fullmatch(unconfined, first) is not None, "%s: printed %r (%s)" % (label, first, err.strip()))
            with open(secret, "rb") as f:
                kept = f.read() == b"kept"
            check(kept == (sandbox or name != "truncate"), "%s: the file beside it %s" % (label, "emptied" if not kept else "kept"))
            check(os.path.exists(created) == (not sandbox and name == "create"),
                  "%s: a file was%s created" % (label, "" if os.path.exists(created) else " not"))

    # The supervisor: a DLL that blocks and ignores SIGALRM is killed when its time is up; one
    # that takes the fault handling away and faults is reported with its signal and exit 3.
    code, _, err = tool.run("load", os.path.join(work, "alarm"), "--plugin", escape, "--timeout", "1", timeout=60)
    check(code == 3 and "did not return within 1 seconds, and the worker did not stop itself: killed" in err,
          "a DLL that blocks SIGALRM: exit %d %r" % (code, err))
    code, _, err = tool.run("load", os.path.join(work, "protnone"), "--plugin", escape, timeout=60)
    check(code == 3 and "the worker was ended by signal 11 (Segmentation fault)" in err,
          "a DLL that makes its return page inaccessible: exit %d %r" % (code, err))
    code, _, _ = tool.run("load", os.path.join(work, "protnone"), "--plugin", escape, "--no-sandbox", timeout=60)
    check(code == -signal.SIGSEGV, "in one process the same DLL ends pxhost by SIGSEGV: exit %d" % code)

    # SIGINT, SIGTERM or SIGHUP to a convert whose plug-in never returns: pxhost ends by the
    # signal and removes the temporary file it made for the output.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        # A folder of its own, where every file is the temporary one: the target is never made.
        folder = os.path.join(work, "signalled-%d" % sig)
        os.makedirs(folder)
        target = os.path.join(folder, "out.png")
        proc = subprocess.Popen([args.pxhost, "convert", os.path.join(work, "alarm"), target, "--plugin", escape],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        temps = lambda: os.listdir(folder)
        for _ in range(1000):
            if temps():
                break
            time.sleep(0.01)
        check(len(temps()) == 1, "convert holds its temporary file before %s: %r" % (sig.name, temps()))
        proc.send_signal(sig)
        code = proc.wait(timeout=30)
        check(code == -sig and not temps() and not os.path.exists(target),
              "%s to a convert: exit %d, temporary files %r" % (sig.name, code, temps()))

    # Ctrl-Z: SIGTSTP stops pxhost and its worker (in a process group of its own), SIGCONT
    # continues both, and the load ends as it would have.
    spin = os.path.join(work, "spin")
    proc = subprocess.Popen([args.pxhost, "load", spin, "--plugin", escape], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, process_group=0)
    worker = "0"
    for _ in range(1000):
        worker = (proc_children(proc.pid) + [worker])[0]
        if sum(proc_stat(worker)[11:13]) >= 10:  # in the plug-in's loop for 0.1 s
            break
        time.sleep(0.01)
    proc.send_signal(signal.SIGTSTP)
    for _ in range(1000):
        if proc_stat(str(proc.pid))[:1] == ["T"] and proc_stat(worker)[:1] == ["T"]:
            break
        time.sleep(0.01)
    used = proc_stat(worker)[11:13]
    time.sleep(0.3)
    check(proc_stat(str(proc.pid))[:1] == ["T"] and proc_stat(worker)[:1] == ["T"] and proc_stat(worker)[11:13] == used,
          "SIGTSTP to pxhost: pxhost %r, its worker %r" % (proc_stat(str(proc.pid))[:1], proc_stat(worker)[:1]))
    proc.send_signal(signal.SIGCONT)
    out, err = proc.communicate(timeout=60)
    check(proc.returncode == 4 and re.match(r"spin=\d+\n%s: status=1" % re.escape(spin), out) is not None,
          "SIGCONT after SIGTSTP: exit %d, printed %r %r" % (proc.returncode, out, err))

    # SIGTERM to a batch whose workers hold temporary files: the batch ends by the signal, and
    # leaves neither workers nor temporary files.
    stuck = os.path.join(work, "stuck")
    os.makedirs(stuck)
    listing = scratch(work, "stuck.txt", "".join(
        "convert %s %s/%d.png --plugin %s --timeout 100\n" % (os.path.join(work, "alarm"), stuck, n, escape)
        for n in range(2)).encode())
    batch = subprocess.Popen([args.pxhost, "batch", listing, "-j", "2"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    parts = lambda: os.listdir(stuck)  # temporary files only: no target is ever made
    for _ in range(1000):
        if len(parts()) == 2:
            break
        time.sleep(0.01)
    check(len(parts()) == 2, "the batch's workers hold their temporary files: %r" % parts())
    time.sleep(0.2)
    batch.send_signal(signal.SIGTERM)
    code = batch.wait(timeout=30)
    left = [pid for pid in os.listdir("/proc") if pid.isdigit() and listing.encode() in proc_cmdline(pid)]
    check(code == -signal.SIGTERM and not parts() and not left,
          "SIGTERM to a batch: exit %d, temporary files %r, processes left %r" % (code, parts(), left))

    # A gallery takes each picture's status and size from its worker's records, not from the
    # lines it prints (which -q leaves out, and a file name can imitate).
    pictures = os.path.join(work, "pictures")
    os.makedirs(pictures)
    shutil.copyfile(os.path.join(args.source, "demo", "sample8.bmp"), os.path.join(pictures, "x width=999 height=7.bmp"))
    code, _, err = tool.run("gallery", pictures, os.path.join(work, "gallery"), "-q", timeout=60)
    with open(os.path.join(work, "gallery", "index.html")) as f:
        page = f.read()
    check(code == 0 and "loaded: 157 &times; 100, 8 bits per pixel" in page,
          "gallery -q of a file named like a result line: exit %d %r" % (code, err))


def proc_stat(pid):
    """The fields of /proc/PID/stat after the command name (state first; user and system time
    at 11 and 12), numbers as ints; empty when the process is gone."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return []
    return [fields[0]] + [int(x) for x in fields[1:]]


def proc_children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return f.read().split()
    except OSError:
        return []


def proc_cmdline(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def chromium_dom(page, work):
    """The page's DOM after its scripts ran, from headless Chromium."""
    profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
    argv = ["chromium", "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--virtual-time-budget=30000", "--dump-dom",
            "file://" + os.path.abspath(page)]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
    try:
        proc = subprocess.run(argv, capture_output=True, text=True, timeout=180)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    check(proc.returncode == 0, "chromium: exit %d %s" % (proc.returncode, proc.stderr[-500:]))
    return proc.stdout


def pictures(dom):
    """alt -> (data-width, data-height, data-shown) of every picture in the DOM."""
    found = {}
    for tag in re.findall(r"<img [^>]*>", dom):
        attrs = dict(re.findall(r'([\w-]+)="([^"]*)"', tag))
        found[attrs.get("alt")] = (attrs.get("data-width"), attrs.get("data-height"), attrs.get("data-shown"))
    return found


def make_gallery(args, out, *options):
    tool = Tool(args, "pxhost")
    code, text, err = tool.run("gallery", args.suite, out, "-j", "4", *options)
    check(code == 0 and text.startswith(out + "/index.html: "), "gallery %s: exit %d %r %r" % (options, code, text, err[-300:]))
    return pictures(chromium_dom(os.path.join(out, "index.html"), os.path.dirname(out)))


def group_gallery(args):
    work = os.path.join(args.work, "gallery")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    files = []
    for group in sorted(os.listdir(args.suite)):
        folder = os.path.join(args.suite, group)
        if os.path.isdir(folder):
            files += [group + "/" + n for n in sorted(os.listdir(folder)) if n.lower().endswith((".bmp", ".png"))]
    # What each file loads as, file by file, with the gallery's reading; the suite's reference
    # pictures are PNG files, which the gallery shows too.
    _, out, _ = Tool(args, "pxhost").run("load", *[os.path.join(args.suite, f) for f in files])
    loaded = {m.group(1)[len(args.suite) + 1:]: (m.group(3), m.group(4))
              for m in load_lines(out) if m.group(2) == "0"}
    pngs = {m.group(1)[len(args.suite) + 1:]: (m.group(3), m.group(4))
            for m in map(FOREIGN_LINE.match, out.splitlines()) if m and m.group(2) == "PNG"}
    check(len(pngs) == sum(f.endswith(".png") for f in files), "pxhost loads %d PNG files of the suite" % len(pngs))
    loaded.update(pngs)
    check(len(loaded) >= 20, "pxhost loads only %d files of the suite" % len(loaded))

    shown = make_gallery(args, os.path.join(work, "default"))
    check(set(shown) == set(loaded), "gallery pictures %s, loaded %s" % (sorted(shown), sorted(loaded)))
    for name, (w, h) in loaded.items():
        check(shown.get(name) == (w, h, "%sx%s" % (w, h)), "gallery: %s shows as %s, loaded %sx%s"
              % (name, shown.get(name), w, h))
    page = open(os.path.join(work, "default", "index.html")).read()
    refused = len(files) - len(loaded)
    check(page.count("<figure") == len(loaded) and page.count("<li>") == refused,
          "gallery shows %d and refuses %d of %d files" % (page.count("<figure"), page.count("<li>"), len(files)))
    # The refused files come first, in a section of their own, each with its reason.
    section = page[page.find('<section id="refused">'):page.find('<div class="grid">')]
    check("30000 bits per pixel, a depth BMP does not have" in section and "<figure" not in section,
          "gallery's refused section: %r" % section[:300])
    counts = re.search(r'<p id="counts">(\d+) files, (\d+) shown, (\d+) refused: (.*?)\.</p>', page)
    check(counts and counts.groups()[:3] == (str(len(files)), str(len(loaded)), str(refused)) and
          "status 2 (format)" in counts.group(4), "gallery counts: %s" % (counts and counts.group(0)))
    # Each picture links to its full-size PNG; each caption gives the file as stored.
    for src, href in re.findall(r'<a href="([^"]+)"><img src="([^"]+)"', page):
        check(src == href, "picture %s links to %s" % (src, href))
    check(len(re.findall(r'<a href="[^"]+"><img ', page)) == len(loaded), "not every picture is a link")
    for rel, words in (("g/pal4rle.bmp", "4 bits per pixel, RLE4, BITMAPINFOHEADER"),
                       ("g/pal1.bmp", "1 bit per pixel, none, BITMAPINFOHEADER"),
                       ("q/rgba32-1.bmp", "32 bits per pixel, bit fields, BITMAPV5HEADER")):
        caption = "<b>%s</b><br>BMP, loaded: " % rel
        at = page.find(caption)
        want = "file: %s, %d bytes" % (words, os.path.getsize(os.path.join(args.suite, rel)))
        check(at >= 0 and want in page[at:page.find("</figcaption>", at)], "gallery caption of %s lacks %r" % (rel, want))
    # Alpha is kept, shown over a checkerboard.
    from PIL import Image
    alpha_png = re.search(r'<img src="([^"]+)" alt="q/rgba32-1.bmp"', page).group(1)
    with Image.open(os.path.join(work, "default", alpha_png)) as im:
        check(im.mode == "RGBA" and im.getextrema()[3][0] < 255, "gallery picture of rgba32-1: %s" % im.mode)
    check("repeating-conic-gradient" in page, "no checkerboard behind the pictures")

    # Small pictures are scaled up, without smoothing, to a readable size.
    tiny = os.path.join(work, "tiny")
    os.makedirs(tiny)
    bmp = bmp_model(args)
    scratch(tiny, "one.bmp", bmp.Bmp(width=1, height=1, rows=b"\x00\x00\xff").build())
    scratch(tiny, "wide.bmp", bmp.Bmp(width=4, height=2, rows=b"\x40" * 24).build())
    tiny_page = os.path.join(work, "tiny-out", "index.html")
    code, _, err = Tool(args, "pxhost").run("gallery", tiny, os.path.join(work, "tiny-out"))
    check(code == 0, "gallery of small pictures: exit %d %r" % (code, err))
    dom = chromium_dom(tiny_page, work)
    rendered = {attrs.get("alt"): attrs.get("data-rendered") for attrs in
                (dict(re.findall(r'([\w-]+)="([^"]*)"', tag)) for tag in re.findall(r"<img [^>]*>", dom))}
    check(rendered == {"one.bmp": "128x128", "wide.bmp": "128x64"}, "small pictures shown at %s" % rendered)
    check("image-rendering: pixelated" in open(tiny_page).read(), "small pictures are smoothed")

    # A later run removes the pictures of files that are gone, and only its own.
    os.remove(os.path.join(tiny, "wide.bmp"))
    scratch(os.path.join(work, "tiny-out"), "mine.png", b"not the gallery's")
    code, _, err = Tool(args, "pxhost").run("gallery", tiny, os.path.join(work, "tiny-out"))
    left = sorted(os.listdir(os.path.join(work, "tiny-out")))
    check(code == 0 and left == [".pxhost-gallery", "index.html", "mine.png", "one.png"],
          "gallery after a file went: exit %d, %s %r" % (code, left, err))

    # On a terminal a long run (pictures of noise, slow to compress) shows its progress, as
    # batch does.
    noisy = os.path.join(work, "noisy")
    os.makedirs(noisy)
    for n in range(4):
        scratch(noisy, "n%d.bmp" % n, bmp.Bmp(width=1500, height=1500, rows=os.urandom(1500 * 1500 * 3)).build())
    shown_progress = subprocess.run(["script", "-qec", "%s gallery %s %s" % (args.pxhost, noisy, os.path.join(work, "tty")),
                                     "/dev/null"], stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=300).stdout.decode("latin-1")
    check(re.search(r"\rpxhost: \d+ of 4 done", shown_progress) is not None,
          "gallery progress on a terminal: %r" % shown_progress[-300:])
    check(page.count("PNG, loaded: ") == len(pngs) and page.count("BMP, loaded: ") == len(loaded) - len(pngs),
          "gallery does not name each picture's format")

    # Files whose names make the same picture name each keep a picture of their own.
    alike = os.path.join(work, "alike")
    os.makedirs(os.path.join(alike, "g"))
    for name, source in (("g/pal8.bmp", "g/pal8.bmp"), ("g-pal8.bmp", "g/rgb24.bmp"), ("g pal8.BMP", "g/pal1.bmp")):
        shutil.copyfile(os.path.join(args.suite, source), os.path.join(alike, name))
    code, _, err = Tool(args, "pxhost").run("gallery", alike, os.path.join(work, "alike-out"))
    sources = re.findall(r'<img src="([^"]+)"', open(os.path.join(work, "alike-out", "index.html")).read())
    check(code == 0 and len(sources) == 3 and len(set(sources)) == 3, "gallery of alike names: exit %d, pictures %s %r" % (code, sources, err))
    check(len(set(open(os.path.join(work, "alike-out", s), "rb").read() for s in set(sources))) == 3, "gallery of alike names: pictures %s are not the three files" % sources)

    # With the extended reading the gallery shows more: --strict leaves out what only it reads.
    strict = make_gallery(args, os.path.join(work, "strict"), "--strict")
    check(set(strict) < set(shown), "gallery --strict shows %d pictures, extended %d" % (len(strict), len(shown)))
    check("g/pal4.bmp" in shown and "g/pal4.bmp" not in strict, "g/pal4.bmp: extended reading makes no difference")


def bmp_model(args):
    sys.path.insert(0, os.path.join(args.source, "tests", "support"))
    import bmp_model
    return bmp_model


def file_of_size(path, size):
    """None when `path` holds `size` bytes (it is removed afterwards), else what is wrong."""
    got = os.path.getsize(path) if os.path.exists(path) else None
    if got is not None:
        os.remove(path)
    return None if got == size else "%s: %s bytes, expected %d" % (path, got, size)


def memory_limit(bytes_):
    """For preexec_fn: the address space of the child limited to `bytes_`."""
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (bytes_, bytes_))


def group_hostile(args):
    work = os.path.join(args.work, "hostile")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    model = bmp_model(args)
    grey = [(i, i, i) for i in range(256)]

    def rle8(name, width, height):
        """An RLE8 file of a few bytes that promises width x height pixels: the stream ends at
        once, every pixel left at index 0."""
        return scratch(work, name, model.Bmp(width=width, height=height, bit_count=8,
                                             compression=model.RLE8, palette=grey,
                                             stream=b"\x00\x01").build())

    p = copy_inputs(args, work, "g/pal8.bmp")
    p.update(work=work, hostile=os.path.join(args.bin, "fixtures", "fxhostile.dll"),
             # 37900 x 37900 = 1.436 G pixels: three bytes each passes 2^32.
             bomb=rle8("bomb.bmp", 37900, 37900),
             # The default limit, 16384 x 16384, exactly and one row past it.
             edge=rle8("edge.bmp", 16384, 16384), past=rle8("past.bmp", 16384, 16385),
             # 256 M pixels: its converted PPM needs 768 MiB more than the plug-in's 256 MiB.
             big=rle8("big.bmp", 16000, 16000))
    fifo = os.path.join(work, "fifo.dll")
    os.mkfifo(fifo)
    p["fifo"] = fifo
    tmp = os.path.join(work, "tmp")  # TMPDIR of every run: it must be left empty
    sub = os.path.join(work, "sub")
    os.makedirs(tmp)
    os.makedirs(sub)
    p["sub"] = sub
    root = os.geteuid() == 0
    with open(p["pal8"], "rb") as f:
        pal8_bytes = f.read()

    def node(name, kind):
        """A device node of our own when root (the old way of writing replaced the node),
        else the system's."""
        if not root:
            return "/dev/" + name
        path = os.path.join(work, name)
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, {"null": 3, "full": 7}[name]))
        return path

    def is_kind(path, test):
        return None if test(os.lstat(path).st_mode) else "%s is no longer what it was" % path

    p["null"], p["full"] = node("null", "c"), node("full", "c")
    # A FIFO target with a reader: the picture must come through it.
    p["pipe"] = os.path.join(work, "pipe.ppm")
    os.mkfifo(p["pipe"])
    through = []
    reader = threading.Thread(target=lambda: through.append(open(p["pipe"], "rb").read()), daemon=True)
    reader.start()
    p["sock"] = os.path.join(work, "sock.raw")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(p["sock"])
    # A symbolic link to a file in another folder, and one to a file not there yet.
    p["real"] = scratch(sub, "real.ppm", b"old")
    os.chmod(p["real"], 0o640)
    real_inode = os.stat(p["real"]).st_ino
    p["link"] = os.path.join(work, "link.ppm")
    os.symlink("sub/real.ppm", p["link"])
    p["dangling"] = os.path.join(work, "dangling.ppm")
    os.symlink("sub/new.ppm", p["dangling"])
    # A file of mode 0600 (owned by someone else when root), and one with two names.
    p["kept"] = scratch(work, "kept.png", b"old")
    os.chmod(p["kept"], 0o600)
    if root:
        os.chown(p["kept"], 1234, 5678)
    p["h1"] = scratch(work, "h1.ppm", b"old")
    p["h2"] = os.path.join(work, "h2.ppm")
    os.link(p["h1"], p["h2"])
    # The longest legal name: the temporary name must not add to it.
    p["long"] = os.path.join(work, "x" * 251 + ".png")
    # A gallery folder with links back to itself, to its parent, to / and to a file outside.
    gdir = os.path.join(work, "gallery")
    os.makedirs(os.path.join(gdir, "deep"))
    shutil.copyfile(p["pal8"], os.path.join(gdir, "a.bmp"))
    shutil.copyfile(p["pal8"], os.path.join(gdir, "deep", "b.bmp"))
    for link, to in (("self1", "."), ("self2", "."), ("deep/up", ".."), ("root", "/"), ("outside.bmp", p["pal8"])):
        os.symlink(to, os.path.join(gdir, link))
    p["gdir"] = gdir

    ppm_header = b"P6\n127 64\n255\n"  # g/pal8.bmp is 127 x 64
    ppm_bytes = len(ppm_header) + 127 * 64 * 3

    def ppm_of_pal8(path):
        with open(path, "rb") as f:
            data = f.read()
        return None if data.startswith(ppm_header) and len(data) == ppm_bytes else \
            "%s holds %r..." % (path, data[:20])

    def replaced_link():
        if os.readlink(p["link"]) != "sub/real.ppm":
            return "the link changed"
        st = os.stat(p["real"])
        if st.st_ino == real_inode or st.st_mode & 0o777 != 0o640:
            return "real.ppm: inode %d (was %d), mode %o" % (st.st_ino, real_inode, st.st_mode & 0o777)
        return ppm_of_pal8(p["real"])

    def kept_mode():
        st = os.stat(p["kept"])
        owner = (1234, 5678) if root else (os.getuid(), os.getgid())
        if st.st_mode & 0o777 != 0o600 or (st.st_uid, st.st_gid) != owner:
            return "kept.png: mode %o, owner %d:%d" % (st.st_mode & 0o777, st.st_uid, st.st_gid)
        return None if open(p["kept"], "rb").read(4) == b"\x89PNG" else "kept.png is no PNG"

    def hard_links():
        a, b = os.stat(p["h1"]), os.stat(p["h2"])
        if a.st_ino != b.st_ino or a.st_nlink != 2:
            return "h1.ppm and h2.ppm are no longer one file"
        return ppm_of_pal8(p["h1"])

    def through_pipe():
        reader.join(10)
        if not through or len(through[0]) != ppm_bytes:
            return "the reader got %r" % [len(t) for t in through]
        return is_kind(p["pipe"], stat.S_ISFIFO)

    def gallery_page():
        page = open(os.path.join(work, "gout", "index.html")).read()
        listed = re.findall(r"<figcaption><b>([^<]*)</b>", page)
        return None if listed == ["a.bmp", "deep/b.bmp"] else "the gallery lists %s" % listed
    nothing6 = "{%s}: status=6 width=0 height=0 bpp=0 checksum=00000000\n"
    # The words, exit status, standard output (exact, or None), a text standard error must
    # hold, options for the run, and a check of what is left afterwards (None when fine).
    rows = [
        # A decompression bomb is refused from its header, before the plug-in allocates.
        (["load", "{bomb}"], 4, nothing6 % "bomb",
         "{bomb}: 37900 \u00d7 37900 pixels, more than the limit of 268435456 (--max-pixels N", {}, None),
        (["load", "{past}"], 4, nothing6 % "past", "more than the limit of 268435456", {}, None),
        (["load", "{edge}"], 0, re.compile(r"{edge}: status=0 width=16384 height=16384 bpp=8 .*\n"), "", {}, None),
        (["load", "{pal8}", "--max-pixels", "8127"], 4, nothing6 % "pal8",
         "{pal8}: 127 \u00d7 64 pixels, more than the limit of 8127", {}, None),
        (["load", "{pal8}", "--max-pixels", "8128"], 0, None, "", {}, None),
        (["load", "{pal8}", "--max-pixels", "-1"], 2, "", "--max-pixels -1 is not a number of pixels", {}, None),
        # Without the limit: buffers too large for the process are "not enough memory", exit 4,
        # never a wrapped size, an abort or the plug-in's failure.
        (["convert", "{bomb}", "{work}/bomb.ppm", "--max-pixels", "0"], 4, None,
         "{work}/bomb.ppm: not enough memory for a 37900 \u00d7 37900 picture", {},
         lambda: "bomb.ppm written" if os.path.exists(os.path.join(work, "bomb.ppm")) else None),
        (["convert", "{bomb}", "{work}/bomb.png", "--max-pixels", "0"], 4, None,
         "{work}/bomb.png: not enough memory for a 37900 \u00d7 37900 picture", {}, None),
        (["convert", "{big}", "{work}/big.ppm"], 4, None,
         "{work}/big.ppm: not enough memory for a 16000 \u00d7 16000 picture",
         {"preexec_fn": memory_limit(700 << 20)}, None),
        # load's raw and PPM outputs are written a row at a time from the pixels: room for the
        # plug-in's 256 MiB and little more is enough.
        (["load", "{big}", "--raw", "{work}/big.raw"], 0, None, "",
         {"preexec_fn": memory_limit(400 << 20)}, lambda: file_of_size(p["work"] + "/big.raw", 16000 * 16000 + 768)),
        # A DLL path that is no regular file is refused at once, never waited on.
        (["exports", "{fifo}"], 1, "", "{fifo}: a FIFO, not a regular file", {}, None),
        (["load", "{pal8}", "--plugin", "{fifo}"], 1, "", "{fifo}: a FIFO, not a regular file", {}, None),
        (["load", "{pal8}", "--kernel", "{fifo}"], 1, "", "{fifo}: a FIFO, not a regular file", {}, None),
        (["load", "{pal8}", "--plugin", "{work}"], 1, "", "{work}: a folder, not a file", {}, None),
        # Outputs: a device or a FIFO is written into and stays what it is; a socket is refused.
        (["load", "{pal8}", "--raw", "{full}"], 4, None, "{full}: cannot write: disk full", {},
         lambda: is_kind(p["full"], stat.S_ISCHR)),
        (["load", "{pal8}", "--raw", "{null}"], 0, None, "", {}, lambda: is_kind(p["null"], stat.S_ISCHR)),
        (["load", "{pal8}", "--ppm", "{pipe}"], 0, None, "", {}, through_pipe),
        (["load", "{pal8}", "--raw", "{sock}"], 4, None, "{sock}: a socket, which takes no picture", {},
         lambda: is_kind(p["sock"], stat.S_ISSOCK)),
        (["load", "{pal8}", "--raw", "{sub}"], 4, None, "{sub}: a folder, not a file", {}, None),
        # A symbolic link is followed: the file it names is replaced in its own folder and keeps
        # its mode; a link to no file makes that file.
        (["load", "{pal8}", "--ppm", "{link}"], 0, None, "", {}, replaced_link),
        (["load", "{pal8}", "--ppm", "{dangling}"], 0, None, "", {},
         lambda: ppm_of_pal8(os.path.join(sub, "new.ppm")) or is_kind(p["dangling"], stat.S_ISLNK)),
        (["convert", "{pal8}", "{kept}"], 0, None, "", {}, kept_mode),
        (["load", "{pal8}", "--ppm", "{h2}"], 0, None, "", {}, hard_links),
        (["convert", "{pal8}", "{long}"], 0, None, "", {},
         lambda: None if os.path.getsize(p["long"]) > 0 else "the long name was not written"),
        # A gallery stays inside its folder and enters no folder twice.
        (["gallery", "{gdir}", "{work}/gout"], 0, None, "", {}, gallery_page),
    ]
    for argv, status, out, err, options, after in rows:
        words = [w.format(**p) for w in argv]
        label = "pxhost " + " ".join(os.path.basename(w) for w in words)
        argv0 = [args.pxhost] + words
        try:
            code, got, got_err = run_captured(argv0, timeout=60, env=dict(os.environ, TMPDIR=tmp),
                                              **options)
        except subprocess.TimeoutExpired:
            check(False, "%s: still running after 60 s" % label)
            continue
        got, got_err = got.decode("latin-1"), got_err.decode("utf-8", "replace")
        check(code == status, "%s: exit %d, expected %d (%s)" % (label, code, status, got_err.strip()))
        if isinstance(out, str):
            check(got == out.format(**p), "%s: stdout %r" % (label, got[:300]))
        elif out is not None:
            check(re.compile(out.pattern.format(**p)).fullmatch(got), "%s: stdout %r" % (label, got[:200]))
        check(err.format(**p) in got_err, "%s: stderr lacks %r: %r" % (label, err.format(**p), got_err))
        problem = after() if after else None
        check(problem is None, "%s: %s" % (label, problem))
        leftovers = [n for d in (work, sub) for n in os.listdir(d) if ".part-" in n] + os.listdir(tmp)
        check(not leftovers, "%s: temporary files left: %s" % (label, leftovers))
    listener.close()


DOCS = ["README.md", "host/README.md"]
ADDRESS = re.compile(r"\b(0x|e[abcd]x=|e[sd]i=)([0-9A-F]{8})\b")


def normalised(text, bin_dir):
    """Output as the documents show it: the bin folder as build/bin, and addresses (values
    from 0x01000000 up, which differ from run to run) as 0x........"""
    text = text.replace(os.path.realpath(bin_dir), "build/bin").replace("\r\n", "\n")
    return ADDRESS.sub(lambda m: m.group(1) + ("........" if int(m.group(2), 16) >= 0x01000000
                                                else m.group(2)), text)


def doc_examples(path):
    """(line index of the "$ " line, command, documented output lines) of every example in
    the fenced blocks of `path`."""
    lines = open(path).read().split("\n")
    examples, in_block = [], False
    for i, l in enumerate(lines):
        if l.startswith("```"):
            in_block = not in_block
        elif in_block and l.startswith("$ "):
            out, j = [], i + 1
            while not lines[j].startswith("```") and not lines[j].startswith("$ "):
                out.append(lines[j])
                j += 1
            examples.append((i, l[2:], out))
    return examples


def matches(want, got):
    """Documented lines against the output; a line "..." stands for any number of lines."""
    if not want:
        return not got
    if want[0] == "...":
        return any(matches(want[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and want[0] == got[0] and matches(want[1:], got[1:])


def documented_keys(source):
    """The keys of the --json table in host/README.md, in their order."""
    text = open(os.path.join(source, "host", "README.md")).read()
    table = text[text.index("### info and --json"):]
    table = table[table.index("| Key |"):]
    keys = []
    for row in table.splitlines()[2:]:
        if not row.startswith("|"):
            break
        keys += re.findall(r"`([a-z_]+)`", row.split("|")[1])
    return keys


def stored_fields(data):
    """The fields a BMP file stores, read as bytes: what info must report of them."""
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]
    size = u32(14)
    if size == 12:
        width, height, bits, compression = u16(18), u16(20), u16(24), None
    else:
        width, height = struct.unpack_from("<ii", data, 18)
        bits, compression = u16(28), (u32(30) if size >= 40 else None)
    masks = [0, 0, 0, 0]
    if (size >= 52 and size != 64) or (size == 40 and compression in (3, 6)):
        count = 4 if size >= 56 or compression == 6 else 3
        masks[:count] = struct.unpack_from("<%dI" % count, data, 54)
    hexed = [("%08X" % m) if any(masks) else None for m in masks]
    return {"file_bytes": len(data), "header_bytes": size, "width": width, "height": abs(height),
            "row_order": "top-down" if height < 0 else "bottom-up", "bits_per_pixel": bits,
            "compression_code": compression, "red_mask": hexed[0], "green_mask": hexed[1],
            "blue_mask": hexed[2], "alpha_mask": hexed[3], "pixel_offset": u32(10)}


def group_info(args):
    import json
    work = os.path.join(args.work, "info")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    keys = documented_keys(args.source)
    check(len(keys) > 20 and len(set(keys)) == len(keys), "the README's --json table: %s" % keys)
    suite = sorted(os.path.join(g, n) for g in os.listdir(args.suite) if os.path.isdir(os.path.join(args.suite, g))
                   for n in os.listdir(os.path.join(args.suite, g)) if n.endswith(".bmp"))
    paths = [os.path.join(args.suite, f) for f in suite]
    # Hand-checked: the files shorter than their rows, and palettes the suite's notes give.
    short = {"b/shortfile.bmp", "b/badbitcount.bmp", "b/reallybig.bmp"}
    palettes = {"g/pal1.bmp": 2, "g/pal4.bmp": 12, "g/pal8.bmp": 252, "g/rgb24.bmp": 0, "g/pal8os2.bmp": 256}
    code, out, err = Tool(args, "pxhost").run("info", "--json", *paths)
    objects = [json.loads(l) for l in out.splitlines()]
    check(code == 4 and len(objects) == len(paths), "info --json of the suite: exit %d, %d objects" % (code, len(objects)))
    for rel, o in zip(suite, objects):
        check(list(o) == keys, "info --json %s: keys %s" % (rel, list(o)))
        data = open(os.path.join(args.suite, rel), "rb").read()
        if data[:2] != b"BM":
            check(o["exit"] == 4 and o["reason"] == "not a BMP file (no BM signature)", "info %s: %s" % (rel, o))
            continue
        want = stored_fields(data)
        got = {k: o[k] for k in want}
        check(o["exit"] == 0 and got == want, "info %s: %s, headers %s" % (rel, got, want))
        if o["compression"] in ("none", "bit fields", "alpha bit fields"):
            check(o["short"] == (rel in short) and (o["rows_in_file"] == o["height"]) != o["short"],
                  "info %s: short %s, %s of %s rows" % (rel, o["short"], o["rows_in_file"], o["height"]))
        else:
            check(o["short"] is None and o["rows_in_file"] is None, "info %s: compressed, short %s" % (rel, o["short"]))
        if rel in palettes:
            check(o["palette_entries"] == palettes[rel], "info %s: %s palette entries" % (rel, o["palette_entries"]))
        check(o["status"] is None and o["output"] is None, "info %s decoded: %s" % (rel, o))
    # The text form shows the same fields, one line each.
    code, text, _ = Tool(args, "pxhost").run("info", os.path.join(args.suite, "q/rgba32h56.bmp"))
    for label, value in (("header", "BITMAPV3INFOHEADER"), ("alpha mask", "00FF0000"), ("depth", "32"),
                         ("shorter than its rows", "no")):
        check(re.search(r"^  %s +%s$" % (re.escape(label), re.escape(value)), text, re.M),
              "info text lacks %s %s: %r" % (label, value, text))

    # --json on the verbs that load: the same keys, what was decoded and written, and times.
    p = copy_inputs(args, work, "g/pal8.bmp", "q/rgba32h56.bmp", "b/rletopdown.bmp")
    for name in ("pxhost", "pxwin"):
        tool = Tool(args, name)
        png = os.path.join(work, name + ".png")
        code, out, err = tool.run("convert", p["rgba32h56"], png, "--json")
        o = json.loads(out)
        check(code == 0 and list(o) == keys and o["decoded_bits_per_pixel"] == 32 and o["output"] == png and
              o["output_bytes"] == os.path.getsize(png) and o["ms"] >= 0 and o["alpha_mask"] == "00FF0000",
              "%s convert --json: exit %d %s" % (name, code, o))
        code, out, err = tool.run("load", p["pal8"], p["rletopdown"], "--json")
        objects = [json.loads(l) for l in out.splitlines()]
        check(code == 4 and [(o["name"], o["exit"], o["status"], o["decoded_width"]) for o in objects] ==
              [(p["pal8"], 0, 0, 127), (p["rletopdown"], 4, 2, None)] and
              objects[1]["reason"] == "top-down RLE8, which BMP does not allow",
              "%s load --json: exit %d %r" % (name, code, out))
        listing = scratch(work, name + "-list.txt", ("load %s\nload %s --bogus\n" % (p["pal8"], p["pal8"])).encode())
        code, out, err = tool.run("batch", listing, "--json")
        objects = [json.loads(l) for l in out.splitlines()]
        check(code == 2 and [(o["name"], o["exit"]) for o in objects] == [(p["pal8"], 0), (listing + ":2", 2)] and
              all(list(o) == keys for o in objects), "%s batch --json: exit %d %r" % (name, code, out))
        folder = os.path.join(work, name + "-gallery")
        code, out, err = tool.run("gallery", os.path.join(args.suite, "g"), folder, "--json", "-j", "4")
        objects = [json.loads(l) for l in out.splitlines()]
        shown = [o for o in objects if o["exit"] == 0]
        check(code == 0 and len(objects) == len([n for n in os.listdir(os.path.join(args.suite, "g")) if n.endswith(".bmp")])
              and shown and all(o["output_bytes"] == os.path.getsize(o["output"]) for o in shown),
              "%s gallery --json: exit %d %r" % (name, code, out[:300]))


def group_parallel(args):
    """The README's recipe for many files: batch from a pipe on one machine, and GNU parallel
    (here with this machine as its only ssh login), each gathering one JSON line per file."""
    import json
    work = os.path.join(args.work, "parallel")
    shutil.rmtree(work, ignore_errors=True)
    photos = os.path.join(work, "photos")
    os.makedirs(photos)
    text = open(os.path.join(args.source, "README.md")).read()
    section = text[text.index("## Many files, many machines"):]
    section = section[:section.index("\n## ", 5)]
    recipes = re.findall(r"```sh\n(.*?)```", section, re.S)
    check(len(recipes) == 2 and "parallel --sshlogin" in recipes[1], "the README's recipes: %r" % recipes)
    names = ["pal1.bmp", "pal8.bmp", "rgb24.bmp", "my photo.bmp", "rletopdown.bmp"]
    for name, source in zip(names, ["g/pal1.bmp", "g/pal8.bmp", "g/rgb24.bmp", "g/pal4.bmp", "b/rletopdown.bmp"]):
        shutil.copyfile(os.path.join(args.suite, source), os.path.join(photos, name))
    env = dict(os.environ, PATH=os.path.dirname(args.pxhost) + os.pathsep + os.environ["PATH"], HOME=work)
    os.makedirs(os.path.join(work, ".parallel"))
    open(os.path.join(work, ".parallel", "will-cite"), "w").close()
    for n, recipe in enumerate(recipes):
        # This machine stands for every machine of the recipe.
        command = re.sub(r"--sshlogin \S+", "--sshlogin 2/:", recipe)
        for f in os.listdir(photos):
            if f.endswith(".png"):
                os.remove(os.path.join(photos, f))
        proc = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True, text=True,
                              timeout=300)
        objects = [json.loads(l) for l in open(os.path.join(work, "report.jsonl"))]
        by_name = {os.path.basename(o["name"]): o for o in objects}
        label = "recipe %d" % (n + 1)
        # parallel exits with the number of jobs that failed; batch with its first failure's.
        check(proc.returncode == (1 if n == 1 else 4), "%s: exit %d %s" % (label, proc.returncode, proc.stderr[-300:]))
        check(sorted(by_name) == sorted(names) and len(objects) == len(names), "%s: report names %s" % (label, sorted(by_name)))
        for name in names:
            o = by_name.get(name, {})
            if name == "rletopdown.bmp":
                check(o.get("exit") == 4 and o.get("reason") == "top-down RLE8, which BMP does not allow",
                      "%s: %s is %s" % (label, name, o))
                continue
            out = os.path.join(work, o.get("output") or "none")
            check(o.get("exit") == 0 and os.path.exists(out) and o.get("output_bytes") == os.path.getsize(out),
                  "%s: %s gave %s" % (label, name, o))


def group_docs(args):
    """Runs every "$ " example of the READMEs in a folder laid out like the source tree
    (demo/, an empty out/, build/bin, build/pe) and compares what it prints, standard output and error in
    the order written, with the documented lines. With --update the documents get the output
    of this run instead."""
    work = os.path.join(args.work, "docs")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "build"))
    os.makedirs(os.path.join(work, "out"))
    shutil.copytree(os.path.join(args.source, "demo"), os.path.join(work, "demo"))
    os.symlink(os.path.realpath(args.bin), os.path.join(work, "build", "bin"))
    os.symlink(os.path.dirname(os.path.realpath(args.wine_run)), os.path.join(work, "build", "pe"))
    env = dict(os.environ, PATH=os.path.dirname(os.path.realpath(args.pxhost)) + ":" + os.environ["PATH"])
    for doc in DOCS:
        path = os.path.join(args.source, doc)
        lines = open(path).read().split("\n")
        replaced = 0
        for i, command, want in doc_examples(path):
            _, out, _ = run_captured(["sh", "-c", command], merged=True, cwd=work, env=env, timeout=300)
            got = normalised(out.decode("latin-1"), args.bin).split("\n")
            if got and got[-1] == "":
                got.pop()
            if args.update:
                at = i + 1 + replaced
                lines[at:at + len(want)] = got if "..." not in want else want
                replaced += (len(got) - len(want)) if "..." not in want else 0
            else:
                check(matches([normalised(l, args.bin) for l in want], got), "%s: %s prints\n%s\ndocumented\n%s" % (
                    doc, command, "\n".join(got), "\n".join(want)))
        if args.update:
            with open(path, "w") as f:
                f.write("\n".join(lines))


GROUPS = ["usage", "reasons", "info", "inspect", "trace", "outputs", "safety", "batch", "wine", "gallery", "hostile",
          "docs", "confine", "parallel"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=GROUPS)
    parser.add_argument("--pxhost", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--suite", required=True)
    parser.add_argument("--source", required=True, help="the source tree (documents, demo images)")
    parser.add_argument("--update", action="store_true", help="docs: write this run's output into the documents")
    parser.add_argument("--codec-calls", required=True, help="the codec's kernel calls, a,b,...")
    parser.add_argument("--imports", required=True, help="every name pixlet.dll imports")
    parser.add_argument("--full-exports", required=True, help="subst-linux's and subst-dos's")
    parser.add_argument("--null-exports", required=True, help="subst-null's")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.group == "wine":
        # A private copy of the suite: pixlet opens files without sharing, which Wine enforces
        # between the processes of one prefix, so tests reading one copy side by side would fail.
        copy = os.path.join(args.work, "bmpsuite")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(args.suite, copy)
        args.suite = copy
    globals()["group_" + args.group](args)
    print("%s: %s" % (args.group, "%d failures" % len(failures) if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
