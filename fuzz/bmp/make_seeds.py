#!/usr/bin/env python3
"""Writes the fuzz seed corpus: small BMP files, one per form the reader meets.

usage: make_seeds.py <folder>     (the corpus in the repository is fuzz/bmp/corpus)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tests", "support"))
import bmp_model  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tests", "native"))
import png_streams  # noqa: E402


def embedded_png(width, height, colour, depth, **png_fields):
    """A BI_PNG file: a PNG stream of the test streams' writer as the pixel data."""
    stream = png_streams.png(width, height, colour, depth, **png_fields)
    return bmp_model.Bmp(header_size=124, width=width, height=height, bit_count=0,
                         compression=bmp_model.PNG, size_image=len(stream),
                         stream=stream).build()


def bmp(width, height, bits, header=40, compression=0, clr_used=0, entries=None,
        gap=0, off_bits=None, cut=None, seed=1, masks=(0, 0, 0, 0)):
    """A BMP file; `entries` palette entries (default 256 for 8 bits, else 0). The pixel data
    is pseudo-random over whole strides, padding included."""
    if entries is None:
        entries = 256 if bits == 8 else 0
    model = bmp_model.Bmp(header_size=header, width=width, height=height, bit_count=bits,
                          compression=compression, clr_used=clr_used, gap=gap, gap_byte=0,
                          off_bits=off_bits, colour_space=0, reserved_byte=0, masks=masks,
                          palette=[(i & 0xFF, (255 - i) & 0xFF, (i * 7) & 0xFF)
                                   for i in range(entries)])
    model.size_image = (model.stride() * abs(height)) & 0xFFFFFFFF
    rows_at = model.pixel_offset()
    model.file_size = (rows_at + model.size_image) & 0xFFFFFFFF
    # Only the bytes that survive the cut are made, so a huge header stays a small file.
    rows = bytearray()
    x = seed
    for i in range(model.size_image if cut is None else max(0, cut - rows_at)):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        rows.append((x >> 16) & 0xFF)
    model.stream = bytes(rows)
    data = model.build()
    return data if cut is None else data[:cut]


SEEDS = {
    'pal8-3x2': bmp(3, 2, 8),
    'pal8-5x3-topdown': bmp(5, -3, 8),
    'pal8-16colours': bmp(7, 4, 8, clr_used=16, entries=16),
    'pal8-252-offbits': bmp(9, 3, 8, entries=252),
    'pal8-gap': bmp(4, 4, 8, gap=37),
    'pal8-offbits-low': bmp(4, 2, 8, off_bits=20),
    'pal8-core': bmp(6, 3, 8, header=12),
    'pal8-core-100': bmp(6, 3, 8, header=12, entries=100),
    'pal8-rle8': bmp(4, 4, 8, compression=1),
    'pal8-short-rows': bmp(8, 8, 8, cut=1078 + 20),
    'pal8-short-palette': bmp(8, 8, 8, cut=54 + 100),
    'pal8-wide': bmp(51201, 1, 8, entries=2, clr_used=2),
    'rgb24-5x3': bmp(5, 3, 24),
    'rgb24-1x1': bmp(1, 1, 24),
    'rgb24-topdown': bmp(3, -4, 24),
    'rgb24-core': bmp(4, 2, 24, header=12),
    'rgb24-palette': bmp(3, 3, 24, entries=16),
    'rgb24-wide': bmp(17067, 1, 24),
    'rgb24-cut-header': bmp(2, 2, 24, cut=30),
    'rgb16': bmp(4, 4, 16),
    'rgb32': bmp(2, 2, 32),
    'pal4': bmp(4, 4, 4, entries=16),
    'header108': bmp(2, 2, 24, header=108),
    'huge': bmp(60000, 60000, 24, cut=54),
    'rle24-os2': bmp(6, 3, 24, header=64, compression=4),
    'huffman-os2': bmp(40, 3, 1, header=64, compression=3, entries=2),
    'rgba64': bmp(3, 2, 64),
    'alpha32-v5': bmp(3, 2, 32, header=124, compression=3,
                      masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    'alpha16-4444': bmp(5, 2, 16, compression=6, masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
    'png-rgb24': embedded_png(7, 5, 2, 8),
    'png-pal4-trns': embedded_png(9, 6, 3, 4, transparency=True, strategy=1),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(folder, name + '.bmp'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
