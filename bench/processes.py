#!/usr/bin/python3
"""Times whole processes decoding one 4000 x 3000 24-bit BMP file, side by side, for
bench/run.sh: `pxhost load` (pixlet.dll on subst-dos under the DOS-extender stand-in, with
its CRC-32 of the pixels), a program that decodes it with stb_image (stb_decode), and Python
running Pillow's Image.open(f).load() on a file object.

    bench/processes.py <rounds> <work folder> <pxhost> <stb_decode>

Prints one tab-separated "process" line per contender (best milliseconds) and a goal line:
pxhost takes at most 0.6 of the time of each other. Then the price of pxhost's supervisor and
confinement: `pxhost load` of a small file against `pxhost load --no-sandbox` (one process,
unconfined), run in turn, the median of the pairs' ratios at most 1.15. Each time runs until
pxhost returns; a confined pxhost returns once its worker has sent its status, and the killed
worker's own exit (its address space released) ends after that, so it is not in the time."""
import os
import subprocess
import sys
import time

GOAL = 0.6
SANDBOX_GOAL = 1.15
PILLOW = "import sys\nfrom PIL import Image\nwith open(sys.argv[1], 'rb') as f:\n    Image.open(f).load()\n"


def make_input(path):
    from PIL import Image
    Image.effect_noise((4000, 3000), 64).convert("RGB").save(path)


def best(rounds, argv):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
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


def main():
    rounds, work, pxhost, stb = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    path = os.path.join(work, "process_24.bmp")
    make_input(path)
    contenders = [("pxhost load", [pxhost, "load", path]), ("stb_decode", [stb, path]),
                  ("Pillow load", ["/usr/bin/python3", "-c", PILLOW, path])]
    times = {}
    for name, argv in contenders:
        times[name] = best(rounds, argv)
        print("process\t%s\t%.2f" % (name, times[name]))
    for name in ("stb_decode", "Pillow load"):
        ratio = times["pxhost load"] / times[name]
        print("goal\thost32\tprocess 24-bit\tpxhost / %s\t%.2f\t<= %.2f\t%s"
              % (name, ratio, GOAL, "met" if ratio <= GOAL else "MISSED"))
    sandbox_row(rounds, work, pxhost)


main()
