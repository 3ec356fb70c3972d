#!/usr/bin/python3
"""The extended writer's files against the peers: every file the Windows test host's group
save_extended wrote (manifest.txt in its work folder) passes ImageMagick's `identify` with exit
status 0 and no complaint, and decodes in ImageMagick and Pillow to the picture written beside
it (NAME.pam: red, green, blue, alpha, top row first), each colour within the bits the file
keeps, alpha exactly where the file keeps it.

  bmp_written_extended.py --work DIR
"""
import argparse
import os
import subprocess
import sys

from PIL import Image

MAGICK = "/usr/bin/"


def read_pam(path):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].splitlines()[1:-1])
    w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    assert fields[b"DEPTH"] == b"4" and len(data) - end == w * h * 4, path
    return w, h, data[end:]


def compare(got, want, keep, alpha, width):
    """The first pixel whose colour differs in its kept bits, or whose alpha differs."""
    for i in range(0, len(want), 4):
        same = all(got[i + k] >> (8 - keep[k]) == want[i + k] >> (8 - keep[k]) for k in range(3))
        if not same or (alpha and got[i + 3] != want[i + 3]):
            p = i // 4
            return "pixel (%d,%d) is %s, expected %s" % (p % width, p // width,
                                                         got[i:i + 4].hex(), want[i:i + 4].hex())
    return None


def check(work, bmp, pam, keep, alpha):
    path = os.path.join(work, bmp)
    w, h, want = read_pam(os.path.join(work, pam))
    proc = subprocess.run([MAGICK + "identify", path], capture_output=True, text=True)
    if proc.returncode != 0 or proc.stderr:
        return "identify: exit %d %s" % (proc.returncode, proc.stderr.strip())
    proc = subprocess.run([MAGICK + "convert", path, "-depth", "8", "rgba:-"], capture_output=True)
    if proc.returncode != 0 or proc.stderr or len(proc.stdout) != len(want):
        return "convert: exit %d, %d bytes %s" % (proc.returncode, len(proc.stdout),
                                                  proc.stderr.decode(errors="replace").strip())
    problem = compare(proc.stdout, want, keep, alpha, w)
    if problem:
        return "ImageMagick: " + problem
    try:
        picture = Image.open(path)
        picture.load()
    except Exception as e:
        return "Pillow cannot decode it: %s" % e
    if picture.size != (w, h):
        return "Pillow sees %s, expected %s" % (picture.size, (w, h))
    problem = compare(picture.convert("RGBA").tobytes(), want, keep, alpha, w)
    return "Pillow: " + problem if problem else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True, help="the save_extended group's work folder")
    args = parser.parse_args()
    failures = 0
    lines = open(os.path.join(args.work, "manifest.txt")).read().split("\n")
    rows = [line.split() for line in lines if line.strip()]
    if not rows:
        print("FAIL the manifest lists no files")
        return 1
    for bmp, pam, red, green, blue, alpha in rows:
        problem = check(args.work, bmp, pam, (int(red), int(green), int(blue)), alpha == "1")
        if problem:
            failures += 1
        print("%s %-28s %s" % ("FAIL" if problem else "ok  ", bmp, problem or ""))
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
