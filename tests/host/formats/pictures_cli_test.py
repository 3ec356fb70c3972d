#!/usr/bin/python3
"""pxhost with pictures of every format it reads besides BMP, through the real program: what
it writes judged by Pillow and ImageMagick decoding it.

  pictures_cli_test.py GROUP --pxhost PXHOST --work DIR --corpus DIR [--wine-run W]

inputs    files written by Pillow, ImageMagick and netpbm (16-bit and interlaced PNG, grey and
          alpha, palette with transparency, progressive and CMYK JPEG, animated GIF, TIFF,
          WebP, the netpbm family) to BMP at their own depth and to PNG
depths    each input format at each BMP depth: exact where the depth holds the colours
quantise  --depth 8 (and 4, 1 once the plug-in writes them) of a photograph-like picture and a
          gradient: mean error no worse than Pillow's median cut and maximum coverage and
          ImageMagick's -colors; --dither keeps the local mean
corrupt   every damaged file of the corpus: exit 4 and one message naming the format, no file
stdin     a picture on standard input, by "-" and "png:-", gives the file a path gives
pxwin     pxwin under Wine: netpbm's formats to BMP and PNG, a PNG refused with its reason
own-depth BMP files of the suite written again at their own depth, judged by both peers
"""
import argparse
import io
import math
import os
import random
import shutil
import struct
import subprocess
import sys

from PIL import Image

# The command-line tests' own record of failures and their Pillow decode.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "loader"))
from pxhost_cli_test import check, failures, pillow_rgb  # noqa: E402

MAGICK = "/usr/bin/convert"


def run(argv, stdin=None):
    proc = subprocess.run(argv, input=stdin, capture_output=True, timeout=300)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")


def magick_rgb(path):
    code, out, err = run([MAGICK, path, "-depth", "8", "ppm:-"])
    if code != 0 or err:
        return None, "ImageMagick: exit %d %s" % (code, err.strip())
    magic, dims, _, px = out.split(b"\n", 3)
    w, h = map(int, dims.split())
    return ((w, h), [tuple(px[3 * i:3 * i + 3]) for i in range(w * h)]), None


def differs(got, want, tolerance=0, keep=(8, 8, 8)):
    """None when two (size, pixels) pictures agree within `tolerance` on the top `keep` bits."""
    (size, a), (want_size, b) = got, want
    if size != want_size:
        return "size %s, expected %s" % (size, want_size)
    for i, (p, q) in enumerate(zip(a, b)):
        if any(abs((p[c] >> (8 - keep[c])) - (q[c] >> (8 - keep[c]))) > tolerance for c in range(3)):
            return "pixel (%d,%d) is %s, expected %s" % (i % size[0], i // size[0], p, q)
    return None


def judge(label, bmp, want, tolerance=0, keep=(8, 8, 8)):
    """The BMP decoded by both peers is the picture expected."""
    problem = differs(pillow_rgb(bmp), want, tolerance, keep)
    check(problem is None, "%s: Pillow: %s" % (label, problem))
    magick, problem = magick_rgb(bmp)
    if check(problem is None, "%s: %s" % (label, problem)):
        problem = differs(magick, want, tolerance, keep)
        check(problem is None, "%s: ImageMagick: %s" % (label, problem))


def bmp_bits(path):
    with open(path, "rb") as f:
        head = f.read(30)
    return struct.unpack_from("<H", head, 28)[0]


class Pxhost:
    def __init__(self, path):
        self.path = path

    def convert(self, source, out, *options, stdin=None):
        return run([self.path, "convert", source, out] + list(options), stdin)

    def writes(self, depth, work, *options):
        """True when the plug-in writes `depth`-bit files (1, 4 and 32 bits, and RLE with
        --rle, need its extended writing)."""
        probe = os.path.join(work, "probe.pgm")
        with open(probe, "wb") as f:
            f.write(b"P5 4 1 255 \x00\x40\x80\xff")
        code, _, _ = self.convert(probe, os.path.join(work, "probe.bmp"), "--depth", str(depth), *options)
        return code == 0


def size_of(size):
    return size[0] * size[1]


def test_picture(w=64, h=40, colours=None):
    """A picture with smooth ramps and edges; with `colours`, only that many colours."""
    im = Image.new("RGB", (w, h))
    palette = [((i * 67) % 256, (i * 151 + 40) % 256, (i * 29 + 200) % 256) for i in range(colours or 0)]
    data = []
    for y in range(h):
        for x in range(w):
            if colours:
                data.append(palette[(x // 4 + y // 5 * 3) % colours])
            else:
                data.append(((x * 4) % 256, (y * 6) % 256, ((x + y) * 3) % 256))
    im.putdata(data)
    return im


def expected_from(path):
    return pillow_rgb(path)


def group_inputs(args, px):
    work = args.work
    base = test_picture()
    base.save(os.path.join(work, "base.png"))
    alpha = base.convert("RGBA")
    alpha.putalpha(Image.linear_gradient("L").resize(base.size))
    pal = test_picture(colours=12).convert("P", palette=Image.ADAPTIVE, colors=12)
    frames = [test_picture(colours=8).convert("P"), base.convert("P")]
    sixteen = Image.new("I;16", base.size)
    sixteen.putdata([(x * 1000 + y * 37) % 65536 for y in range(base.size[1]) for x in range(base.size[0])])
    inputs = []  # (name, expected picture or None for Pillow's decode, tolerance, layout)

    def save(name, im, **options):
        im.save(os.path.join(work, name), **options)

    save("rgb.png", base)
    save("rgba.png", alpha)
    save("greyalpha.png", base.convert("LA"))
    save("pal-trns.png", pal, transparency=3)
    save("grey16.png", sixteen)
    save("photo.jpg", base, quality=90)
    save("progressive.jpg", base, quality=90, progressive=True)
    save("cmyk.jpg", base.convert("CMYK"), quality=95)
    save("grey.jpg", base.convert("L"))
    frames[0].save(os.path.join(work, "animated.gif"), save_all=True, append_images=frames[1:])
    save("rgb.tif", base)
    save("rgba.tif", alpha, compression="tiff_lzw")
    save("lossless.webp", alpha, lossless=True)
    save("lossy.webp", base, quality=80)
    magick = [("interlaced.png", ["-interlace", "PNG"]), ("magick.tif", ["-compress", "LZW"]),
              ("plain.pgm", ["-colorspace", "Gray", "-compress", "none"]), ("deep.ppm", ["-depth", "16"])]
    for name, options in magick:
        code, _, err = run([MAGICK, os.path.join(work, "base.png")] + options + [os.path.join(work, name)])
        check(code == 0, "ImageMagick writing %s: %s" % (name, err))
    netpbm = [("ramp.pgm", "pgmramp -lr 64 40"), ("check.pbm", "pbmmake -g 64 40"),
              ("gingham.ppm", "ppmpat -gingham2 -color red,blue 64 40"),
              ("alpha.pam", "pngtopam -alphapam %s" % os.path.join(work, "rgba.png"))]
    for name, command in netpbm:
        with open(os.path.join(work, name), "wb") as f:
            code = subprocess.run(command.split(), stdout=f, stderr=subprocess.DEVNULL).returncode
        check(code == 0, "netpbm writing %s: exit %d" % (name, code))

    # The expected picture, from a peer whose decode of the input is the reference: Pillow,
    # except where Pillow's conversion is not a decode (16 bits, which it clips to 8; CMYK,
    # which it subtracts rather than multiplies), where ImageMagick is.
    # Pillow does not read PAM at all.
    magick_reference = {"grey16.png", "cmyk.jpg", "alpha.pam"}
    lossy = {"photo.jpg": 0, "progressive.jpg": 0, "cmyk.jpg": 2, "grey.jpg": 0, "grey16.png": 1}
    own = {"pal-trns.png": 4, "animated.gif": 8, "check.pbm": 1, "greyalpha.png": 32, "rgba.png": 32,
           "rgba.tif": 32, "lossless.webp": 32, "alpha.pam": 32, "grey.jpg": 8, "ramp.pgm": 8, "grey16.png": 8,
           "plain.pgm": 8}
    writes = {d: px.writes(d, work) for d in (1, 4, 32)}
    for name in sorted(os.listdir(work)):
        if name.startswith(("base", "probe")) or name.endswith((".bmp", ".out.png")):
            continue
        source = os.path.join(work, name)
        if name in magick_reference:
            want, problem = magick_rgb(source)
            check(problem is None, "%s: %s" % (name, problem))
        else:
            want = pillow_rgb(source)
        out = source + ".bmp"
        code, text, err = px.convert(source, out)
        label = "%s -> .bmp" % name
        if not check(code == 0, "%s: exit %d %s" % (label, code, err)):
            continue
        judge(label, out, want, lossy.get(name, 0))
        depth = own.get(name, 24)
        if depth in writes and not writes[depth]:
            depth = 8 if depth < 8 else 24
        check(bmp_bits(out) == depth, "%s: %d bits, expected %d" % (label, bmp_bits(out), depth))
        # To PNG: alpha, palette and grey kept as such.
        png = source + ".out.png"
        code, _, err = px.convert(source, png)
        if check(code == 0, "%s -> .png: exit %d %s" % (name, code, err)):
            source_mode = "RGBA" if name.endswith(".pam") else None
            with Image.open(png if source_mode else source) as a, Image.open(png) as b:
                shown = source_mode or (a.mode if a.mode != "I;16" else "L")
                modes = {"P": "P", "1": "P", "L": "L", "LA": "LA", "RGBA": "RGBA", "CMYK": "RGB", "I": "L"}
                check(b.mode == modes.get(shown, "RGB"), "%s -> .png: mode %s from %s" % (name, b.mode, a.mode))
                if a.mode in ("RGBA", "LA") and not source_mode and name != "lossy.webp":
                    check(list(a.getchannel("A").getdata()) == list(b.getchannel("A").getdata()),
                          "%s -> .png: alpha differs" % name)
            problem = differs(pillow_rgb(png), want, lossy.get(name, 0))
            check(problem is None, "%s -> .png: %s" % (name, problem))


def group_depths(args, px):
    """Each format at each BMP depth, from pictures whose colours the depth holds (2 colours for
    1 bit, 16 for 4 and 8): exact, by both peers; 15 and 16 bits on their top bits."""
    work = args.work
    writes = {d: px.writes(d, work) for d in (1, 4, 32)}
    formats = [("png", {}), ("gif", {}), ("tif", {}), ("webp", {"lossless": True}), ("ppm", {}),
               ("jpg", {"quality": 100}), ("bmp", {})]
    for colours, depths in ((2, (1, 4, 8, 24)), (16, (4, 8, 15, 16, 24, 32))):
        im = test_picture(colours=colours)
        for ext, options in formats:
            source = os.path.join(work, "c%d.%s" % (colours, ext))
            im.save(source, **options)
            want = pillow_rgb(source)
            for depth in depths:
                out = "%s-%d.bmp" % (source, depth)
                label = "%d colours .%s --depth %d" % (colours, ext, depth)
                code, _, err = px.convert(source, out, "--depth", str(depth))
                if depth in writes and not writes[depth]:
                    check(code == 4 and "does not write %d-bit files" % depth in err, "%s: exit %d %s" % (label, code, err))
                    continue
                if not check(code == 0, "%s: exit %d %s" % (label, code, err)):
                    continue
                stored = 16 if depth == 15 else depth  # 5-5-5 pixels are stored in 16 bits
                check(bmp_bits(out) == stored, "%s: %d bits" % (label, bmp_bits(out)))
                lossy = ext == "jpg" and depth <= 8  # a JPEG's colours are more than 16
                if not lossy:
                    judge(label, out, want, 0, {15: (5, 5, 5), 16: (5, 6, 5)}.get(depth, (8, 8, 8)))
            # RLE8 and RLE4 with --rle, once the plug-in writes them; refused with the reason until then.
            for depth in (4, 8):
                out = "%s-%d-rle.bmp" % (source, depth)
                label = "%d colours .%s --depth %d --rle" % (colours, ext, depth)
                code, _, err = px.convert(source, out, "--depth", str(depth), "--rle")
                if not px.writes(depth, work, "--rle"):
                    check(code == 4 and "does not write" in err, "%s: exit %d %s" % (label, code, err))
                    continue
                with open(out, "rb") as f:
                    compression = struct.unpack_from("<I", f.read(34), 30)[0]
                check(code == 0 and compression == {8: 1, 4: 2}[depth], "%s: exit %d, compression %d" % (label, code, compression))
                if ext != "jpg":
                    judge(label, out, want)


def group_own_depth(args, px):
    """A BMP file written again without --depth keeps its own depth (the file's, not the
    loaded image's): 1 and 4 bits stay, compression goes, 5-5-5 gives 15 and 5-6-5 16, alpha
    32; the pictures judged by both peers against the file's own decode by Pillow."""
    work = args.work
    # (suite file, bits of the file written, top bits compared); Pillow misreads RLE4, so
    # pal4rle is judged against pal4, the same picture uncompressed.
    reference = {"g/pal4rle.bmp": "g/pal4.bmp"}
    cases = [("g/pal1.bmp", 1, 8), ("g/pal4.bmp", 4, 8), ("g/pal4rle.bmp", 4, 8), ("g/pal8rle.bmp", 8, 8),
             ("g/rgb16.bmp", 16, 5), ("g/rgb16-565.bmp", 16, 5), ("g/rgb24.bmp", 24, 8), ("g/rgb32.bmp", 24, 8),
             ("q/rgba32-1.bmp", 32, 8)]
    for rel, bits, keep in cases:
        source = os.path.join(work, rel.replace("/", "-"))
        shutil.copyfile(os.path.join(args.suite, rel), source)
        out = source + ".out.bmp"
        code, _, err = px.convert(source, out)
        if not check(code == 0, "%s: exit %d %s" % (rel, code, err)):
            continue
        check(bmp_bits(out) == bits, "%s written again: %d bits, expected %d" % (rel, bmp_bits(out), bits))
        with open(out, "rb") as f:
            check(struct.unpack_from("<I", f.read(34), 30)[0] in (0, 3), "%s written compressed" % rel)
        want = pillow_rgb(os.path.join(args.suite, reference.get(rel, rel)))
        judge(rel, out, want, 0, (keep, 6 if keep == 5 and "565" in rel else keep, keep))


def photograph(w=256, h=192):
    """Smooth lit shapes with grain, as a photograph has: many colours, few of them alike."""
    rng = random.Random(20)
    blobs = [(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(20, 90),
              (rng.randrange(256), rng.randrange(256), rng.randrange(256))) for _ in range(9)]
    data = []
    for y in range(h):
        for x in range(w):
            r, g, b = 40 + y * 0.5, 70 + x * 0.3, 120.0
            for bx, by, radius, colour in blobs:
                t = max(0.0, 1 - math.hypot(x - bx, y - by) / radius)
                r, g, b = (r + (colour[0] - r) * t, g + (colour[1] - g) * t, b + (colour[2] - b) * t)
            grain = rng.gauss(0, 6)
            data.append(tuple(max(0, min(255, int(v + grain))) for v in (r, g, b)))
    im = Image.new("RGB", (w, h))
    im.putdata(data)
    return im


def gradient(w=256, h=192):
    im = Image.new("RGB", (w, h))
    im.putdata([(x, (x + y) // 2 % 256, 255 - y) for y in range(h) for x in range(w)])
    return im


def mean_error(a, b):
    return sum(math.sqrt(sum((p[c] - q[c]) ** 2 for c in range(3))) for p, q in zip(a, b)) / len(a)


def group_quantise(args, px):
    work = args.work
    writes = {d: px.writes(d, work) for d in (1, 4)}
    for name, im in (("photograph", photograph()), ("gradient", gradient())):
        source = os.path.join(work, name + ".png")
        im.save(source)
        original = list(im.getdata())
        for depth in (8, 4, 1):
            colours = 1 << depth
            if depth in writes and not writes[depth]:
                print("SKIP %s --depth %d: the plug-in does not write %d-bit files" % (name, depth, depth))
                continue
            out = os.path.join(work, "%s-%d.bmp" % (name, depth))
            code, _, err = px.convert(source, out, "--depth", str(depth))
            if not check(code == 0, "%s --depth %d: exit %d %s" % (name, depth, code, err)):
                continue
            with Image.open(out) as bmp:
                check(len(bmp.getcolors(256) or []) <= colours, "%s --depth %d: more colours" % (name, depth))
            ours = mean_error(pillow_rgb(out)[1], original)
            peers = {}
            for method, code_ in (("Pillow median cut", Image.Quantize.MEDIANCUT), ("Pillow maximum coverage", Image.Quantize.MAXCOVERAGE)):
                peers[method] = mean_error(list(im.quantize(colours, method=code_, dither=Image.Dither.NONE).convert("RGB").getdata()), original)
            magick_out = os.path.join(work, "%s-%d-magick.png" % (name, depth))
            run([MAGICK, source, "+dither", "-colors", str(colours), magick_out])
            peers["ImageMagick"] = mean_error(pillow_rgb(magick_out)[1], original)
            print("%s at %d colours: mean error %.2f; %s" % (name, colours, ours, ", ".join("%s %.2f" % kv for kv in peers.items())))
            for peer, error in peers.items():
                check(ours <= error, "%s --depth %d: mean error %.2f, %s %.2f" % (name, depth, ours, peer, error))
    # Floyd-Steinberg: each 4x4 block's mean stays nearer the picture's than without it.
    source = os.path.join(work, "gradient.png")
    blocks = {}
    for dither in ([], ["--dither"]):
        out = os.path.join(work, "gradient-dither%d.bmp" % len(dither))
        code, _, err = px.convert(source, out, "--depth", "8", *dither)
        check(code == 0, "gradient --dither: exit %d %s" % (code, err))
        with Image.open(out) as bmp:
            blocks[bool(dither)] = list(bmp.convert("RGB").reduce(4).getdata())
    want = list(gradient().reduce(4).getdata())
    plain, dithered = mean_error(blocks[False], want), mean_error(blocks[True], want)
    print("gradient 4x4 block means at 256 colours: error %.2f plain, %.2f dithered" % (plain, dithered))
    check(dithered < plain, "--dither: block error %.2f, without %.2f" % (dithered, plain))


def group_corrupt(args, px):
    work = args.work
    expected = {"png-bad-ihdr-crc.png": "PNG: IHDR: CRC error", "jpeg-cut.jpg": "JPEG: Premature end",
                "gif-no-frame.gif": "GIF: the file holds no picture",
                "png-bomb.png": "PNG: 100000 \u00D7 100000 pixels, more than the limit"}
    names = sorted(os.listdir(args.corpus))
    check(set(expected) <= set(names), "the corpus lacks %s" % (set(expected) - set(names)))
    for name in names:
        source = os.path.join(args.corpus, name)
        for ext in (".bmp", ".png"):
            out = os.path.join(work, name + ext)
            code, text, err = px.convert(source, out)
            lines = [l for l in err.splitlines() if "does not export" not in l]
            label = "%s -> %s" % (name, ext)
            check(code == 4, "%s: exit %d %s" % (label, code, err))
            check(len(lines) == 1 and lines[0].startswith("pxhost: %s: " % source), "%s: messages %r" % (label, lines))
            if name in expected:
                check(expected[name] in err, "%s: %r lacks %r" % (label, err, expected[name]))
            check(not os.path.exists(out), "%s: %s was written" % (label, out))


def group_stdin(args, px):
    work = args.work
    test_picture().save(os.path.join(work, "in.png"))
    test_picture(colours=16).save(os.path.join(work, "in.bmp"))
    # A BMP reaches the plug-in through a temporary file, which the sandbox's worker may not
    # make: it needs --no-sandbox, and says so without it.
    for source, options in (("in.png", []), ("in.bmp", ["--no-sandbox"])):
        path = os.path.join(work, source)
        data = open(path, "rb").read()
        code, _, err = px.convert(path, os.path.join(work, "from-path.png"))
        check(code == 0, "%s from its path: exit %d %s" % (source, code, err))
        reference = open(os.path.join(work, "from-path.png"), "rb").read()
        for name in ("-", source.split(".")[1] + ":-"):
            out = os.path.join(work, "from-stdin.png")
            code, text, err = px.convert(name, out, *options, stdin=data)
            check(code == 0 and open(out, "rb").read() == reference,
                  "%s on standard input as %s: exit %d %s" % (source, name, code, err))
            check(name + ": " in text.decode(), "%s as %s: no load line named %s: %r" % (source, name, name, text))
    code, _, err = px.convert("-", os.path.join(work, "sandboxed.png"), stdin=open(os.path.join(work, "in.bmp"), "rb").read())
    check(code == 4 and "name the file, or give --no-sandbox" in err, "a BMP on standard input in the sandbox: exit %d %s" % (code, err))
    code, _, err = px.convert("-", os.path.join(work, "none.bmp"), stdin=b"not a picture")
    check(code == 4 and "-: not a picture pxhost reads" in err, "text on standard input: exit %d %s" % (code, err))


def group_pxwin(args, px):
    """pxwin under Wine: netpbm's formats read by hand to BMP and PNG (through stb_image_write),
    from a file and from standard input; a PNG is refused with its reason."""
    work = args.work
    pxwin = [args.wine_run, os.path.join(os.path.dirname(args.pxhost), "pxwin.exe")]
    base = test_picture()
    base.save(os.path.join(work, "in.ppm"))
    base.convert("L").save(os.path.join(work, "in.pgm"))
    base.save(os.path.join(work, "in.png"))
    for name in ("in.ppm", "in.pgm"):
        source = os.path.join(work, name)
        want = pillow_rgb(source)
        for ext in (".bmp", ".png"):
            out = source + ext
            code, _, err = run(pxwin + ["convert", source, out])
            if check(code == 0, "pxwin %s -> %s: exit %d %s" % (name, ext, code, err)):
                problem = differs(pillow_rgb(out), want)
                check(problem is None, "pxwin %s -> %s: %s" % (name, ext, problem))
        out = source + ".stdin.bmp"
        code, _, err = run(pxwin + ["convert", "-", out], stdin=open(source, "rb").read())
        check(code == 0 and differs(pillow_rgb(out), want) is None,
              "pxwin %s on standard input: exit %d %s" % (name, code, err))
    code, _, err = run(pxwin + ["convert", os.path.join(work, "in.png"), os.path.join(work, "x.bmp")])
    check(code == 4 and "a PNG file, which pxwin does not read" in err, "pxwin given a PNG: exit %d %s" % (code, err))


GROUPS = {"inputs": group_inputs, "pxwin": group_pxwin, "own-depth": group_own_depth, "depths": group_depths, "quantise": group_quantise,
          "corrupt": group_corrupt, "stdin": group_stdin}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--pxhost", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--wine-run", help="the pe tree's wine-run.sh, for the pxwin group")
    parser.add_argument("--suite", help="the BMP conformance suite, for the own-depth group")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    GROUPS[args.group](args, Pxhost(args.pxhost))
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
