#!/usr/bin/python3
"""Times Pillow and ImageMagick decoding the benchmark's input files, for bench/run.sh.

    bench/peers.py <rounds> <case>=<file> ...

Prints one tab-separated line per peer and case: "peer", case, peer, best milliseconds. A peer
that is missing or fails on a file is left out. ImageMagick runs as the command a user would
type (convert <file> null:), so its figure includes starting the program (about 10 ms)."""
import os
import subprocess
import sys
import time


def best(rounds, work):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times) * 1e3


def pillow(path):
    from PIL import Image

    def work():
        with Image.open(path) as image:
            image.load()
    return work


MAGICK_CONVERT = "/usr/bin/convert"


def magick(path):
    def work():
        subprocess.run([MAGICK_CONVERT, path, "null:"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return work


def main():
    rounds = int(sys.argv[1])
    peers = [("Pillow", pillow)]
    if os.access(MAGICK_CONVERT, os.X_OK):
        peers.append(("ImageMagick", magick))
    for pair in sys.argv[2:]:
        case, path = pair.split("=", 1)
        for name, make in peers:
            try:
                work = make(path)
                work()
                print(f"peer\t{case}\t{name}\t{best(rounds, work):.2f}")
            except Exception as error:  # a peer that cannot read the file is only reported
                print(f"{name} cannot decode {path}: {error}", file=sys.stderr)


main()
