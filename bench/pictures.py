#!/usr/bin/python3
"""Times whole processes converting a 4000 x 3000 picture (12 megapixels) between PNG and BMP,
side by side, for bench/run.sh: pxhost convert (the PNG through libpng, the BMP through
pixlet.dll on subst-dos), ImageMagick's convert and Python with Pillow, each at its default
settings. The picture is photograph-like: lit shapes, smooth gradients and grain.

    bench/pictures.py <rounds> <work folder> <pxhost>

Prints a tab-separated "picture" line per contender and direction (best milliseconds, and the
bytes of the PNG files written) and goal lines: pxhost takes at most 0.8 of ImageMagick's time,
and writes PNG files no larger than ImageMagick's."""
import os
import random
import sys

from processes import best  # the best whole-process time of a command, in ms

GOAL = 0.8
MAGICK = "/usr/bin/convert"
PILLOW = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])\n"


def make_input(bmp, png):
    from PIL import Image, ImageDraw, ImageFilter
    rng = random.Random(12)
    w, h = 4000, 3000
    im = Image.merge("RGB", [Image.linear_gradient("L").resize((w, h)).rotate(a, expand=False)
                             for a in (0, 90, 180)])
    draw = ImageDraw.Draw(im)
    for _ in range(60):
        x, y, r = rng.randrange(w), rng.randrange(h), rng.randrange(80, 700)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rng.randrange(256) for _ in range(3)))
    im = im.filter(ImageFilter.GaussianBlur(25))
    grain = Image.effect_noise((w, h), 24).convert("RGB")
    im = Image.blend(im, grain, 0.06)
    im.save(bmp)
    im.save(png)


def main():
    rounds, work, pxhost = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    bmp, png = os.path.join(work, "picture.bmp"), os.path.join(work, "picture.png")
    make_input(bmp, png)
    contenders = [("pxhost", lambda a, b: [pxhost, "convert", a, b]),
                  ("ImageMagick", lambda a, b: [MAGICK, a, b]),
                  ("Pillow", lambda a, b: ["/usr/bin/python3", "-c", PILLOW, a, b])]
    times, sizes = {}, {}
    for name, argv in contenders:
        for direction, source, ext in (("PNG->BMP", png, ".bmp"), ("BMP->PNG", bmp, ".png")):
            out = os.path.join(work, "%s%s" % (name, ext))
            times[name, direction] = best(rounds, argv(source, out))
            size = os.path.getsize(out) if ext == ".png" else 0
            sizes[name] = size or sizes.get(name, 0)
            print("picture\t%s\t%s\t%.1f\t%s" % (name, direction, times[name, direction], size or ""))
    for direction in ("PNG->BMP", "BMP->PNG"):
        ratio = times["pxhost", direction] / times["ImageMagick", direction]
        print("goal\thost32\t%s 12 MP\tpxhost / ImageMagick\t%.2f\t<= %.2f\t%s"
              % (direction, ratio, GOAL, "met" if ratio <= GOAL else "MISSED"))
    ratio = sizes["pxhost"] / sizes["ImageMagick"]
    print("goal\thost32\tPNG bytes 12 MP\tpxhost / ImageMagick\t%.3f\t<= 1.000\t%s"
          % (ratio, "met" if ratio <= 1 else "MISSED"))


main()
