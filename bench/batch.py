#!/usr/bin/python3
"""Times a batch of small files converted from BMP to PNG, for bench/run.sh: 1,000 files of
640 x 480, a quarter each 24-bit, 8-bit palette, 1-bit and 8-bit grey, each a gradient with
noise and shapes of its own. `pxhost batch -j N` (one confined worker per file) against a pool
of N Python processes running Pillow's Image.open(bmp).save(png) at its defaults, N the
processor count, at most 15.

    bench/batch.py <rounds> <work folder> <pxhost> [files]

Prints tab-separated "batch" lines (best milliseconds of the rounds, and the bytes of the PNG
files each wrote) and goal lines: pxhost no slower than the pool, and no more bytes written."""
import os
import random
import subprocess
import sys
import time

WIDTH, HEIGHT = 640, 480
KINDS = ("rgb24", "palette8", "mono1", "grey8")
POOL = """import sys
from multiprocessing import Pool
from PIL import Image


def convert(pair):
    Image.open(pair[0]).save(pair[1])


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        pairs = [line.rstrip("\\n").split("\\t") for line in f]
    with Pool(int(sys.argv[1])) as pool:
        pool.map(convert, pairs, chunksize=1)
"""


def make_picture(n, rng):
    """A gradient turned a random way, noise of a random strength and a few filled shapes."""
    from PIL import Image, ImageChops, ImageDraw
    gradient = Image.linear_gradient("L").resize((WIDTH, HEIGHT)).rotate(rng.randrange(360))
    channels = [gradient, ImageChops.invert(gradient), gradient.transpose(Image.FLIP_LEFT_RIGHT)]
    rng.shuffle(channels)
    im = Image.merge("RGB", channels)
    noise = Image.effect_noise((WIDTH, HEIGHT), rng.randrange(4, 60)).convert("RGB")
    im = Image.blend(im, noise, rng.uniform(0.05, 0.4))
    draw = ImageDraw.Draw(im)
    for _ in range(rng.randrange(3, 12)):
        x, y = rng.randrange(WIDTH), rng.randrange(HEIGHT)
        w, h = rng.randrange(10, 300), rng.randrange(10, 200)
        fill = tuple(rng.randrange(256) for _ in range(3))
        (draw.ellipse if rng.random() < 0.5 else draw.rectangle)((x, y, x + w, y + h), fill=fill)
    kind = KINDS[n % len(KINDS)]
    if kind == "palette8":
        return im.quantize(256)
    if kind == "mono1":
        return im.convert("1")
    if kind == "grey8":
        return im.convert("L")
    return im


def make_inputs(work, count):
    rng = random.Random(21)
    sources = []
    for n in range(count):
        path = os.path.join(work, "in%04d_%s.bmp" % (n, KINDS[n % len(KINDS)]))
        make_picture(n, rng).save(path)
        sources.append(path)
    return sources


def png_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))


def timed(rounds, argv, folder):
    """Best time of `rounds` runs of `argv`, each writing into an emptied `folder`, and the
    bytes it wrote."""
    times = []
    for _ in range(rounds):
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times) * 1e3, png_bytes(folder)


def main():
    rounds, work, pxhost = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    jobs = min(os.cpu_count() or 1, 15)
    sources = make_inputs(work, count)
    results = {}
    for name in ("pxhost", "Pillow"):
        folder = os.path.join(work, "out_" + name)
        os.makedirs(folder, exist_ok=True)
        targets = [os.path.join(folder, os.path.basename(s)[:-4] + ".png") for s in sources]
        listing = os.path.join(work, name + ".list")
        with open(listing, "w") as f:
            for source, target in zip(sources, targets):
                f.write(('convert "%s" "%s"\n' if name == "pxhost" else "%s\t%s\n")
                        % (source, target))
        argv = ([pxhost, "batch", listing, "-j", str(jobs), "--quiet"] if name == "pxhost" else
                ["/usr/bin/python3", "-c", POOL, str(jobs), listing])
        results[name] = timed(rounds, argv, folder)
        print("batch\t%s -j %d\t%.1f\t%d" % (name, jobs, results[name][0], results[name][1]))
    label = "batch %d x 640x480" % count
    ratio = results["pxhost"][0] / results["Pillow"][0]
    print("goal\thost32\t%s\tpxhost / Pillow pool\t%.2f\t<= 1.00\t%s"
          % (label, ratio, "met" if ratio <= 1 else "MISSED"))
    ratio = results["pxhost"][1] / results["Pillow"][1]
    print("goal\thost32\t%s\tPNG bytes / Pillow's\t%.3f\t<= 1.000\t%s"
          % (label, ratio, "met" if ratio <= 1 else "MISSED"))


main()
