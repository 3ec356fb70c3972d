#!/usr/bin/python3
"""Times whole processes decoding 4000 x 3000 BMP files, side by side, for bench/run.sh.

A 24-bit file: `pxhost load` (pixlet.dll on subst-dos under the DOS-extender stand-in, with its
CRC-32 of the pixels), a program that decodes it with stb_image (stb_decode), and Python
running Pillow's Image.open(f).load() on a file object. A 16-bit 5-6-5 file (BI_BITFIELDS):
`pxhost load`, Pillow, and GraphicsMagick's `gm convert FILE null:` when it is installed.

    bench/processes.py <rounds> <work folder> <pxhost> <stb_decode>

Prints one tab-separated "process" line per file and contender (best milliseconds) and a goal
line per pair: pxhost takes at most 0.3 of stb_decode's time and 0.6 of Pillow's on the 24-bit
file, and 0.6 of Pillow's and GraphicsMagick's on the 16-bit one. A 48 MP 24-bit file to PPM:
pxhost no slower than netpbm's bmptopnm (when installed), its peak memory at most the pixel
bytes plus 12 MiB. Then the price of pxhost's
supervisor and confinement: `pxhost load` of a small file against `pxhost load --no-sandbox`
(one process, unconfined), run in turn, the median of the pairs' ratios at most 1.15. Each time
runs until pxhost returns; a confined pxhost returns once its worker has sent its status, and
the killed worker's own exit (its address space released) ends after that, so it is not in the
time."""
import os
import random
import struct
import subprocess
import sys
import time

WIDTH, HEIGHT = 4000, 3000
SANDBOX_GOAL = 1.15
PILLOW = "import sys\nfrom PIL import Image\nwith open(sys.argv[1], 'rb') as f:\n    Image.open(f).load()\n"
GRAPHICSMAGICK = "/usr/bin/gm"
BMPTOPNM = "/usr/bin/bmptopnm"


def make_input24(path):
    from PIL import Image
    Image.effect_noise((WIDTH, HEIGHT), 64).convert("RGB").save(path)


def make_input565(path):
    """Bottom-up rows of noise: each row the one before turned by 7 bytes."""
    row = random.Random(1).randbytes(WIDTH * 2)
    pixels = b"".join(row[7 * y % len(row):] + row[:7 * y % len(row)] for y in range(HEIGHT))
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 16, 3, len(pixels), 2835, 2835, 0, 0)
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    offset = 14 + len(info) + len(masks)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + masks)
        f.write(pixels)


def best(rounds, argv):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times) * 1e3


def median_ratio(rounds, argv_a, argv_b):
    """The median of time(a) / time(b) over `rounds` pairs run one after the other, and the
    two medians in milliseconds."""
    a, b = [], []
    for _ in range(rounds):
        for argv, times in ((argv_a, a), (argv_b, b)):
            start = time.perf_counter()
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
    middle = lambda values: sorted(values)[len(values) // 2]
    return middle([x / y for x, y in zip(a, b)]), middle(a) * 1e3, middle(b) * 1e3


def sandbox_row(rounds, work, pxhost):
    from PIL import Image
    small = os.path.join(work, "process_small.bmp")
    Image.effect_noise((64, 64), 64).convert("L").save(small)
    ratio, confined, plain = median_ratio(max(rounds, 21), [pxhost, "load", small],
                                          [pxhost, "load", small, "--no-sandbox"])
    print("process\tpxhost load 64x64 confined (median)\t%.2f" % confined)
    print("process\tpxhost load 64x64 --no-sandbox (median)\t%.2f" % plain)
    print("goal\thost32\tprocess small file\tconfined / --no-sandbox\t%.2f\t<= %.2f\t%s"
          % (ratio, SANDBOX_GOAL, "met" if ratio <= SANDBOX_GOAL else "MISSED"))


PEAK = ("import resource, subprocess, sys\n"
        "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")


def peak_kib(argv):
    """The largest resident size of `argv`'s process (and of the children it waited for), in
    KiB, measured from a fresh Python process so that nothing else counts."""
    return int(subprocess.run(["/usr/bin/python3", "-c", PEAK] + argv, check=True,
                              capture_output=True, text=True).stdout)


def ppm_row(rounds, work, pxhost):
    """A 48 MP 24-bit file to PPM on standard output: pxhost against netpbm's bmptopnm, in
    time (pxhost confined), and in peak memory (pxhost --no-sandbox, one process holding what
    the confined worker holds) against the pixel bytes plus 12 MiB."""
    if not os.access(BMPTOPNM, os.X_OK):
        return
    from PIL import Image
    width, height = 8000, 6000
    path = os.path.join(work, "process_48mp.bmp")
    Image.effect_noise((width, height), 64).convert("RGB").save(path)
    race(rounds, "48 MP to PPM", [("pxhost load", [pxhost, "load", path, "--ppm", "-"]),
                                 ("bmptopnm", [BMPTOPNM, path])], [("bmptopnm", 1.0)])
    pixels_kib = width * height * 3 // 1024
    mine = peak_kib([pxhost, "load", path, "--ppm", "-", "--no-sandbox"])
    theirs = peak_kib([BMPTOPNM, path])
    print("process\t48 MP to PPM: pxhost peak MiB\t%.1f" % (mine / 1024))
    print("process\t48 MP to PPM: bmptopnm peak MiB\t%.1f" % (theirs / 1024))
    print("goal\thost32\tprocess 48 MP PPM\tpxhost peak - pixels (MiB)\t%.1f\t<= 12\t%s"
          % ((mine - pixels_kib) / 1024, "met" if mine - pixels_kib <= 12 * 1024 else "MISSED"))


def race(rounds, label, contenders, goals):
    times = {}
    for name, argv in contenders:
        times[name] = best(rounds, argv)
        print("process\t%s: %s\t%.2f" % (label, name, times[name]))
    for name, goal in goals:
        if name not in times:
            continue
        ratio = times["pxhost load"] / times[name]
        print("goal\thost32\tprocess %s\tpxhost / %s\t%.2f\t<= %.2f\t%s"
              % (label, name, ratio, goal, "met" if ratio <= goal else "MISSED"))


def main():
    rounds, work, pxhost, stb = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    path24 = os.path.join(work, "process_24.bmp")
    path565 = os.path.join(work, "process_565.bmp")
    make_input24(path24)
    make_input565(path565)
    race(rounds, "24-bit", [("pxhost load", [pxhost, "load", path24]), ("stb_decode", [stb, path24]),
                            ("Pillow load", ["/usr/bin/python3", "-c", PILLOW, path24])],
         [("stb_decode", 0.3), ("Pillow load", 0.6)])
    contenders = [("pxhost load", [pxhost, "load", path565]),
                  ("Pillow load", ["/usr/bin/python3", "-c", PILLOW, path565])]
    if os.access(GRAPHICSMAGICK, os.X_OK):
        contenders.append(("GraphicsMagick", [GRAPHICSMAGICK, "convert", path565, "null:"]))
    race(rounds, "5-6-5", contenders, [("Pillow load", 0.6), ("GraphicsMagick", 0.6)])
    ppm_row(rounds, work, pxhost)
    sandbox_row(rounds, work, pxhost)


if __name__ == "__main__":
    main()
